// app/gui_start.h: what a GUI role's start-up gives the widget toolkit that
// the toolkit may not reach itself (ui/ links neither app/ nor ipc/). The
// installation flag is set by main for every role.
#pragma once

namespace ui {
class gui_app_t;
}

namespace app {

// Before any window exists, on the GUI thread: the toolkit's web links
// open through app::launch_uri (http, https, file and mailto only).
void gui_role_start(ui::gui_app_t& gui);

}  // namespace app
