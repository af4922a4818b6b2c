// service/sessions/session_vpn.h: what a running session gives its VPN
// endpoint: the peer's send queue (channel 2) for the endpoint's packets,
// the session's local process for its reports, and the VPN packets of
// the peer and the local process's VPN commands as packet messages of the
// session fiber.
#pragma once

#include "fiber/msg.h"
#include "prot/packet.h"
#include "session/vpn/vpn_endpoint.h"

namespace ipc {
class ipc_socket_t;
}
namespace vexnet {
class send_queue_t;
}

namespace service {

class service_session_t;

class session_vpn_host_t : public vpn::vpn_endpoint_host_t {
public:
    session_vpn_host_t(service_session_t& session, vexnet::send_queue_t& queue)
        : session_(session), queue_(queue) {}
    void send_to_peer(const prot::packet_t& packet) override;
    void send_to_local(const prot::packet_t& packet) override;

private:
    service_session_t& session_;
    vexnet::send_queue_t& queue_;
};

// Decoders and packet messages of 0x40 to 0x42 on the peer's queue, and
// of the VPN command (IPC 0x43) on the local process's socket (may be
// null).
void install_vpn_packets(vexnet::send_queue_t& queue, ipc::ipc_socket_t* local);
// Hands `message` to `endpoint` when it is one of its packets from
// `queue` or `local`: whether it was.
bool route_vpn_message(vpn::vpn_endpoint_t& endpoint, const void* queue, const void* local,
                       const fiber::msg_ref_t& message);

}  // namespace service
