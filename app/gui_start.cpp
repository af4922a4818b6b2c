// app/gui_start.cpp
#include "app/gui_start.h"

#include "app/uri_launch.h"
#include "ui/gui_app.h"

namespace app {

void gui_role_start(ui::gui_app_t& gui) {
    gui.set_uri_launcher(ui::gui_app_t::uri_launcher_t(
        [](const base::string_t& uri) { return app::launch_uri(uri); }));
}

}  // namespace app
