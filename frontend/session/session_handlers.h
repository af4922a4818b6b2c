// frontend/session/session_handlers.h: private to the viewer's session
// controller (only its own .cpp files include it): the handlers of the
// packets its two channels deliver, which read and change the host's
// state and hand the rest to its parts.
//
// Threads: the channels' workers. The host owns the handlers; they are
// subscribed at the start and outlive both channels.
#pragma once

#include <cstdint>

#include "frontend/session/frontend_session.h"

namespace ipc {
class ipc_auth_request_pkt_t;
class ipc_auth_pkt_t;
class ipc_result_pkt_t;
class ipc_session_features_pkt_t;
class ipc_session_info_pkt_t;
class ipc_session_end_pkt_t;
class ipc_pkt_17_t;
class ipc_pkt_1e_t;
class ipc_pkt_4e_t;
class ipc_pkt_5a_t;
class ipc_caps_pkt_t;
class ipc_session_option_pkt_t;
class ipc_vpn_state_pkt_t;
template <uint8_t Code, typename T>
class ipc_value_pkt_t;
}  // namespace ipc
namespace service {
class ipc_pkt_05_t;
class ipc_pkt_10_t;
class ipc_pkt_11_t;
}  // namespace service
namespace prot {
class sess_feature_state_pkt_t;
class sess_option_reply_pkt_t;
class sess_state_notice_pkt_t;
class sess_monitor_index_pkt_t;
class sess_file_request_pkt_t;
class sess_file_response_pkt_t;
class sess_sysinfo_pkt_t;
class sess_stream_ack_pkt_t;
}  // namespace prot

namespace session {

class frontend_session_t::handlers_t {
public:
    // `host` owns the handlers.
    explicit handlers_t(frontend_session_t& host) : host_(host) {}
    handlers_t(const handlers_t&) = delete;
    handlers_t& operator=(const handlers_t&) = delete;

    void on_auth_request(ipc::ipc_auth_request_pkt_t& packet);
    void on_credential(ipc::ipc_auth_pkt_t& packet);
    void on_session_info(ipc::ipc_session_features_pkt_t& packet);
    void on_connected(ipc::ipc_session_info_pkt_t& packet);
    void on_event(ipc::ipc_value_pkt_t<0x14, uint8_t>& packet);
    void on_result(ipc::ipc_result_pkt_t& packet);
    void on_session_end(ipc::ipc_session_end_pkt_t& packet);
    void on_feature_state(prot::sess_feature_state_pkt_t& packet);
    // Packets the service sends every viewer that this controller has no
    // use for yet: taken, so the channel does not report them undecodable.
    void on_connection_info(service::ipc_pkt_10_t& packet);
    void on_send_rate(service::ipc_pkt_11_t& packet);
    void on_queue_notice(service::ipc_pkt_05_t& packet);
    void on_command(ipc::ipc_pkt_17_t& packet);
    void on_session_option(ipc::ipc_session_option_pkt_t& packet);
    void on_sound_marker(prot::sess_stream_ack_pkt_t& packet);
    void on_file_request(prot::sess_file_request_pkt_t& packet);
    void on_file_list(prot::sess_file_response_pkt_t& packet);
    void on_state_notice(prot::sess_state_notice_pkt_t& packet);
    void on_monitor_index(prot::sess_monitor_index_pkt_t& packet);
    void on_option_reply(prot::sess_option_reply_pkt_t& packet);
    // The peer's capability record (IPC 0x29): restart supported by bit 14.
    void on_peer_capabilities(ipc::ipc_caps_pkt_t& packet);
    // The service passes on the peer's request to restart (IPC 0x1e kind 3).
    void on_remote_restart_request(ipc::ipc_pkt_1e_t& packet);
    void on_clipboard_ready(ipc::ipc_pkt_4e_t& packet);
    // The session hit its bandwidth limit (IPC 0x5a): page 9.
    void on_bandwidth_limit(ipc::ipc_pkt_5a_t& packet);
    void on_vpn_status(ipc::ipc_vpn_state_pkt_t& packet);
    // The peer's system information, for the receiver that asked.
    void on_sysinfo(prot::sess_sysinfo_pkt_t& packet);

private:
    frontend_session_t& host_;
};

}  // namespace session
