// ui/settings/settings_tab.h: the front end's settings tab, the settings
// panel in main-window mode inside a box the main window hosts. Its about
// page links to other tabs through `show_panel`. GUI thread only.
#pragma once

#include <cstdint>

#include "base/threads/callback.h"
#include "ui/settings/settings_panel.h"

namespace settings {

class settings_tab_t final : public ui::box_t {
public:
    // `host` and `wol_group` (may be null) are not owned.
    settings_tab_t(ui::gui_app_t& gui, settings_host_t* host, const settings_paths_t& paths,
                   bool installed, i_wol_group_t* wol_group,
                   const base::callback_t<void(uint32_t)>& show_panel);
    ~settings_tab_t() override;

    settings_panel_t& panel() { return panel_; }

private:
    settings_panel_t panel_;
};

}  // namespace settings
