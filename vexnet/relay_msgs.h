// vexnet/relay_msgs.h: received relay packets as fiber messages: one
// packet_msg_t class per relay packet class, and the two tables of a
// connection's packet channel that decode a frame of stream id 0 and wrap
// its packet.
#pragma once

#include <array>
#include <cstdint>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "fiber/msg.h"
#include "prot/dispatch.h"
#include "prot/packet.h"

namespace vexnet {

class conn_sender_t;

// The message that carries one received relay packet of class P to the
// fiber that owns the channel. Every class is named "packet_msg_t" and has
// a type id of its own; its type test also answers for the common base
// (fiber::base_msg_t<void*>) and fiber::msg_t. Field 0: the channel (not
// counted, for comparison only); 1: the packet; 2: the stream id (0 for
// relay packets); 3: a flag (0 from a channel).
template <typename P>
class packet_msg_t : public fiber::msg_impl_t<packet_msg_t<P>, fiber::base_msg_t<void*>> {
    using impl_t = fiber::msg_impl_t<packet_msg_t<P>, fiber::base_msg_t<void*>>;

public:
    static constexpr const char* class_name = "packet_msg_t";

    packet_msg_t(conn_sender_t* channel, P* p, uint16_t id, uint8_t f)
        : impl_t(channel), packet(p), stream_id(id), flag(f) {}

    void* field(uint32_t index) override {
        switch (index) {
        case 1: return &packet;
        case 2: return &stream_id;
        case 3: return &flag;
        default: return impl_t::field(index);
        }
    }

    conn_sender_t* source() const { return static_cast<conn_sender_t*>(this->value); }

    // A new message (reference count 0) around a packet of class P.
    static fiber::msg_t* make(conn_sender_t* channel, const prot::packet_ref_t& packet,
                              uint16_t stream_id, uint8_t flag) {
        return new packet_msg_t(channel, static_cast<P*>(packet.get()), stream_id, flag);
    }
    // The packet when `message` is this class's message from `channel`;
    // empty otherwise (also for null). The message is not consumed.
    static base::ref_ptr_t<P> from(const fiber::msg_t* message, const conn_sender_t* channel) {
        if (!message || !message->is_kind_of(packet_msg_t::type_id()))
            return {};
        auto* m = static_cast<const packet_msg_t*>(message);
        if (m->source() != channel)
            return {};
        return m->packet.load();
    }

    base::locked_ref_ptr_t<P> packet;
    uint16_t stream_id;
    uint8_t flag;
};

// Wraps a decoded relay packet into its packet_msg_t.
using relay_wrapper_t = fiber::msg_t* (*)(conn_sender_t* channel, const prot::packet_ref_t& packet,
                                          uint16_t stream_id, uint8_t flag);

// The decoders and wrappers a connection's packet channel holds, both by
// relay packet type code, both empty at construction. Used on the owning
// fiber only.
class relay_packet_table_t {
public:
    relay_packet_table_t();
    relay_packet_table_t(const relay_packet_table_t&) = delete;
    relay_packet_table_t& operator=(const relay_packet_table_t&) = delete;
    ~relay_packet_table_t();

    base::prot::message_dispatcher_t& dispatcher() { return dispatcher_; }
    std::array<relay_wrapper_t, 256>& wrappers() { return wrappers_; }

    // One packet (type byte and body) decoded and wrapped for `channel`
    // (stream id 0, flag 0); none when it does not decode (logged by the
    // dispatcher) or its type has no wrapper (logged here).
    fiber::msg_ref_t decode_packet(conn_sender_t* channel, const void* bytes, uint32_t length);
    // One connection frame: a 16-bit big-endian stream id, then the body.
    // Stream id 0: decode_packet of the body. Any other id: a blob_msg_t
    // {channel, the body, the id, channel 0}. None for a frame too short
    // for its stream id or a packet that does not decode: the caller then
    // passes the frame on unchanged.
    fiber::msg_ref_t translate(conn_sender_t* channel, const base::shared_buffer_t& frame);

private:
    base::logger_t logger_;
    base::prot::message_dispatcher_t dispatcher_;
    std::array<relay_wrapper_t, 256> wrappers_{};
};

// Registers the decoder (unless the slot is taken) and the wrapper
// (replacing any) of relay packet class P.
template <typename P>
void register_relay_packet(relay_packet_table_t& table) {
    table.dispatcher().register_decoder(P::type_code, &base::prot::decode_packet<P>);
    table.wrappers()[P::type_code] = &packet_msg_t<P>::make;
}

// Teaches a new channel the standard relay packet types; called once on
// each channel before it receives anything.
void register_relay_packets(relay_packet_table_t& table);
// The same for a connection's packet channel, which decodes its frames
// itself.
void register_relay_packets(conn_sender_t& channel);

}  // namespace vexnet
