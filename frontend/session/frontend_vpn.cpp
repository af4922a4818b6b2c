// frontend/session/frontend_vpn.cpp: the peer's VPN in the viewer.
#include "frontend/session/frontend_vpn.h"

#include "base/log/log.h"
#include "frontend/session/chat_seams.h"
#include "frontend/session/session_features.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_preferences.h"
#include "frontend/session/session_window.h"
#include "ipc/session_packets.h"

namespace session {
namespace {

// IPC 0x43 kinds.
constexpr uint8_t vpn_automatic = 0;
constexpr uint8_t vpn_manual = 1;
constexpr uint8_t vpn_stop = 3;

}  // namespace

frontend_vpn_t::frontend_vpn_t(i_session_link_t& link, session_preferences_t& preferences,
                               session_features_t& features)
    : link_(link), preferences_(preferences), features_(features) {}

bool frontend_vpn_t::vpn_auto_config() { return preferences_.vpn_auto_config(); }

void frontend_vpn_t::set_vpn_auto_config(bool on) { preferences_.set_vpn_auto_config(on); }

vexnet::ip_address_t frontend_vpn_t::vpn_address(vpn_address_t which) {
    return preferences_.vpn_address(which);
}

void frontend_vpn_t::set_vpn_address(vpn_address_t which, const vexnet::ip_address_t& address) {
    preferences_.set_vpn_address(which, address);
}

void frontend_vpn_t::add_feature_listener(i_permission_listener_t* listener) {
    features_.add_observer(listener);
}

void frontend_vpn_t::remove_feature_listener(i_permission_listener_t* listener) {
    features_.remove_observer(listener);
}

void frontend_vpn_t::start_vpn() {
    session_preferences_t& p = preferences_;
    const bool automatic = p.vpn_auto_config();
    ipc::ipc_vpn_request_pkt_t request(automatic ? vpn_automatic : vpn_manual);
    if (automatic) {
        link_.log_usage("vpn", base::string_t("conf=autoconf"));
        request.address_a = p.vpn_address(vpn_start_ip);
    } else {
        link_.log_usage("vpn", base::string_t("conf=manconf"));
        request.address_b = p.vpn_address(vpn_server_ip);
        request.address_c = p.vpn_address(vpn_client_ip);
    }
    request.address_d = p.vpn_address(vpn_netmask);
    frontend_logger().info("starting the VPN (%s)", automatic ? "automatic" : "manual");
    link_.send_to_service(request, i_session_link_t::service_class);
}

void frontend_vpn_t::stop_vpn() {
    frontend_logger().info("stopping the VPN");
    link_.send_to_service(ipc::ipc_vpn_request_pkt_t(vpn_stop), i_session_link_t::service_class);
}

vpn_status_t frontend_vpn_t::status() {
    std::lock_guard<std::mutex> hold(vpn_lock_);
    return vpn_;
}

base::string_t frontend_vpn_t::address_text(bool local) {
    std::lock_guard<std::mutex> hold(vpn_lock_);
    const vexnet::ip_address_t& address = local ? vpn_.local : vpn_.remote;
    return address.is_set() ? address.to_string() : base::string_t();
}

frontend_vpn_t::report_t frontend_vpn_t::on_status(
    ipc::ipc_vpn_state_pkt_t& packet, i_session_window_t& window,
    const std::function<void(bool connected)>& on_ready) {
    const base::logger_t& log = frontend_logger();
    report_t report;
    if (packet.kind > ipc::ipc_vpn_state_pkt_t::kind_addresses) {
        log.debug("VPN report of kind %u ignored", packet.kind);
        return report;
    }
    report.taken = true;
    // The controller's record first, so that whoever the window tells
    // finds it current.
    bool connected = false;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> hold(vpn_lock_);
        stopped = packet.kind == ipc::ipc_vpn_state_pkt_t::kind_state &&
                  packet.state == vpn_stopped && vpn_.local.is_set();
        if (stopped)
            log.info("the VPN stopped");
        vpn_.apply(packet);
        connected = vpn_.connected;
    }
    switch (packet.kind) {
    case ipc::ipc_vpn_state_pkt_t::kind_counters:
        window.vpn_traffic(packet.count_a, packet.count_b);
        break;
    case ipc::ipc_vpn_state_pkt_t::kind_state:
        on_ready(connected);
        // The detail byte is the kind of state; the flag its one detail.
        window.vpn_state(packet.state, packet.detail, base::string_t(packet.flag ? "1" : "0"));
        break;
    default:
        // The peer's address comes first.
        log.info("the VPN stands: %s here, %s at the peer", packet.address_b.to_string().c_str(),
                 packet.address_a.to_string().c_str());
        window.vpn_addresses(packet.address_b.to_string(), packet.address_a.to_string());
        break;
    }
    if (stopped)
        report.chat_line = chat_line_vpn_stopped;
    else if (packet.kind == ipc::ipc_vpn_state_pkt_t::kind_addresses)
        report.chat_line = chat_line_vpn_started;
    return report;
}

}  // namespace session
