// vexnet/frame_cutter.h: cuts length-prefixed frames out of bytes that
// arrive in pieces of any size. The one framing of every stream of the
// system: the network streams and the local IPC channels both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"

namespace vexnet {

// The length prefix in front of every frame (values as framing_mode_t).
enum class frame_prefix_t : uint32_t {
    u8 = 1,      // one byte
    u16 = 2,     // 16-bit big-endian
    u32 = 4,     // 32-bit big-endian
    varint = 5,  // 7 bits per byte, low group first, at most 5 bytes
};

// Pure: no transport, no allocation per frame once its buffer has grown to
// the largest frame seen (a user that takes frames with take_frame trades
// that for one allocation per frame instead of a copy, made up front up to
// the largest frame it took). The buffer grows with the bytes that arrive, never
// with the length a peer announces: a prefix announcing the maximum followed
// by nothing costs nothing. An empty frame (prefix 0) is a frame like any
// other: the consumer decides what it means. One owner at a time.
class frame_cutter_t {
public:
    // Longer frames are refused before anything is allocated.
    static constexpr uint32_t default_max_frame_bytes = 64u << 20;

    enum class status_t : uint8_t {
        need_more,  // every byte given was taken, no frame is whole yet
        frame,      // a frame is whole: frame_data()/frame_size()
        error,      // a prefix above the maximum or a varint over 5 bytes
    };

    explicit frame_cutter_t(frame_prefix_t prefix = frame_prefix_t::u32,
                            uint32_t max_frame_bytes = default_max_frame_bytes);
    frame_cutter_t(const frame_cutter_t&) = delete;
    frame_cutter_t& operator=(const frame_cutter_t&) = delete;
    ~frame_cutter_t();

    // Takes bytes from `bytes` (`length` of them) up to the end of the next
    // frame; `consumed` tells how many. With frame, the frame stays valid
    // until the next call: it points into `bytes` when it lay whole there
    // (no copy), else into the cutter's own buffer. After error the cutter
    // takes nothing until reset().
    status_t next(const uint8_t* bytes, uint32_t length, uint32_t& consumed);

    const uint8_t* frame_data() const { return frame_data_; }
    uint32_t frame_size() const { return frame_size_; }

    // Between frames: no prefix byte and no body byte is held.
    bool at_boundary() const { return !in_body_ && prefix_bytes_ == 0; }
    // A body is in progress: how much is missing.
    uint32_t body_missing() const { return in_body_ ? body_size_ - body_received_ : 0; }
    // Bytes a transport may read straight into place at body_tail(): the
    // room the buffer already has for this body (at most body_missing()).
    // 0 when the buffer must grow first: then the bytes go through next(),
    // which grows it with what arrived.
    uint32_t body_room() const;
    uint8_t* body_tail() { return body_.data() + body_received_; }
    // `count` bytes (<= body_room()) were written at body_tail().
    status_t body_received(uint32_t count);
    // Bytes the reader's buffer holds allocated.
    size_t held_bytes() const { return body_.size(); }
    // The frame just cut as a buffer of its own: the cutter's buffer itself
    // when the frame lay there (no copy; the next body gets a new buffer,
    // with room up front as large as the largest one handed out when its
    // length asks for that), a copy when it pointed into the caller's bytes.
    // Either way the frame's block holds the frame's prefix, as it arrived,
    // right in front of it (see packet_stream_t::send_buffer).
    base::shared_buffer_t take_frame();
    // Bytes every body buffer keeps in front of the body: the longest
    // prefix.
    static constexpr uint32_t prefix_headroom = 5;

    bool failed() const { return failed_; }
    // What failed and the value (for a log line).
    const char* error_text() const { return error_text_; }
    uint64_t error_value() const { return error_value_; }
    uint32_t max_frame_bytes() const { return max_frame_bytes_; }
    // A lower (or higher) limit for the frames still to come.
    void set_max_frame_bytes(uint32_t bytes) { max_frame_bytes_ = bytes; }

    // Forgets the frame in progress and a failure; keeps the buffer.
    void reset();
    // Another prefix for the frames still to come (and reset()).
    void set_prefix(frame_prefix_t prefix) {
        prefix_ = prefix;
        reset();
    }

private:
    // A 32-bit length takes five groups of 7 bits.
    static constexpr uint32_t max_varint_bytes = 5;

    status_t start_body(uint32_t size);
    // The prefix of the frame in progress, for take_frame.
    void keep_prefix(const uint8_t* bytes, uint32_t count);
    // Room for `count` more body bytes, growing by at most what the body
    // received so far (doubling) and never past the announced size.
    void grow_body(uint32_t count);
    status_t fail(const char* text, uint64_t value);

    frame_prefix_t prefix_;
    uint32_t max_frame_bytes_;
    uint8_t prefix_buffer_[max_varint_bytes] = {};
    uint32_t prefix_bytes_ = 0;
    bool in_body_ = false;
    uint32_t body_size_ = 0;
    uint32_t body_received_ = 0;
    base::shared_buffer_t body_;
    // The largest buffer handed out by take_frame: a peer that sent frames
    // that large gets room for the next one up front.
    uint32_t body_hint_ = 0;
    uint8_t wire_prefix_[prefix_headroom] = {};
    uint32_t wire_prefix_bytes_ = 0;
    const uint8_t* frame_data_ = nullptr;
    uint32_t frame_size_ = 0;
    bool failed_ = false;
    const char* error_text_ = "";
    uint64_t error_value_ = 0;
};

}  // namespace vexnet
