// app/frontend_panels.h: the feature panels the front end's main window
// shows as tabs: welcome (kind 3), open-source notices (kind 6) and the
// recordings browser (kind 9). GTK main thread.
#pragma once

#include <functional>

#include "base/text/string.h"
#include "ui/main/main_panel_factory.h"

namespace ui {
class gui_app_t;
}

namespace ui::main {
class i_panel_switch_t;
}

namespace app {

struct frontend_panel_links_t {
    // The main window, reached when a panel's button is pressed.
    std::function<ui::main::i_panel_switch_t*()> window;
    // Starts the player of a recording file.
    std::function<void(const base::string_t& path)> play;
    base::string_t recordings_folder;  // the user's default recordings folder
    bool installed = false;            // the installed copy, not a portable one
};

void add_feature_panels(ui::main::main_panel_factory_t& panels, ui::gui_app_t& gui,
                        const frontend_panel_links_t& links);

}  // namespace app
