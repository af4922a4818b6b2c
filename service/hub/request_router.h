// service/hub/request_router.h: hands each request that the network's servers
// or other clients send over the relay connection to the fiber registered
// for its packet type, as a req_received_msg_t with the sender, sends the
// component's answer back under the request's number, and sends packets of
// the components to other clients.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "collab/server_requests.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "prot/dispatch.h"
#include "prot/packet.h"

namespace vexnet {
class relay_conn_t;
}

namespace service {

using collab::req_received_msg_t;

class relay_request_router_t final : public collab::server_request_port_t {
public:
    // Sends an answer (request number, type code, the packet's bytes with
    // the type byte first) over the relay connection.
    using answer_fn_t =
        std::function<result_t(uint32_t number, uint8_t type, const base::shared_buffer_t& bytes)>;

    // `relay` (kept while the router lives) carries packets to other
    // clients and the look-ups; null makes them fail as offline.
    explicit relay_request_router_t(answer_fn_t answer, vexnet::relay_conn_t* relay = nullptr);
    relay_request_router_t(const relay_request_router_t&) = delete;
    relay_request_router_t& operator=(const relay_request_router_t&) = delete;
    ~relay_request_router_t() override;

    // Requests of `type` go to `fiber` (a fiber registered before for the
    // type is released), parsed by `decoder` unless the type has one.
    void register_target(uint8_t type, fiber::fiber_t* fiber,
                         const base::prot::packet_decoder_t& decoder) override;
    fiber::fiber_ref_t target(uint8_t type) const { return targets_[type].load(); }
    base::prot::message_dispatcher_t& parsers() { return parsers_; }

    // A request: its number, the sending client (0 for the relay), and the
    // packet's bytes (type byte first). Nothing is posted when they do not
    // parse; a type without target goes to the calling fiber.
    void deliver(uint32_t number, uint32_t sender, const void* bytes, uint32_t length);
    // The packet's type byte and body, sent as the answer to `number`.
    result_t reply(uint32_t number, const prot::packet_t& packet) override;
    // As a client notification (0x3a) of the packet's type; waits for the
    // relay's answer.
    result_t send_to_client(uint32_t client_id, const prot::packet_t& packet) override;
    bool online() const override;
    result_t lookup_peer(const vexnet::address_t& address, vexnet::peer_info_t& peer,
                         const base::shared_buffer_t& attachment) override;

private:
    base::logger_t log_;
    base::prot::message_dispatcher_t parsers_;
    std::array<base::locked_ref_ptr_t<fiber::fiber_t>, 256> targets_;
    answer_fn_t answer_;
    base::ref_ptr_t<vexnet::relay_conn_t> relay_;
};

// The answer's body in the relay's answer form (which stamps revision 0
// and the request number itself): the fields of `bytes` (type byte,
// revision byte, fields) after its revision. False, with a log line, when
// they are not a revision-0 packet of `type`.
[[nodiscard]] bool relay_answer_body(uint8_t type, const base::shared_buffer_t& bytes,
                                     base::shared_buffer_t& body);
// The router's answer path over `relay` (kept while the function lives);
// null for no relay connection, which makes every answer fail as offline.
relay_request_router_t::answer_fn_t relay_answer_fn(vexnet::relay_conn_t* relay);

}  // namespace service
