// ui/session/vpn_companion.h: the VPN panel as the session page's
// companion in place of the remote screen. The page forwards the session's
// VPN reports (the service's states, traffic and addresses); the panel
// shows them in its own terms and drives the session's VPN through the
// control it is handed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "frontend/session/vpn_control.h"
#include "ui/session/session_bar.h"

namespace ui {
class gui_app_t;
}

namespace ui::panels {
class vpn_panel_t;
}

namespace ui::session {

// The panel's state (offline 0, connecting 1, connected 2, error 3) for a
// report of the service's VPN endpoint: `state` stopped 0, connecting 1,
// running 2, ended by the error `error_code` 3; a stop or a start with an
// error code is an error too.
uint32_t vpn_panel_state(uint32_t state, uint32_t error_code);

// A companion over a new VPN panel; `control` is kept until the companion
// goes, so the panel may use it to its end (a control whose session went
// must then do nothing).
std::unique_ptr<i_vpn_panel_t> make_vpn_companion(
    gui_app_t& app, std::shared_ptr<::session::i_vpn_control_t> control);
// The panel inside a companion made here; null for any other.
ui::panels::vpn_panel_t* vpn_panel_of(i_vpn_panel_t& companion);
// Fills the companions' vpn_panel maker: `control_of` gives the control
// of the page's session from the status the page hands over (null: no
// panel).
void add_vpn_companion(
    session_companions_t& companions, gui_app_t& app,
    std::function<std::shared_ptr<::session::i_vpn_control_t>(const ::session::session_status_t*)>
        control_of);

}  // namespace ui::session
