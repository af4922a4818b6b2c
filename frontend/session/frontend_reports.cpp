// frontend/session/frontend_reports.cpp: the peer's last on/off reports.
#include "frontend/session/frontend_reports.h"

#include "base/log/log.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/session_link.h"
#include "prot/option_packets.h"

namespace session {
namespace {

// Kinds of the peer's state notice; 2, the focus hint, needs no answer here.
enum notice_kind_t : uint32_t {
    notice_desktop_state = 0,
    notice_paused = 1,
    notice_vpn_ready = 3,
    notice_privacy = 4,
};

}  // namespace

peer_reports_t frontend_reports_t::snapshot() {
    std::lock_guard<std::mutex> hold(reports_lock_);
    return reports_;
}

void frontend_reports_t::set_record(const base::string_t& text, const base::shared_buffer_t& data) {
    std::lock_guard<std::mutex> hold(reports_lock_);
    reports_.text = text;
    reports_.data = data;
}

void frontend_reports_t::set_vpn_ready(bool ready) {
    std::lock_guard<std::mutex> hold(reports_lock_);
    reports_.vpn_ready = ready;
}

void frontend_reports_t::set_monitor(uint8_t monitor) {
    std::lock_guard<std::mutex> hold(reports_lock_);
    reports_.monitor = monitor;
}

void frontend_reports_t::on_state_notice(const prot::sess_state_notice_pkt_t& packet,
                                         session_listener_t& listener) {
    if (packet.kind > notice_privacy)
        return;
    const bool on = packet.state;
    switch (packet.kind) {
    case notice_desktop_state: {
        {
            std::lock_guard<std::mutex> hold(reports_lock_);
            reports_.desktop_state = on;
        }
        listener.on_desktop_state(on);
        break;
    }
    case notice_paused: {
        {
            std::lock_guard<std::mutex> hold(reports_lock_);
            reports_.paused = on;
        }
        listener.on_pause_state(on);
        break;
    }
    case notice_vpn_ready: set_vpn_ready(on); break;
    case notice_privacy: {
        bool old = false;
        {
            std::lock_guard<std::mutex> hold(reports_lock_);
            old = reports_.privacy;
            reports_.privacy = on;
        }
        frontend_logger().info("the peer's privacy mode: %s%s", on ? "on" : "off",
                               old == on ? " (no change)" : "");
        listener.on_privacy_state(on);
        break;
    }
    default: break;
    }
}

}  // namespace session
