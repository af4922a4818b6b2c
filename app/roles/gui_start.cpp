// app/roles/gui_start.cpp
#include "app/roles/gui_start.h"

#include <glib-unix.h>
#include <signal.h>

#include <utility>

#include "app/frontend/uri_launch.h"
#include "ui/executor.h"
#include "ui/gui_app.h"

namespace app {

gui_role_start_t::gui_role_start_t(ui::gui_app_t& gui) {
    gui.set_uri_launcher(ui::gui_app_t::uri_launcher_t(
        [](const base::string_t& uri) { return app::launch_uri(uri); }));
}

gui_role_start_t::~gui_role_start_t() = default;

namespace {

// Read and written on the GTK main thread only.
std::function<void()>& gui_stop_action() {
    static std::function<void()> action;
    return action;
}

}  // namespace

void quit_gui_on_stop_signals() {
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        (void)g_unix_signal_add(
            signo,
            +[](gpointer) -> gboolean {
                if (gui_stop_action())
                    gui_stop_action()();
                else
                    ui::gui_quit_main_loop();
                return G_SOURCE_CONTINUE;
            },
            nullptr);
}

void set_gui_stop_action(std::function<void()> action) { gui_stop_action() = std::move(action); }

}  // namespace app
