// frontend/session/frontend_vpn.h: the peer's VPN, a part of the viewer's
// session controller (frontend_session_t owns it): the start and stop
// through the service (IPC 0x43), the per-peer settings the VPN page
// edits, and what the service reports of it (IPC 0x44) for the window.
//
// Threads: the controls from the GUI thread (the VPN page), the ready
// view and the application; the reports on the channel's workers. One
// lock, vpn_lock_, guards the reported status.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "base/text/string.h"
#include "frontend/session/vpn_control.h"
#include "frontend/session/vpn_status.h"

namespace ipc {
class ipc_vpn_state_pkt_t;
}

namespace session {

class i_session_link_t;
class i_session_window_t;
class session_features_t;
class session_preferences_t;

class frontend_vpn_t final : public i_vpn_control_t {
public:
    // All borrowed: the host owns them and outlives the part.
    frontend_vpn_t(i_session_link_t& link, session_preferences_t& preferences,
                   session_features_t& features);
    frontend_vpn_t(const frontend_vpn_t&) = delete;
    frontend_vpn_t& operator=(const frontend_vpn_t&) = delete;

    // i_vpn_control_t: the peer's settings in the preferences. The start
    // is automatic (kind 0, the start address and netmask kept for the
    // peer) or manual (kind 1, server, client and netmask), with the usage
    // event "vpn"; the stop is kind 3. The feature reports are those of
    // the session's features.
    bool vpn_auto_config() override;
    void set_vpn_auto_config(bool on) override;
    vexnet::ip_address_t vpn_address(vpn_address_t which) override;
    void set_vpn_address(vpn_address_t which, const vexnet::ip_address_t& address) override;
    void start_vpn() override;
    void stop_vpn() override;
    void add_feature_listener(i_permission_listener_t* listener) override;
    void remove_feature_listener(i_permission_listener_t* listener) override;

    // The traffic summed over the reports, and both ends' addresses while
    // the VPN stands.
    vpn_status_t status();
    // This side's address (`local`) or the peer's as text; empty: none.
    base::string_t address_text(bool local);

    // What a report of the service led to.
    struct report_t {
        bool taken = false;      // false: a kind this side does not know
        uint32_t chat_line = 0;  // a transcript line (chat_line_t), 0 none
    };
    // A report of the service, recorded first and then told `window`; a
    // state report tells `on_ready` whether the VPN stands before the
    // window hears of it.
    report_t on_status(ipc::ipc_vpn_state_pkt_t& packet, i_session_window_t& window,
                       const std::function<void(bool connected)>& on_ready);

private:
    i_session_link_t& link_;
    session_preferences_t& preferences_;
    session_features_t& features_;
    std::mutex vpn_lock_;
    vpn_status_t vpn_;
};

}  // namespace session
