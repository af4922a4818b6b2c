#include "service/sessions/session_tunnels.h"

#include "ipc/script_packets.h"
#include "prot/dispatch.h"
#include "service/hub/packet_msg.h"
#include "service/sessions/service_session.h"
#include "session/tunnel/tcp_tunnel_packets.h"
#include "vexnet/send_queue.h"

namespace service {

namespace {

template <typename... T>
prot::packet_ref_t first_of(const void* queue, const fiber::msg_ref_t& message) {
    prot::packet_ref_t found;
    ((found = found ? found : prot::packet_ref_t(packet_from<T>(queue, message).get())), ...);
    return found;
}

}  // namespace

void queue_tunnel_link_t::send(const prot::packet_t& packet, uint8_t channel) {
    (void)queue_.enqueue(packet, channel, 0);
}

uint32_t queue_tunnel_link_t::block_level() const { return queue_.block_limit(); }

void session_script_host_t::run_script(const base::string_t& script, bool, bool in_terminal) {
    session_.launch_tunnel_script(script, in_terminal);
}

void session_script_host_t::stop_script() { (void)session_.stop_script(); }

void service_session_t::launch_tunnel_script(const base::string_t& script, bool in_terminal) {
    const uint32_t id = session_fiber() ? session_fiber()->id() : 0;
    log_.info("the tunnel script goes to the tray of desktop session %u", desktop_session);
    post_to_tray(desktop_session,
                 prot::packet_ref_t(new ipc::script_launch_pkt_t(id, script, in_terminal)));
}

void install_tunnel_packets(vexnet::send_queue_t& queue) {
    install_queue_handlers<tunnel::tcp_tun_connect_pkt_t, tunnel::tcp_tun_data_pkt_t,
                           tunnel::tcp_tun_close_pkt_t, tunnel::tcp_tun_set_pkt_t>(queue);
}

prot::packet_ref_t tunnel_packet_of(const void* queue, const fiber::msg_ref_t& message) {
    return first_of<tunnel::tcp_tun_data_pkt_t, tunnel::tcp_tun_connect_pkt_t,
                    tunnel::tcp_tun_close_pkt_t, tunnel::tcp_tun_set_pkt_t>(queue, message);
}

}  // namespace service
