#include "vexnet/packet_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/text/string.h"
#include "fiber/scheduler.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {

namespace {

frame_prefix_t prefix_of(uint32_t mode) {
    return mode == framing_raw ? frame_prefix_t::u32 : frame_prefix_t(mode);
}

}  // namespace

// ---- packet_stream_t ----

packet_stream_t::packet_stream_t(uint32_t mode, uint32_t flag)
    : logger_("packet_stream"),
      mode_(mode),
      flag_(flag),
      receive_buffer_(read_chunk_bytes),
      send_buffer_(0),
      frames_(prefix_of(mode), max_packet_bytes) {
    if (mode != framing_raw && mode != framing_u8 && mode != framing_u16 && mode != framing_u32 &&
        mode != framing_varint)
        logger_.explode("invalid framing mode %u", mode);
    owner_ = fiber::current();
}

void packet_stream_t::set_mode(uint32_t mode) {
    mode_ = mode;
    frames_.set_prefix(prefix_of(mode));
}

packet_stream_t::~packet_stream_t() {
    // Queued messages no longer hold this stream (drop_hold); they must not
    // get it back on the way out.
    local_.clear();
}

void packet_stream_t::set_owner(fiber::fiber_t* owner) {
    fiber::fiber_ref_t previous = std::exchange(owner_, fiber::fiber_ref_t(owner));
    if (!owner || !previous || previous.get() == owner)
        return;
    // What the stream posted to the old owner and it has not read yet
    // belongs to the new one, ahead of everything posted from now on; a
    // socket accepted on one fiber and served on another would otherwise
    // lose its first records. The mailbox can be read only on its own
    // scheduler's thread.
    fiber::scheduler_t* scheduler = previous->scheduler();
    if (!scheduler || !scheduler->is_own_thread())
        return;
    fiber::msg_queue_t waiting;
    fiber::purge_mailbox(previous.get(), base_msg_t::type_id(), static_cast<const void*>(this),
                         &waiting);
    waiting.drain_to(owner);
}

fiber::scheduler_t* packet_stream_t::owner_scheduler() const {
    return owner_ ? owner_->scheduler() : nullptr;
}

uint32_t packet_stream_t::owner_context() const { return owner_ ? owner_->id() : 0; }

void packet_stream_t::post_to_owner(const fiber::msg_ref_t& message) {
    if (!message)
        return;
    if (owner_) {
        fiber::post(owner_.get(), message);
        return;
    }
    if (message->is<base_msg_t>()) {
        auto* m = static_cast<base_msg_t*>(message.get());
        if (m->stream() == this)
            m->drop_hold();
    }
    local_.push(message);
}

fiber::msg_ref_t packet_stream_t::take_local() {
    fiber::msg_ref_t m = local_.pop();
    if (m && m->is<base_msg_t>()) {
        auto* b = static_cast<base_msg_t*>(m.get());
        if (b->stream() == this)
            b->restore_hold();
    }
    return m;
}

uint32_t packet_stream_t::encode_prefix(uint32_t length, uint8_t* out) const {
    switch (mode_) {
    case framing_u8: out[0] = uint8_t(length); return 1;
    case framing_u16:
        out[0] = uint8_t(length >> 8);
        out[1] = uint8_t(length);
        return 2;
    case framing_u32:
        out[0] = uint8_t(length >> 24);
        out[1] = uint8_t(length >> 16);
        out[2] = uint8_t(length >> 8);
        out[3] = uint8_t(length);
        return 4;
    case framing_varint: {
        uint32_t n = 0;
        do {
            uint8_t b = length & 0x7f;
            length >>= 7;
            out[n++] = uint8_t(b | (length ? 0x80 : 0));
        } while (length);
        return n;
    }
    default: return 0;
    }
}

result_t packet_stream_t::send(const void* bytes, uint32_t length) {
    return send_parts(nullptr, 0, bytes, length);
}

