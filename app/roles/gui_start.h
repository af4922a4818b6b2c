// app/roles/gui_start.h: what a GUI role's start-up gives the widget toolkit that
// the toolkit may not reach itself (ui/ links neither app/ nor ipc/). The
// installation flag is set by main for every role.
#pragma once

#include <functional>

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

// A stop signal (SIGTERM, SIGINT, SIGHUP: Ctrl-C in the terminal that
// started the role, a script's stop) ends a window role as its windows'
// closing would, so that it unregisters and removes its objects; killed by
// the default action it would leave them in /dev/shm. Installed by main
// before the role runs; the signals are then read on the GTK main thread.
void quit_gui_on_stop_signals();
// What a stop signal does from now on (GTK main thread): a role whose
// windows must end their work first (the front end's sessions) sets its
// own; null restores the default, leaving the GTK main loop.
void set_gui_stop_action(std::function<void()> action);

}  // namespace app
