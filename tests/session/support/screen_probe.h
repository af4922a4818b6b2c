// tests/session/support/screen_probe.h: the viewer's half of a session's
// screen in a test: takes the session packets as they travel (type byte
// first), decodes the picture stream through the codec's frame decoder
// into a picture, counts formats, frames, batches per frame and stream
// restarts, and keeps the received pointer shapes in the viewer's cache.
// Not a product class; single-threaded (its hashing thread only runs while
// picture_hash waits for it).
//
// The probe is instrumentation inside the viewers whose CPU the benchmarks
// count, so it adds no whole-picture work of its own to a frame: the
// picture is the decoder's buffer itself, and its hash, which a test asks
// for, runs on the probe's own thread (named "screen-probe"), whose CPU a
// benchmark can leave out of the viewer's count.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/image_buffer.h"
#include "frontend/view/frame_decoder.h"
#include "prot/packet.h"

namespace codec {
class cursor_shape_cache_t;
class tile_batch_t;
}  // namespace codec

namespace base::prot {
class message_dispatcher_t;
}

namespace test {

class screen_probe_t {
public:
    screen_probe_t();
    screen_probe_t(const screen_probe_t&) = delete;
    screen_probe_t& operator=(const screen_probe_t&) = delete;
    ~screen_probe_t();

    // One session packet. Screen packets (0x0a, 0x0b, 0x0c, 0x43) change
    // the probe; every packet a viewer takes is returned decoded (the
    // caller may look at the others), null for bytes that are none.
    prot::packet_ref_t take(const uint8_t* bytes, size_t size);
    // One packet a session channel has decoded already (a view subscribed
    // to its screen packets); `size` counts as its bytes.
    void take_packet(prot::packet_t& packet, size_t size);

    // The picture after the last complete frame; empty before one. Valid
    // until the next packet is taken.
    const codec::image_buffer_t& picture() const { return *picture_; }
    // picture().hash(), computed on the probe's thread "screen-probe" once
    // per complete frame.
    uint32_t picture_hash();
    uint32_t frames() const { return frames_; }
    uint32_t formats() const { return formats_; }
    uint32_t stream_restarts() const { return restarts_; }
    uint32_t decode_failures() const { return failures_; }
    // Frames a new frame byte or a restart cut off before all their
    // batches came.
    uint32_t incomplete_frames() const { return incomplete_; }
    // Batches of frames sent before a format that came after it, dropped.
    uint32_t stale_batches() const { return stale_; }
    // Batches of each complete frame, in order.
    const std::vector<uint32_t>& batches_per_frame() const { return batches_per_frame_; }
    // Bytes of the 0x0b packets of the last complete frame.
    size_t last_frame_bytes() const { return last_frame_bytes_; }
    // Pointer shapes that came with their picture, and by id alone.
    uint32_t cursor_images() const { return cursor_images_; }
    uint32_t cursor_references() const { return cursor_references_; }
    // Shapes the viewer's cache could show (a reference to an unknown id
    // is not one).
    uint32_t cursors_shown() const { return cursors_shown_; }

private:
    void format(uint8_t frame, uint32_t width, uint32_t height);
    void batch(uint8_t frame, uint8_t batches, std::unique_ptr<codec::tile_batch_t> batch,
               size_t bytes);
    void finish_frame(bool complete);
    void hash_loop();

    std::unique_ptr<base::prot::message_dispatcher_t> dispatcher_;
    std::unique_ptr<codec::frame_decoder_t> decoder_;
    // Batches of frames sent before the last format are dropped.
    codec::format_gate_t gate_;
    std::unique_ptr<codec::cursor_shape_cache_t> cursors_;
    codec::image_buffer_t write_;
    codec::image_buffer_t previous_;
    // Between frames previous_ equals write_ (each frame's touched blocks
    // are copied over at its end). The last complete picture is write_
    // until a frame opens, then previous_; shown_ keeps it only when
    // neither can: after a format change or an incomplete frame.
    codec::image_buffer_t shown_;
    const codec::image_buffer_t* picture_ = &shown_;
    bool hash_known_ = false;
    uint32_t hash_ = 0;
    // The hashing thread and its one request at a time.
    std::thread hasher_;
    std::mutex hash_lock_;
    std::condition_variable hash_changed_;
    const codec::image_buffer_t* hash_request_ = nullptr;
    bool hash_done_ = false;
    bool hash_stop_ = false;
    // The frame being received: its byte, its batch count, what came.
    bool open_ = false;
    uint8_t frame_ = 0;
    uint32_t expected_ = 0;
    uint32_t received_ = 0;
    size_t frame_bytes_ = 0;
    // A batch of the frame failed to decode.
    bool copy_whole_ = false;
    // Decoded batches stay alive until the frame's cache stores are
    // written.
    std::vector<std::unique_ptr<codec::tile_batch_t>> alive_;

    uint32_t frames_ = 0;
    uint32_t formats_ = 0;
    uint32_t restarts_ = 0;
    uint32_t failures_ = 0;
    uint32_t incomplete_ = 0;
    uint32_t stale_ = 0;
    std::vector<uint32_t> batches_per_frame_;
    size_t last_frame_bytes_ = 0;
    uint32_t cursor_images_ = 0;
    uint32_t cursor_references_ = 0;
    uint32_t cursors_shown_ = 0;
};

}  // namespace test
