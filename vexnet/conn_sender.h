// vexnet/conn_sender.h: the packet channel of one link: frames of a
// buffered stream that carry a 16-bit stream id, then either a relay
// packet (stream 0) or the bytes of a virtual port.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <utility>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "fiber/msg.h"
#include "prot/dispatch.h"
#include "prot/packet.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/deadline.h"

namespace vexnet {

class tcp_socket_t;

// One link frame taken apart (no copies: the pointers are into the frame).
// A stream-0 frame may start with the prefix packet 0xff: inner type,
// u64 flags, u32 length and a data block, then the stream id again and
// the packet, whose type must be the inner type.
struct link_frame_t {
    uint16_t stream_id = 0;
    const uint8_t* body = nullptr;  // the packet (type byte first) or the port's bytes
    uint32_t body_length = 0;
    bool prefixed = false;
    uint64_t flags = 0;
    const uint8_t* block = nullptr;
    uint32_t block_length = 0;
};

// False when the bytes are not a well-formed frame (shorter than the
// stream id, a cut or inconsistent prefix packet).
[[nodiscard]] bool parse_link_frame(const uint8_t* bytes, uint32_t length, link_frame_t& out);

// Lives on the fiber that owns its stream. With the filter option it
// turns the stream's frame messages into packet and blob messages on that
// fiber (see translate). Not synchronised.
class conn_sender_t : public fiber::filter_t {
public:
    // Builds the message for a decoded relay packet: (channel, packet,
    // stream id, flag); flag 1 when the frame carried a data block (take
    // it with take_attached_block).
    using wrapper_t = fiber::msg_ref_t (*)(conn_sender_t* channel, const prot::packet_ref_t& packet,
                                           uint16_t stream_id, uint8_t flag);
    static constexpr uint64_t prefix_flags = 0x1;
    static constexpr uint8_t prefix_type = 0xff;
    // Blocks kept for packets nobody asked about are dropped oldest first.
    static constexpr size_t max_attached_blocks = 64;

    // `stream` is held. With `filter`, joins the current fiber's receive
    // filters (level explode outside a fiber).
    conn_sender_t(buffered_stream_t* stream, bool filter);
    conn_sender_t(const conn_sender_t&) = delete;
    conn_sender_t& operator=(const conn_sender_t&) = delete;
    // Leaves the filters and closes the stream.
    ~conn_sender_t() override;

    // Marks the channel in use; the owner registers its packets before.
    void start() { started_ = true; }
    bool is_started() const { return started_; }

    base::prot::message_dispatcher_t& dispatcher() { return dispatcher_; }
    // By relay packet type code; empty at construction.
    std::array<wrapper_t, 256> wrappers{};

    buffered_stream_t* stream() const { return stream_.get(); }

    // Hands the channel and its stream to another fiber: release on the
    // old one, bind on the new one (its filter moves along; frames not yet
    // delivered stay in the stream).
    void release_fiber();
    void bind_fiber();

    // One frame each: [stream id][packet], [stream id][0xff prefix][stream
    // id][packet] (an empty block sends the plain form), [stream id][bytes].
    // result_closed once the stream ended; a frame above the stream's limit
    // throws socket_exception_t.
    [[nodiscard]] result_t send_packet(uint16_t stream_id, const prot::packet_t& packet);
    [[nodiscard]] result_t send_prefixed_packet(uint16_t stream_id, const prot::packet_t& packet,
                                                const base::shared_buffer_t& block);
    [[nodiscard]] result_t send_blob(uint16_t stream_id, const void* bytes, uint32_t length);

    // The filter step. A frame message of this channel's stream becomes a
    // blob_msg_t {this, bytes after the id, id, channel 0} for a non-zero
    // id, or for id 0 the wrapper's message for the decoded packet. A
    // frame that does not parse or decode passes unchanged; a decoded
    // packet without wrapper is logged and dropped. Other messages pass.
    fiber::msg_ref_t translate(const fiber::msg_ref_t& message);
    fiber::msg_ref_t filter(const fiber::msg_ref_t& message) override { return translate(message); }

    // Decodes a packet body (without its type byte) of type `code`
    // and wraps it as translate does; none when it does not decode or has
    // no wrapper.
    fiber::msg_ref_t decode_packet(uint8_t code, const base::prot::byte_buffer_t& body);

    // One frame read on demand (set-up, before the connected mode) and
    // decoded as a packet of stream 0: result_success and the packet;
    // result_protocol_error when the frame is anything else; else the
    // stream's failure (result_timeout, result_closed, ...).
    [[nodiscard]] std::pair<result_t, prot::packet_ref_t> receive_packet(
        const deadline_t& deadline);

    // The data block that came with `packet` (a prefixed frame), taken out
    // of the channel; empty when none.
    base::shared_buffer_t take_attached_block(const prot::packet_t* packet);

private:
    // Decodes the packet of a parsed stream-0 frame; none when it fails.
    prot::packet_ref_t decode_frame(const link_frame_t& frame);
    void keep_block(const prot::packet_ref_t& packet, const link_frame_t& frame);
    fiber::msg_ref_t wrap(const prot::packet_ref_t& packet, uint8_t flag);
    [[nodiscard]] result_t send_frame(const base::prot::byte_buffer_t& frame);

    base::logger_t logger_;
    buffered_stream_ref_t stream_;
    base::prot::message_dispatcher_t dispatcher_;
    fiber::fiber_t* fiber_ = nullptr;
    bool filtering_ = false;
    bool started_ = false;
    std::deque<std::pair<prot::packet_ref_t, base::shared_buffer_t>> attached_;
};

// The TCP socket at the bottom of the channel's stream; null without one.
tcp_socket_t* stream_tcp_socket(const conn_sender_t* channel);

}  // namespace vexnet
