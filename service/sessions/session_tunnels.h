// service/sessions/session_tunnels.h: what a running session gives its TCP
// tunnel channel: the peer's send queue as its road, the tray of the
// user's desktop session as the runner of its script, and the tunnel
// packets of the peer as packet messages of the session fiber.
#pragma once

#include "fiber/msg.h"
#include "prot/packet.h"
#include "session/tunnel/tcp_tunnel_channel.h"

namespace vexnet {
class send_queue_t;
}

namespace service {

class service_session_t;

class queue_tunnel_link_t : public tunnel::tcp_tunnel_link_t {
public:
    explicit queue_tunnel_link_t(vexnet::send_queue_t& queue) : queue_(queue) {}
    void send(const prot::packet_t& packet, uint8_t channel) override;
    uint32_t block_level() const override;

private:
    vexnet::send_queue_t& queue_;
};

// The script runs in the tray of the session's desktop session, which
// reports its process (IPC 0x55) for the session to stop later.
class session_script_host_t : public tunnel::tcp_tunnel_script_host_t {
public:
    explicit session_script_host_t(service_session_t& session) : session_(session) {}
    void run_script(const base::string_t& script, bool run_here, bool in_terminal) override;
    void stop_script() override;

private:
    service_session_t& session_;
};

// Decoders and packet messages of 0x33 to 0x36 on the peer's queue.
void install_tunnel_packets(vexnet::send_queue_t& queue);
// The tunnel packet `message` carries from `queue`; none for anything else.
prot::packet_ref_t tunnel_packet_of(const void* queue, const fiber::msg_ref_t& message);

}  // namespace service
