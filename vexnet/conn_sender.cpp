#include "vexnet/conn_sender.h"

#include <algorithm>
#include <exception>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "vexnet/blob_msg.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {

namespace {

uint16_t load_u16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

uint32_t load_u32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

bool parse_link_frame(const uint8_t* bytes, uint32_t length, link_frame_t& out) {
    if (length < 2)
        return false;
    link_frame_t f;
    f.stream_id = load_u16(bytes);
    f.body = bytes + 2;
    f.body_length = length - 2;
    if (f.stream_id == 0 && f.body_length && f.body[0] == conn_sender_t::prefix_type) {
        // 0xff, inner type, u64 flags, u32 length, block, u16 id, packet.
        const uint8_t* p = f.body + 1;
        uint32_t left = f.body_length - 1;
        if (left < 1 + 8 + 4)
            return false;
        const uint8_t inner = p[0];
        f.flags = uint64_t(load_u32(p + 1)) << 32 | load_u32(p + 5);
        const uint32_t block_length = load_u32(p + 9);
        p += 13;
        left -= 13;
        if (block_length > left || left - block_length < 3)
            return false;
        f.prefixed = true;
        f.block = p;
        f.block_length = block_length;
        p += block_length;
        left -= block_length;
        if (load_u16(p) != 0 || p[2] != inner)
            return false;
        f.body = p + 2;
        f.body_length = left - 2;
    }
    out = f;
    return true;
}

conn_sender_t::conn_sender_t(buffered_stream_t* stream, bool filter)
    : logger_("conn_sender"), stream_(stream), filtering_(filter) {
    if (filter)
        bind_fiber();
}

conn_sender_t::~conn_sender_t() {
    if (fiber_)
        fiber::remove_filter(fiber_, this);
    if (stream_)
        stream_->close();
}

void conn_sender_t::release_fiber() {
    if (fiber_)
        fiber::remove_filter(fiber_, this);
    fiber_ = nullptr;
    if (stream_)
        stream_->release_fiber();
}

void conn_sender_t::bind_fiber() {
    fiber::fiber_t* self = fiber::current();
    if (!self)
        logger_.explode("a packet channel is bound outside a fiber");
    // The stream's own filter must run first: it makes the frames.
    if (stream_ && stream_->lower_stream() && stream_->lower_stream()->fiber() != self)
        stream_->bind_fiber();
    if (filtering_ && fiber_ != self) {
        fiber_ = self;
        fiber::add_filter(fiber_, this);
    }
}

// ---- sending ----

result_t conn_sender_t::send_frame(const base::prot::byte_buffer_t& frame) {
    if (!stream_ || stream_->is_ended())
        return result_closed;
    return stream_->send(frame.read_pointer(), frame.readable());
}

result_t conn_sender_t::send_packet(uint16_t stream_id, const prot::packet_t& packet) {
    base::prot::byte_buffer_t frame;
    base::prot::data_writer_be_t w(frame);
    w.write_u16(stream_id);
    base::prot::write_message(w, packet);
    return send_frame(frame);
}

result_t conn_sender_t::send_prefixed_packet(uint16_t stream_id, const prot::packet_t& packet,
                                             const base::shared_buffer_t& block) {
    if (!block.size())
        return send_packet(stream_id, packet);
    base::prot::byte_buffer_t frame;
    base::prot::data_writer_be_t w(frame);
    w.write_u16(stream_id);
    w.write_u8(prefix_type);
    w.write_u8(packet.type_code());
    w.write_u64(prefix_flags);
    w.write_u32(block.size());
    w.write_bytes(block.data(), block.size());
    w.write_u16(stream_id);
    base::prot::write_message(w, packet);
    return send_frame(frame);
}

result_t conn_sender_t::send_blob(uint16_t stream_id, const void* bytes, uint32_t length) {
    if (!stream_ || stream_->is_ended())
        return result_closed;
    // Port bytes are the bulk of a link's traffic: the id goes in front
    // without a copy of the bytes into a frame first.
    const uint8_t id[2] = {uint8_t(stream_id >> 8), uint8_t(stream_id)};
    return stream_->send_parts(id, 2, bytes, length);
}

// ---- receiving ----

prot::packet_ref_t conn_sender_t::decode_frame(const link_frame_t& frame) {
    if (frame.stream_id != 0 || frame.body_length == 0)
        return nullptr;
    try {
        base::prot::data_reader_be_t reader(frame.body, frame.body_length);
        return dispatcher_.dispatch(reader);
    } catch (const std::exception& e) {
        logger_.error("relay packet 0x%02x not decoded: %s", frame.body[0], e.what());
        return nullptr;
    }
}

void conn_sender_t::keep_block(const prot::packet_ref_t& packet, const link_frame_t& frame) {
    if (!frame.prefixed)
        return;
    if (attached_.size() >= max_attached_blocks)
        attached_.pop_front();
    attached_.emplace_back(packet,
                           base::shared_buffer_t::from_bytes(frame.block, frame.block_length));
}

base::shared_buffer_t conn_sender_t::take_attached_block(const prot::packet_t* packet) {
    for (auto it = attached_.begin(); it != attached_.end(); ++it) {
        if (it->first.get() == packet) {
            base::shared_buffer_t block = std::move(it->second);
            attached_.erase(it);
            return block;
        }
    }
    return base::shared_buffer_t();
}

fiber::msg_ref_t conn_sender_t::wrap(const prot::packet_ref_t& packet, uint8_t flag) {
    wrapper_t make = wrappers[packet->type_code()];
    if (!make) {
        logger_.error("relay packet 0x%02x has no message class", packet->type_code());
        return nullptr;
    }
    return make(this, packet, 0, flag);
}

fiber::msg_ref_t conn_sender_t::translate(const fiber::msg_ref_t& message) {
    if (!message || !stream_ || !message->is<frame_msg_t>() ||
        static_cast<frame_msg_t*>(message.get())->stream() != stream_.get())
        return message;
    base::shared_buffer_t bytes = static_cast<frame_msg_t*>(message.get())->bytes();
    link_frame_t frame;
    if (!parse_link_frame(bytes.data(), bytes.size(), frame))
        return message;
    if (frame.stream_id != 0)
        return fiber::msg_ref_t(new blob_msg_t(this, bytes.slice(2), frame.stream_id, 0));
    prot::packet_ref_t packet = decode_frame(frame);
    if (!packet)
        return message;
    keep_block(packet, frame);
    return wrap(packet, frame.prefixed ? 1 : 0);
}

fiber::msg_ref_t conn_sender_t::decode_packet(uint8_t code, const base::prot::byte_buffer_t& body) {
    prot::packet_ref_t packet;
    try {
        base::prot::data_reader_be_t reader(body);
        packet = dispatcher_.dispatch_type(code, reader);
    } catch (const std::exception& e) {
        logger_.error("relay packet 0x%02x not decoded: %s", code, e.what());
    }
    return packet ? wrap(packet, 0) : nullptr;
}

std::pair<result_t, prot::packet_ref_t> conn_sender_t::receive_packet(const deadline_t& deadline) {
    if (!stream_)
        return {result_invalid_state, nullptr};
    base::shared_buffer_t bytes;
    result_t r = stream_->receive_frame(deadline, bytes);
    if (!r.succeeded())
        return {r, nullptr};
    link_frame_t frame;
    prot::packet_ref_t packet;
    if (parse_link_frame(bytes.data(), bytes.size(), frame))
        packet = decode_frame(frame);
    if (!packet) {
        logger_.warning("a set-up frame of %u bytes holds no relay packet", bytes.size());
        return {result_protocol_error, nullptr};
    }
    keep_block(packet, frame);
    return {result_success, packet};
}

tcp_socket_t* stream_tcp_socket(const conn_sender_t* channel) {
    if (!channel || !channel->stream() || !channel->stream()->lower_stream())
        return nullptr;
    return dynamic_cast<tcp_socket_t*>(channel->stream()->lower_stream()->bottom());
}

}  // namespace vexnet
