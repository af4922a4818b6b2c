// collab/server_requests.h: requests that reach this installation's
// service over the relay connection, as the components that serve them
// see them: the message a request arrives in, and the port through which
// a component registers for a packet type and answers.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/memory/ref_counted.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "prot/dispatch.h"
#include "prot/packet.h"

namespace base {
class shared_buffer_t;
}
namespace vexnet {
class address_t;
class peer_info_t;
}  // namespace vexnet

namespace collab {

// Fields: 0 the sending client's ID (0 for a request of the relay
// itself), 1 the parsed packet, 2 the request number (0 for a packet
// another client sent, which is answered with a packet of its own).
class req_received_msg_t : public fiber::msg_impl_t<req_received_msg_t> {
public:
    static constexpr const char* class_name = "req_received_msg_t";
    req_received_msg_t(uint32_t from, prot::packet_t* p, uint32_t n = 0)
        : sender(from), packet(p), number(n) {}
    void* field(uint32_t index) override;

    uint32_t sender;
    base::locked_ref_ptr_t<prot::packet_t> packet;
    uint32_t number;
};

class server_request_port_t {
public:
    virtual ~server_request_port_t();
    // Requests of `type` go to `fiber`, parsed by `decoder`.
    virtual void register_target(uint8_t type, fiber::fiber_t* fiber,
                                 const base::prot::packet_decoder_t& decoder) = 0;
    // `packet` as the answer to request `number`.
    virtual result_t reply(uint32_t number, const prot::packet_t& packet) = 0;
    // `packet` (type byte first) to the client `client_id` through the
    // relay; the calling fiber waits for the relay's result.
    virtual result_t send_to_client(uint32_t client_id, const prot::packet_t& packet) = 0;
    // Whether this installation is online at the relay.
    virtual bool online() const = 0;
    // The relay's record of the peer at `address`; the calling fiber waits.
    virtual result_t lookup_peer(const vexnet::address_t& address, vexnet::peer_info_t& peer,
                                 const base::shared_buffer_t& attachment) = 0;
};

}  // namespace collab
