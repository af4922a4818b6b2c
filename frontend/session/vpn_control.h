// frontend/session/vpn_control.h: what a VPN panel drives of its session:
// the peer's VPN settings (kept per remote client), Start and Stop, and the
// feature reports that say whether the VPN is allowed and supported.
#pragma once

#include "frontend/session/session_preferences.h"
#include "vexnet/ip_address.h"

namespace session {

class i_permission_listener_t;

class i_vpn_control_t {
public:
    virtual ~i_vpn_control_t();
    virtual bool vpn_auto_config() = 0;
    virtual void set_vpn_auto_config(bool on) = 0;
    virtual vexnet::ip_address_t vpn_address(vpn_address_t which) = 0;
    virtual void set_vpn_address(vpn_address_t which, const vexnet::ip_address_t& address) = 0;
    // The outcome arrives later as the session's VPN reports.
    virtual void start_vpn() = 0;
    virtual void stop_vpn() = 0;
    // Borrowed until removed; reports come from the session's threads.
    virtual void add_feature_listener(i_permission_listener_t* listener) = 0;
    virtual void remove_feature_listener(i_permission_listener_t* listener) = 0;
};

}  // namespace session
