// ui/session/tunnel_companion.h: the TCP tunnel dialog as the session
// page's companion: the page opens it over the peer's stored rules (or the
// rules its session hands it to resolve), hears the answer as a tunnel set,
// and stores an accepted set through the same companion.
#pragma once

#include "ui/session/session_bar.h"

namespace ui {
class gui_app_t;
}

namespace ui::session {

// Fills the companions' tunnel_dialog, load_tunnels and save_tunnels over
// `app`'s configuration (borrowed for as long as the makers are used).
void add_tunnel_dialog_companion(session_companions_t& companions, gui_app_t& app);

}  // namespace ui::session
