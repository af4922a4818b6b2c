#include "service/sessions/session_vpn.h"

#include "ipc/ipc_socket.h"
#include "ipc/session_packets.h"
#include "prot/dispatch.h"
#include "service/hub/packet_msg.h"
#include "service/sessions/service_session.h"
#include "session/vpn/vpn_packets.h"
#include "vexnet/send_queue.h"

namespace service {

namespace {

// The channel of the VPN's packets on the peer's queue.
constexpr uint8_t vpn_channel = 2;

}  // namespace

void session_vpn_host_t::send_to_peer(const prot::packet_t& packet) {
    (void)queue_.enqueue(packet, vpn_channel, 0);
}

void session_vpn_host_t::send_to_local(const prot::packet_t& packet) {
    session_.send_to_backend(packet);
}

void install_vpn_packets(vexnet::send_queue_t& queue, ipc::ipc_socket_t* local) {
    install_queue_handlers<vpn::vpn_ctrl_pkt_t, vpn::vpn_data_pkt_t, vpn::vpn_addr_pkt_t>(queue);
    if (local)
        install_wrapper<ipc::ipc_vpn_request_pkt_t>(*local);
}

bool route_vpn_message(vpn::vpn_endpoint_t& endpoint, const void* queue, const void* local,
                       const fiber::msg_ref_t& message) {
    if (auto data = packet_from<vpn::vpn_data_pkt_t>(queue, message))
        return endpoint.on_peer_packet(prot::packet_ref_t(data.get()));
    if (auto control = packet_from<vpn::vpn_ctrl_pkt_t>(queue, message))
        return endpoint.on_peer_packet(prot::packet_ref_t(control.get()));
    if (auto config = packet_from<vpn::vpn_addr_pkt_t>(queue, message))
        return endpoint.on_peer_packet(prot::packet_ref_t(config.get()));
    if (auto request = packet_from<ipc::ipc_vpn_request_pkt_t>(local, message)) {
        endpoint.on_local_request(*request);
        return true;
    }
    return false;
}

}  // namespace service
