// service/hub/packet_msg.h: received packets as fiber messages. One
// packet_msg_t class per packet class T (each its own type id, all named
// "packet_msg_t"), the factory a connection calls for a decoded packet,
// the typed take-out packet_from, and the installation of decoder and
// factory on a connection (a decoder put there before stays) or on a
// session's send queue.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "fiber/msg.h"
#include "ipc/ipc_socket.h"
#include "prot/dispatch.h"
#include "prot/packet.h"
#include "service/hub/service_msgs.h"

namespace vexnet {
class send_queue_t;
}

namespace service {

// Fields: 0 the connection that received the packet (only compared); 1
// the packet; 2 the producer's stream number (0 from the hub's
// connections); 3 the channel of a virtual socket (0 on a mailbox
// channel).
template <typename T>
class packet_msg_t : public fiber::msg_impl_t<packet_msg_t<T>, base_msg_t> {
    using impl_t = fiber::msg_impl_t<packet_msg_t<T>, base_msg_t>;

public:
    static constexpr const char* class_name = "packet_msg_t";

    packet_msg_t(void* from, T* p, uint16_t stream_number, uint16_t channel_number)
        : impl_t(from), packet(p), stream(stream_number), channel(channel_number) {}

    void* field(uint32_t index) override {
        switch (index) {
        case 1: return &packet;
        case 2: return &stream;
        case 3: return &channel;
        default: return impl_t::field(index);
        }
    }

    void* source() const { return this->value; }

    base::locked_ref_ptr_t<T> packet;
    uint16_t stream;
    uint16_t channel;
};

// A new message (count 0) holding one more reference to `packet`, which
// must be of class T. The by-value caller's reference stays the caller's.
template <typename T>
fiber::msg_t* make_packet_msg(void* source, const prot::packet_ref_t& packet, uint16_t stream,
                              uint16_t channel) {
    return new packet_msg_t<T>(source, static_cast<T*>(packet.get()), stream, channel);
}

// The packet of `message` when it is T's packet message from `source`;
// empty for a null message, another class, or another or no source.
template <typename T>
base::ref_ptr_t<T> packet_from(const void* source, fiber::msg_t* message) {
    auto* m = fiber::msg_as_from<packet_msg_t<T>>(message, source);
    return m ? m->packet.load() : base::ref_ptr_t<T>();
}
template <typename T>
base::ref_ptr_t<T> packet_from(const void* source, const fiber::msg_ref_t& message) {
    return packet_from<T>(source, message.get());
}

// Decoder of T unless the code has one, and T's factory in every case.
template <typename T>
void install_wrapper(ipc::ipc_socket_t& socket) {
    socket.dispatcher().register_decoder(T::type_code, &base::prot::decode_packet<T>);
    socket.set_wrapper(T::type_code, &make_packet_msg<T>);
}

template <typename... T>
void install_wrappers(ipc::ipc_socket_t& socket) {
    (install_wrapper<T>(socket), ...);
}

// A packet of T received on a session's queue, as a message from that
// queue on `channel`.
template <typename T>
fiber::msg_ref_t wrap_queue_packet(vexnet::send_queue_t& queue, const prot::packet_ref_t& packet,
                                   uint8_t channel) {
    return fiber::msg_ref_t(make_packet_msg<T>(&queue, packet, 0, channel));
}

// Decoder and message factory of each T on a session's queue (a
// vexnet::send_queue_t, whose header the caller includes).
template <typename... T, typename Queue>
void install_queue_handlers(Queue& queue) {
    ((queue.dispatcher().register_decoder(T::type_code, &base::prot::decode_packet<T>),
      queue.set_handler(T::type_code, &wrap_queue_packet<T>, false)),
     ...);
}

}  // namespace service
