// app/roles/gui_start.cpp
#include "app/roles/gui_start.h"

#include "app/frontend/uri_launch.h"
#include "ui/gui_app.h"

namespace app {

gui_role_start_t::gui_role_start_t(ui::gui_app_t& gui) {
    gui.set_uri_launcher(ui::gui_app_t::uri_launcher_t(
        [](const base::string_t& uri) { return app::launch_uri(uri); }));
}

gui_role_start_t::~gui_role_start_t() = default;

}  // namespace app
