// app/roles/gui_start.h: what a GUI role's start-up gives the widget toolkit that
// the toolkit may not reach itself (ui/ links neither app/ nor ipc/). The
// installation flag is set by main for every role.
#pragma once

#include "ui/glib_log.h"

namespace ui {
class gui_app_t;
}

namespace app {

// Held by a GUI role from before its first window until its GTK main loop
// has ended: the toolkit's web links open through app::launch_uri (http,
// https, file and mailto only), and GLib and GTK messages go to the trace
// log while it lives.
class gui_role_start_t {
public:
    explicit gui_role_start_t(ui::gui_app_t& gui);
    gui_role_start_t(const gui_role_start_t&) = delete;
    gui_role_start_t& operator=(const gui_role_start_t&) = delete;
    ~gui_role_start_t();

private:
    ui::glib_log_routing_t glib_log_;
};

}  // namespace app
