#include "ui/settings/settings_tab.h"

#include <gtk/gtk.h>

namespace settings {

settings_tab_t::settings_tab_t(ui::gui_app_t& gui, settings_host_t* host,
                               const settings_paths_t& paths, bool installed,
                               i_wol_group_t* wol_group,
                               const base::callback_t<void(uint32_t)>& show_panel)
    : panel_(gui, host, nullptr, nullptr) {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    panel_.set_paths(paths);
    panel_.set_installed(installed);
    panel_.set_show_panel(show_panel);
    if (wol_group)
        panel_.set_wol_group(wol_group);
    panel_.build(GTK_BOX(ui::widget_gtk(*this)));
}

settings_tab_t::~settings_tab_t() = default;

}  // namespace settings
