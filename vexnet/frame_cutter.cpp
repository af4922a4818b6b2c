#include "vexnet/frame_cutter.h"

#include <algorithm>
#include <cstring>

namespace vexnet {

namespace {

uint32_t fixed_prefix_bytes(frame_prefix_t prefix) {
    switch (prefix) {
    case frame_prefix_t::u8: return 1;
    case frame_prefix_t::u16: return 2;
    case frame_prefix_t::u32: return 4;
    default: return 0;
    }
}

// Room for `size` body bytes with a prefix's worth of bytes in front,
// where take_frame puts the frame's own prefix back.
base::shared_buffer_t body_buffer(uint32_t size) {
    constexpr uint32_t headroom = frame_cutter_t::prefix_headroom;
    return base::shared_buffer_t(size + headroom).slice(headroom);
}

}  // namespace

frame_cutter_t::frame_cutter_t(frame_prefix_t prefix, uint32_t max_frame_bytes)
    : prefix_(prefix), max_frame_bytes_(max_frame_bytes) {}

frame_cutter_t::~frame_cutter_t() = default;

void frame_cutter_t::reset() {
    prefix_bytes_ = 0;
    in_body_ = false;
    body_size_ = 0;
    body_received_ = 0;
    frame_data_ = nullptr;
    frame_size_ = 0;
    failed_ = false;
    error_text_ = "";
    error_value_ = 0;
}

void frame_cutter_t::keep_prefix(const uint8_t* bytes, uint32_t count) {
    wire_prefix_bytes_ = std::min(count, prefix_headroom);
    std::memcpy(wire_prefix_, bytes, wire_prefix_bytes_);
}

frame_cutter_t::status_t frame_cutter_t::fail(const char* text, uint64_t value) {
    failed_ = true;
    error_text_ = text;
    error_value_ = value;
    in_body_ = false;
    prefix_bytes_ = 0;
    return status_t::error;
}

frame_cutter_t::status_t frame_cutter_t::start_body(uint32_t size) {
    if (size > max_frame_bytes_)
        return fail("frame length exceeds the maximum", size);
    body_size_ = size;
    body_received_ = 0;
    if (size == 0) {
        frame_data_ = body_.data();
        frame_size_ = 0;
        return status_t::frame;
    }
    // Room the peer already had: never more than the largest buffer
    // handed out, so an announced length alone costs no more than before.
    const uint32_t ready = std::min(size, body_hint_);
    if (body_.size() < ready)
        body_ = body_buffer(ready);
    in_body_ = true;
    return status_t::need_more;
}

base::shared_buffer_t frame_cutter_t::take_frame() {
    if (frame_size_ == 0)
        return base::shared_buffer_t::empty_buffer();
    if (!body_.has_storage() || frame_data_ != body_.data()) {
        base::shared_buffer_t copy = body_buffer(frame_size_);
        std::memcpy(copy.data(), frame_data_, frame_size_);
        std::memcpy(copy.data() - wire_prefix_bytes_, wire_prefix_, wire_prefix_bytes_);
        return copy;
    }
    // The prefix as it arrived goes back in front of the body, in bytes
    // of the block no other buffer views: a forwarder sends prefix and
    // body in one piece, with nothing copied.
    std::memcpy(body_.data() - wire_prefix_bytes_, wire_prefix_, wire_prefix_bytes_);
    base::shared_buffer_t frame = body_.slice_range(0, frame_size_);
    body_hint_ = std::max(body_hint_, body_.size());
    body_.reset();
    frame_data_ = frame.data();
    return frame;
}

uint32_t frame_cutter_t::body_room() const {
    if (!in_body_ || body_.size() <= body_received_)
        return 0;
    return std::min<uint32_t>(uint32_t(body_.size() - body_received_), body_size_ - body_received_);
}

void frame_cutter_t::grow_body(uint32_t count) {
    const size_t needed = size_t(body_received_) + count;
    if (body_.size() >= needed)
        return;
    // Doubling keeps a large body's copies linear and what is held within
    // twice what arrived. The new bytes are not cleared: the body's bytes
    // overwrite them before anything reads them.
    const size_t size = std::min<size_t>(2 * needed, body_size_);
    base::shared_buffer_t grown = body_buffer(uint32_t(size));
    if (body_received_)
        std::memcpy(grown.data(), body_.data(), body_received_);
    body_ = std::move(grown);
}

frame_cutter_t::status_t frame_cutter_t::body_received(uint32_t count) {
    if (!in_body_)
        return status_t::need_more;
    body_received_ += std::min(count, body_size_ - body_received_);
    if (body_received_ < body_size_)
        return status_t::need_more;
    in_body_ = false;
    frame_data_ = body_.data();
    frame_size_ = body_size_;
    return status_t::frame;
}

frame_cutter_t::status_t frame_cutter_t::next(const uint8_t* bytes, uint32_t length,
                                              uint32_t& consumed) {
    consumed = 0;
    if (failed_)
        return status_t::error;
    const uint32_t fixed = fixed_prefix_bytes(prefix_);
    while (consumed < length) {
        if (in_body_) {
            const uint32_t c = std::min(length - consumed, body_size_ - body_received_);
            grow_body(c);
            std::memcpy(body_.data() + body_received_, bytes + consumed, c);
            consumed += c;
            if (body_received(c) == status_t::frame)
                return status_t::frame;
            continue;
        }
        // The common case: a whole fixed prefix and its whole body lie in
        // the input, and the frame is handed out where it lies.
        if (prefix_bytes_ == 0 && prefix_ == frame_prefix_t::u32 && length - consumed >= 4) {
            const uint8_t* p = bytes + consumed;
            const uint32_t size =
                uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
            if (size > max_frame_bytes_)
                return fail("frame length exceeds the maximum", size);
            if (length - consumed - 4 >= size) {
                keep_prefix(p, 4);
                consumed += 4 + size;
                frame_data_ = p + 4;
                frame_size_ = size;
                return status_t::frame;
            }
        }
        // The prefix may be split anywhere: one byte at a time.
        const uint8_t b = bytes[consumed++];
        prefix_buffer_[prefix_bytes_++] = b;
        uint32_t size = 0;
        if (prefix_ == frame_prefix_t::varint) {
            if (b & 0x80) {
                if (prefix_bytes_ == max_varint_bytes)
                    return fail("varint length prefix longer than 5 bytes", max_varint_bytes);
                continue;
            }
            uint64_t v = 0;
            for (uint32_t i = 0; i < prefix_bytes_; ++i)
                v |= uint64_t(prefix_buffer_[i] & 0x7f) << (7 * i);
            if (v > 0xffffffffu)
                return fail("varint length prefix beyond 32 bits", v);
            size = uint32_t(v);
        } else {
            if (prefix_bytes_ < fixed)
                continue;
            for (uint32_t i = 0; i < fixed; ++i)
                size = (size << 8) | prefix_buffer_[i];
        }
        keep_prefix(prefix_buffer_, prefix_bytes_);
        prefix_bytes_ = 0;
        if (start_body(size) != status_t::need_more)
            return failed_ ? status_t::error : status_t::frame;
    }
    return status_t::need_more;
}

}  // namespace vexnet
