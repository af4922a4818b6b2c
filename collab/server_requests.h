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

namespace collab {

// Fields: 0 the request number, 1 the parsed packet.
class req_received_msg_t : public fiber::msg_impl_t<req_received_msg_t> {
public:
    static constexpr const char* class_name = "req_received_msg_t";
    req_received_msg_t(uint32_t n, prot::packet_t* p) : number(n), packet(p) {}
    void* field(uint32_t index) override;

    uint32_t number;
    base::locked_ref_ptr_t<prot::packet_t> packet;
};

class server_request_port_t {
public:
    virtual ~server_request_port_t();
    // Requests of `type` go to `fiber`, parsed by `decoder`.
    virtual void register_target(uint8_t type, fiber::fiber_t* fiber,
                                 const base::prot::packet_decoder_t& decoder) = 0;
    // `packet` as the answer to request `number`.
    virtual result_t reply(uint32_t number, const prot::packet_t& packet) = 0;
};

}  // namespace collab
