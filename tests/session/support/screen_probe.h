// tests/session/support/screen_probe.h: the viewer's half of a session's
// screen in a test: takes the session packets as they travel (type byte
// first), decodes the picture stream through the codec's frame decoder
// into a picture, counts formats, frames, batches per frame and stream
// restarts, and keeps the received pointer shapes in the viewer's cache.
// Not a product class; single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/image_buffer.h"
#include "prot/packet.h"

namespace codec {
class cursor_shape_cache_t;
class frame_decoder_t;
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

    // The picture after the last complete frame; empty before one.
    const codec::image_buffer_t& picture() const { return shown_; }
    uint32_t frames() const { return frames_; }
    uint32_t formats() const { return formats_; }
    uint32_t stream_restarts() const { return restarts_; }
    uint32_t decode_failures() const { return failures_; }
    // Frames a new frame byte or a restart cut off before all their
    // batches came.
    uint32_t incomplete_frames() const { return incomplete_; }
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
    void format(uint32_t width, uint32_t height);
    void batch(uint8_t frame, uint8_t batches, std::unique_ptr<codec::tile_batch_t> batch,
               size_t bytes);
    void finish_frame(bool complete);

    std::unique_ptr<base::prot::message_dispatcher_t> dispatcher_;
    std::unique_ptr<codec::frame_decoder_t> decoder_;
    std::unique_ptr<codec::cursor_shape_cache_t> cursors_;
    codec::image_buffer_t write_;
    codec::image_buffer_t previous_;
    codec::image_buffer_t shown_;
    // The frame being received: its byte, its batch count, what came.
    bool open_ = false;
    uint8_t frame_ = 0;
    uint32_t expected_ = 0;
    uint32_t received_ = 0;
    size_t frame_bytes_ = 0;
    // Decoded batches stay alive until the frame's cache stores are
    // written.
    std::vector<std::unique_ptr<codec::tile_batch_t>> alive_;

    uint32_t frames_ = 0;
    uint32_t formats_ = 0;
    uint32_t restarts_ = 0;
    uint32_t failures_ = 0;
    uint32_t incomplete_ = 0;
    std::vector<uint32_t> batches_per_frame_;
    size_t last_frame_bytes_ = 0;
    uint32_t cursor_images_ = 0;
    uint32_t cursor_references_ = 0;
    uint32_t cursors_shown_ = 0;
};

}  // namespace test
