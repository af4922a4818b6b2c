#include "app/frontend_panels.h"

#include <memory>
#include <string>

#include "ui/images.h"
#include "ui/main/bar_interfaces.h"
#include "ui/panels/foss_panel.h"
#include "ui/panels/recordings_panel.h"
#include "ui/panels/welcome_panel.h"

namespace app {

namespace {

// The settings pages the panels lead to.
constexpr uint32_t security_page = 3;
constexpr uint32_t recording_page = 10;

}  // namespace

void add_feature_panels(ui::main::main_panel_factory_t& panels, ui::gui_app_t& gui,
                        const frontend_panel_links_t& links) {
    const auto window = links.window;
    const auto switch_to = [window](uint32_t kind, uint32_t page) {
        if (ui::main::i_panel_switch_t* w = window ? window() : nullptr)
            w->show_panel(kind, page);
    };
    const auto close = [window](uint32_t kind) {
        if (ui::main::i_panel_switch_t* w = window ? window() : nullptr)
            w->close_panel(kind);
    };

    ui::main::main_panel_factory_t::entry_t welcome;
    welcome.title_key = base::string_t("qx.welcome.title");
    welcome.icon = ui::images::logo;
    const bool installed = links.installed;
    welcome.make = [&gui, switch_to, close, installed]() -> std::unique_ptr<ui::widget_t> {
        ui::panels::welcome_actions_t actions;
        actions.register_alias = [switch_to] { switch_to(ui::main::panel_alias, 0); };
        actions.get_started = [close] { close(ui::main::panel_welcome); };
        actions.set_password = [switch_to] { switch_to(ui::main::panel_settings, security_page); };
        return std::make_unique<ui::panels::welcome_panel_t>(gui, actions, installed);
    };
    panels.add(ui::main::panel_welcome, std::move(welcome));

    auto notices_made = std::make_shared<ui::panels::foss_panel_t*>(nullptr);
    ui::main::main_panel_factory_t::entry_t notices;
    notices.title_key = base::string_t("qx.foss.title");
    notices.icon = ui::images::dialog_info;
    notices.make = [&gui, notices_made]() -> std::unique_ptr<ui::widget_t> {
        auto panel = std::make_unique<ui::panels::foss_panel_t>(gui);
        *notices_made = panel.get();
        return panel;
    };
    notices.shown = [notices_made](uint32_t) {
        if (*notices_made)
            (*notices_made)->on_shown();
    };
    panels.add(ui::main::panel_notices, std::move(notices));

    ui::main::main_panel_factory_t::entry_t recordings;
    recordings.title_key = base::string_t("qx.playback_panel.short_title");
    recordings.icon = ui::images::screen;
    const auto play = links.play;
    const std::string folder = links.recordings_folder.c_str();
    recordings.make = [&gui, switch_to, close, play, folder]() -> std::unique_ptr<ui::widget_t> {
        ui::panels::recordings_actions_t actions;
        actions.play = [play](const std::string& path) {
            if (play)
                play(base::string_t(path.c_str()));
        };
        actions.close = [close] { close(ui::main::panel_recordings); };
        actions.show_settings = [switch_to] {
            switch_to(ui::main::panel_settings, recording_page);
        };
        return std::make_unique<ui::panels::recordings_panel_t>(gui, actions, folder);
    };
    panels.add(ui::main::panel_recordings, std::move(recordings));
}

}  // namespace app