result_t packet_stream_t::send_parts(const void* head, uint32_t head_length, const void* body,
                                     uint32_t body_length) {
    const uint64_t whole = uint64_t(head_length) + body_length;
    uint32_t limit = 0;
    switch (mode_) {
    case framing_u8: limit = 255; break;
    case framing_u16: limit = 65535; break;
    case framing_u32:
    case framing_varint: limit = max_packet_bytes + 1; break;
    default: break;
    }
    if (limit && whole >= limit)
        throw socket_exception_t(
            base::string_t::format("Maximum packet size exceeded (m%i, %u).", int(mode_),
                                   uint32_t(std::min<uint64_t>(whole, UINT32_MAX))));
    if (closed_reported_)
        return result_closed;
    const uint32_t length = uint32_t(whole);

    uint8_t prefix[5];
    uint32_t prefix_length = encode_prefix(length, prefix);
    // One write for prefix and body when nothing waits, so that the
    // transport rings its doorbell once per packet.
    if (send_buffer_.is_empty() && prefix_length + length <= 4096) {
        uint8_t frame[4096 + 5];
        std::memcpy(frame, prefix, prefix_length);
        if (head_length)
            std::memcpy(frame + prefix_length, head, head_length);
        if (body_length)
            std::memcpy(frame + prefix_length + head_length, body, body_length);
        uint32_t total = prefix_length + length;
        uint32_t taken = write(frame, total);
        if (taken > total)
            taken = total;
        if (taken == total)
            return result_success;
        if (send_buffer_.capacity() == 0)
            send_buffer_ = base::prot::byte_buffer_t();
        send_buffer_.append(frame + taken, total - taken);
        request_send_notification();
        return result_success;
    }
    if (send_buffer_.capacity() == 0)
        send_buffer_ = base::prot::byte_buffer_t();
    if (send_buffer_.is_empty() && body_length > 4096) {
        // A large packet with nothing waiting goes without staging a copy:
        // the prefix, the head and the body's first bytes in one write, the
        // rest of the body straight from the caller's bytes. Only what the
        // transport does not take waits in send_buffer_.
        uint8_t frame[4096 + 5];
        std::memcpy(frame, prefix, prefix_length);
        uint32_t total = prefix_length;
        const auto* head_bytes = static_cast<const uint8_t*>(head);
        const auto* body_bytes = static_cast<const uint8_t*>(body);
        uint32_t head_used = std::min<uint32_t>(head_length, 4096 - total);
        if (head_used)
            std::memcpy(frame + total, head_bytes, head_used);
        total += head_used;
        const uint32_t body_used =
            head_used == head_length ? std::min<uint32_t>(body_length, 4096 - total) : 0;
        if (body_used)
            std::memcpy(frame + total, body_bytes, body_used);
        total += body_used;
        uint32_t taken = std::min(write(frame, total), total);
        if (taken == total && head_used == head_length)
            taken = std::min(write(body_bytes + body_used, body_length - body_used),
                             body_length - body_used) +
                    total;
        // Whatever the transport did not take, in order: the frame's
        // remainder, the head's, then the body's.
        const uint32_t whole_length = prefix_length + length;
        if (taken < whole_length) {
            uint32_t at = taken;
            if (at < total) {
                send_buffer_.append(frame + at, total - at);
                at = total;
            }
            const uint32_t head_end = prefix_length + head_length;
            if (at < head_end) {
                const uint32_t from = at - prefix_length;
                send_buffer_.append(head_bytes + from, head_length - from);
                at = head_end;
            }
            const uint32_t from = at - head_end;
            send_buffer_.append(body_bytes + from, body_length - from);
            // A head too long for the first write was cut here, not by a
            // full transport: the rest goes at once.
            if (taken == total && head_used < head_length)
                flush();
            if (!send_buffer_.is_empty())
                request_send_notification();
        }
        return result_success;
    }
    send_buffer_.append(prefix, prefix_length);
    if (head_length)
        send_buffer_.append(head, head_length);
    if (body_length)
        send_buffer_.append(body, body_length);
    flush();
    if (!send_buffer_.is_empty())
        request_send_notification();
    return result_success;
}

result_t packet_stream_t::send_buffer(const base::shared_buffer_t& packet) {
    uint8_t prefix[5];
    const uint32_t length = packet.size();
    const uint32_t prefix_length = encode_prefix(length, prefix);
    // Only a prefix that encodes this very length is taken as one; the
    // limits are send's, which the fallback applies.
    const bool in_front = prefix_length && length && packet.offset() >= prefix_length &&
                          send_buffer_.is_empty() && !closed_reported_ &&
                          length < (mode_ == framing_u8    ? 255u
                                    : mode_ == framing_u16 ? 65535u
                                                           : max_packet_bytes + 1) &&
                          std::memcmp(packet.data() - prefix_length, prefix, prefix_length) == 0;
    if (!in_front)
        return send(packet.data(), length);
    const uint8_t* wire = packet.data() - prefix_length;
    const uint32_t total = prefix_length + length;
    const uint32_t taken = std::min(write(wire, total), total);
    if (taken < total) {
        if (send_buffer_.capacity() == 0)
            send_buffer_ = base::prot::byte_buffer_t();
        send_buffer_.append(wire + taken, total - taken);
        request_send_notification();
    }
    return result_success;
}

bool packet_stream_t::flush() {
    bool moved = false;
    while (!send_buffer_.is_empty()) {
        uint32_t want = send_buffer_.readable();
        uint32_t taken = write(send_buffer_.read_pointer(), want);
        if (taken > want)
            taken = want;
        if (taken == 0)
            break;
        moved = true;
        send_buffer_.consume(taken);
        if (taken < want)
            break;
    }
    if (send_buffer_.is_empty())
        send_buffer_.reset();
    return moved;
}

void packet_stream_t::set_receiving() {
    while (!broken_ && receiving_) {
        if (const uint32_t room = frames_.body_room()) {
            // Large packets are read straight into place once the bytes that
            // came made room for them.
            uint32_t got = read(frames_.body_tail(), room);
            if (got == 0)
                break;
            if (frames_.body_received(std::min(got, room)) == frame_cutter_t::status_t::frame)
                deliver_frame();
            continue;
        }
        receive_buffer_.reset();
        const uint32_t want =
            large_packets_ && mode_ != framing_raw ? head_read_bytes : read_chunk_bytes;
        uint8_t* p = receive_buffer_.reserve(want);
        uint32_t got = read(p, want);
        if (got == 0)
            break;
        parse(p, std::min(got, want));
    }
}

void packet_stream_t::receive_bytes(const void* bytes, uint32_t length) {
    if (!broken_ && length)
        parse(static_cast<const uint8_t*>(bytes), length);
}

void packet_stream_t::parse(const uint8_t* bytes, uint32_t length) {
    if (mode_ == framing_raw) {
        deliver(base::shared_buffer_t::from_bytes(bytes, length));
        return;
    }
    while (length && !broken_) {
        uint32_t consumed = 0;
        frame_cutter_t::status_t status = frames_.next(bytes, length, consumed);
        bytes += consumed;
        length -= consumed;
        if (status == frame_cutter_t::status_t::frame)
            deliver_frame();
        else if (status == frame_cutter_t::status_t::error)
            fail_framing(frames_.error_text(), frames_.error_value());
    }
}

void packet_stream_t::deliver_frame() {
    large_packets_ = frames_.frame_size() >= large_packet_bytes;
    deliver(frames_.take_frame());
}

void packet_stream_t::deliver(const base::shared_buffer_t& bytes) {
    post_to_owner(make_packet_msg(bytes));
}

fiber::msg_ref_t packet_stream_t::make_packet_msg(const base::shared_buffer_t& bytes) {
    return fiber::msg_ref_t(new data_msg_t(this, bytes));
}

void packet_stream_t::set_receive_limit(uint32_t bytes) {
    receive_limit_ = bytes < max_packet_bytes ? bytes : max_packet_bytes;
    frames_.set_max_frame_bytes(receive_limit_);
}

uint32_t packet_stream_t::queued_bytes() const {
    return send_buffer_.readable() + transport_queued();
}

uint32_t packet_stream_t::transport_queued() const { return 0; }

void packet_stream_t::set_receiving(bool on) {
    receiving_ = on;
    if (on) {
        set_receiving();
        arm_receiving();
    }
}

void packet_stream_t::arm_receiving() {}

void packet_stream_t::fail_framing(const char* why, uint64_t value) {
    logger_.error("broken stream (mode %u): %s (%llu > %u)", mode_, why,
                  static_cast<unsigned long long>(value), receive_limit_);
    broken_ = true;
    report_closed(result_protocol_error);
}

void packet_stream_t::report_connected() {
    post_to_owner(fiber::msg_ref_t(new connect_msg_t(this)));
}

void packet_stream_t::report_closed(result_t result) {
    if (closed_reported_)
        return;
    closed_reported_ = true;
    post_to_owner(fiber::msg_ref_t(new close_msg_t(this, result)));
}

void packet_stream_t::reset_buffers() {
    frames_.reset();
    send_buffer_.reset();
}

}  // namespace vexnet
