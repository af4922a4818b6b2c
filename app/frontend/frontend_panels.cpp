#include "app/frontend/frontend_panels.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/launcher.h"
#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/system/version.h"
#include "base/threads/executor.h"
#include "frontend/session/frontend_session.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/main/bar_interfaces.h"
#include "ui/main/main_window.h"
#include "ui/panels/foss_panel.h"
#include "ui/panels/playback_controls.h"
#include "ui/panels/recordings_panel.h"
#include "ui/panels/status_popover.h"
#include "ui/panels/welcome_panel.h"
#include "ui/session/playback_companion.h"
#include "ui/session/session_window.h"
#include "ui/session/tunnel_companion.h"
#include "ui/session/vpn_companion.h"
#include "ui/session/wake_companion.h"
#include "ui/settings/settings_tab.h"
#include "vexnet/conn_attr.h"

namespace app {

namespace {

// The settings pages the panels lead to.
constexpr uint32_t security_page = 3;
constexpr uint32_t recording_page = 10;
// The VPN controls of a session while its guard holds it.
class guarded_vpn_t final : public ::session::i_vpn_control_t {
public:
    explicit guarded_vpn_t(std::shared_ptr<session_guard_t> guard) : guard_(std::move(guard)) {}
    bool vpn_auto_config() override {
        bool on = false;
        (void)guard_->with(
            [&](::session::frontend_session_t& s) { on = s.vpn().vpn_auto_config(); });
        return on;
    }
    void set_vpn_auto_config(bool on) override {
        (void)guard_->with(
            [&](::session::frontend_session_t& s) { s.vpn().set_vpn_auto_config(on); });
    }
    vexnet::ip_address_t vpn_address(::session::vpn_address_t which) override {
        vexnet::ip_address_t address;
        (void)guard_->with(
            [&](::session::frontend_session_t& s) { address = s.vpn().vpn_address(which); });
        return address;
    }
    void set_vpn_address(::session::vpn_address_t which,
                         const vexnet::ip_address_t& address) override {
        (void)guard_->with(
            [&](::session::frontend_session_t& s) { s.vpn().set_vpn_address(which, address); });
    }
    void start_vpn() override {
        (void)guard_->with([](::session::frontend_session_t& s) { s.vpn().start_vpn(); });
    }
    void stop_vpn() override {
        (void)guard_->with([](::session::frontend_session_t& s) { s.vpn().stop_vpn(); });
    }
    void add_feature_listener(::session::i_permission_listener_t* listener) override {
        (void)guard_->with(
            [&](::session::frontend_session_t& s) { s.vpn().add_feature_listener(listener); });
    }
    void remove_feature_listener(::session::i_permission_listener_t* listener) override {
        (void)guard_->with(
            [&](::session::frontend_session_t& s) { s.vpn().remove_feature_listener(listener); });
    }

private:
    std::shared_ptr<session_guard_t> guard_;
};

const base::logger_t& panels_logger() {
    static const base::logger_t log("frontend");
    return log;
}

}  // namespace

void session_guard_t::forget() {
    std::lock_guard lock(mutex_);
    session_ = nullptr;
}

std::shared_ptr<::session::i_vpn_control_t> guarded_vpn_control(
    std::shared_ptr<session_guard_t> guard) {
    if (!guard)
        return nullptr;
    return std::make_shared<guarded_vpn_t>(std::move(guard));
}

::session::session_snapshot_t frontend_session_status_t::snapshot() const {
    ::session::session_snapshot_t out;
    (void)guard_->with(
        [&](::session::frontend_session_t& s) { out.privacy = s.reports().snapshot().privacy; });
    return out;
}

int64_t frontend_session_status_t::duration_us() const {
    int64_t us = 0;
    (void)guard_->with([&](::session::frontend_session_t& s) { us = s.session_age_us(); });
    return us;
}

::session::session_state_t frontend_session_status_t::state() const {
    ::session::session_state_t out = ::session::session_ended;
    (void)guard_->with([&](::session::frontend_session_t& s) {
        const uint32_t now = s.session_state();
        if (now == ::session::frontend_session_t::state_running)
            out = ::session::session_established;
        else if (now == ::session::frontend_session_t::state_connect ||
                 now == ::session::frontend_session_t::state_accept)
            out = ::session::session_connecting;
    });
    return out;
}

::session::peer_info_t frontend_session_status_t::peer() const {
    ::session::peer_info_t out;
    (void)guard_->with([&](::session::frontend_session_t& s) { out = s.peer_info(); });
    return out;
}

uint32_t frontend_session_status_t::route() const {
    uint32_t direct = 0;
    (void)guard_->with([&](::session::frontend_session_t& s) {
        direct = (s.connection_attributes() & vexnet::conn_attr_t::direct) ? 1 : 0;
    });
    return direct;
}

bool frontend_session_status_t::connecting() const {
    return state() == ::session::session_connecting;
}

void add_session_companions(ui::session::session_companions_t& companions, ui::gui_app_t& gui) {
    ui::session::add_playback_companion(companions, gui);
    ui::session::add_tunnel_dialog_companion(companions, gui);
    ui::session::add_wake_dialog_companion(companions, gui);
    ui::session::add_vpn_companion(companions, gui,
                                   [](const ::session::session_status_t* status)
                                       -> std::shared_ptr<::session::i_vpn_control_t> {
                                       const auto* ours =
                                           dynamic_cast<const frontend_session_status_t*>(status);
                                       return ours ? guarded_vpn_control(ours->guard()) : nullptr;
                                   });
}

// The popover's session: the guarded session of the active tab, whose
// answer reaches the popover on the GUI thread.
class frontend_status_popover_t::listener_t final : public ::session::i_status_popover_listener_t {
public:
    void set(std::shared_ptr<session_guard_t> guard) { guard_ = std::move(guard); }
    void request_system_information(::session::i_system_info_receiver_t* receiver) override {
        if (guard_)
            (void)guard_->with(
                [&](::session::frontend_session_t& s) { s.request_system_information(receiver); });
    }
    bool system_information_allowed() override {
        bool allowed = false;
        if (guard_)
            (void)guard_->with([&](::session::frontend_session_t& s) {
                allowed = s.system_information_allowed();
            });
        return allowed;
    }
    uint64_t capabilities() override {
        uint64_t caps = 0;
        if (guard_)
            (void)guard_->with([&](::session::frontend_session_t& s) { caps = s.capabilities(); });
        return caps;
    }

private:
    std::shared_ptr<session_guard_t> guard_;
};

frontend_status_popover_t::frontend_status_popover_t(
    ui::gui_app_t& gui, ui::main::i_bar_delegate_t* inner,
    std::function<ui::main::main_window_t*()> window,
    std::function<std::shared_ptr<session_guard_t>()> active)
    : gui_(gui),
      inner_(inner),
      window_(std::move(window)),
      active_(std::move(active)),
      listener_(std::make_unique<listener_t>()) {}

frontend_status_popover_t::~frontend_status_popover_t() {
    if (popover_)
        popover_->set_listener(nullptr);
}

void frontend_status_popover_t::show_for_active_session(GtkWidget* anchor) {
    if (!popover_) {
        popover_ = new ui::panels::session_status_popover_t(gui_);
        popover_->build();
    }
    std::shared_ptr<session_guard_t> guard = active_ ? active_() : nullptr;
    listener_->set(guard);
    ui::panels::status_identity_t identity;
    std::vector<uint32_t> permissions;
    base::string_t time;
    bool privacy = false;
    bool supported = false;
    const bool live = guard && guard->with([&](::session::frontend_session_t& s) {
        const ::session::peer_info_t peer = s.peer_info();
        identity.client_id = peer.client_id;
        identity.alias = peer.alias;
        // A peer the relay marked as a scam is not who it claims to be.
        identity.verified = s.session_state() == ::session::frontend_session_t::state_running &&
                            (s.connection_attributes() & vexnet::conn_attr_t::scam) == 0;
        for (uint32_t index = 0; index <= 12; ++index)
            permissions.push_back(s.feature_state(index));
        time = ui::panels::playback_time_text(uint64_t(s.session_age_us() / 1000));
        privacy = s.reports().snapshot().privacy;
        supported = ((s.capabilities() >> 13) & 1) != 0;
    });
    popover_->set_listener(live ? listener_.get() : nullptr);
    if (live) {
        popover_->set_identity(identity, permissions);
        popover_->set_remote_time(time);
        popover_->set_privacy(privacy);
    }
    popover_->set_system_info_supported(supported);
    panels_logger().info("status popover shown %s a session", live ? "for" : "without");
    popover_->show_below(anchor);
}

void frontend_status_popover_t::window_built() {
    ui::main::main_window_t* window = window_ ? window_() : nullptr;
    if (window)
        window->bar().name_status_icon();
}

void frontend_status_popover_t::attach_session_to_popover() {
    ui::main::main_window_t* window = window_ ? window_() : nullptr;
    panels_logger().debug("the bar's status icon was clicked");
    if (!window)
        return;
    GtkWidget* icon = widget_gtk(window->bar().entry().image_holder());
    show_for_active_session(icon ? icon : window->bar().entry_field());
}

void frontend_status_popover_t::close_session_popovers() {
    if (popover_)
        popover_->hide();
}

void frontend_status_popover_t::open_session_file_manager() {
    // The session bar's folder button: the active page shows its files.
    ui::main::main_window_t* window = window_ ? window_() : nullptr;
    if (ui::session::session_window_t* page = window ? window->active_session() : nullptr)
        page->show_file_manager(nullptr);
    else if (inner_)
        inner_->open_session_file_manager();
}
void frontend_status_popover_t::add_address_book_entry() {
    if (inner_)
        inner_->add_address_book_entry();
}
void frontend_status_popover_t::set_address_book_filter(const base::string_t& text) {
    if (inner_)
        inner_->set_address_book_filter(text);
}
void frontend_status_popover_t::first_page() {
    if (inner_)
        inner_->first_page();
}
void frontend_status_popover_t::previous_page() {
    if (inner_)
        inner_->previous_page();
}
void frontend_status_popover_t::next_page() {
    if (inner_)
        inner_->next_page();
}
void frontend_status_popover_t::last_page() {
    if (inner_)
        inner_->last_page();
}

bool show_welcome_after_update(base::config_store_t& config, ui::main::i_panel_switch_t& window,
                               const base::string_t& version) {
    const base::string_t key(welcome_version_key);
    base::string_t shown;
    (void)config.get_from(base::config_store_t::all_layers, key, shown, nullptr, nullptr);
    if (shown == version)
        return false;
    const bool update = !shown.empty();
    if (update)
        window.show_panel(ui::main::panel_welcome, 0);
    // Unrecorded, the tab comes back at the next start: logged, not fatal.
    if (!config.set_text(7, key, version))
        panels_logger().warning("the welcome's version could not be recorded");
    return update;
}

base::string_t welcome_version_text() {
    const base::version_t& v = base::program_version();
    char text[48];
    snprintf(text, sizeof text, "%u.%u.%u", unsigned(v.major), unsigned(v.minor),
             unsigned(v.patch));
    return base::string_t(text);
}

std::function<void(const base::string_t& path)> launcher_player(process_launcher_t* launcher,
                                                                base::executor_t& ctrl,
                                                                const void* owner) {
    return [launcher, &ctrl, owner](const base::string_t& path) {
        if (!launcher)
            return;
        if (!ctrl.post([launcher, path] { (void)launcher->start_play(path); }, owner))
            panels_logger().warning("the player of %s was not started", path.c_str());
    };
}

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

    auto settings_made = std::make_shared<settings::settings_tab_t*>(nullptr);
    ui::main::main_panel_factory_t::entry_t settings_tab;
    settings_tab.title_key = base::string_t("qx.cfg.title");
    settings_tab.icon = ui::images::dialog_info;
    settings_tab.make = [&gui, links, switch_to, settings_made]() -> std::unique_ptr<ui::widget_t> {
        auto tab = std::make_unique<settings::settings_tab_t>(
            gui, links.settings_host, links.settings_paths, links.installed, links.wol_group,
            [switch_to](uint32_t kind) { switch_to(kind, 0); });
        *settings_made = tab.get();
        return tab;
    };
    settings_tab.shown = [settings_made](uint32_t page) {
        settings::settings_tab_t* tab = *settings_made;
        if (!tab)
            return;
        // 0 keeps the page the user left.
        if (page != 0 && !tab->panel().select_page(page))
            panels_logger().info("no settings page %u", page);
        tab->panel().on_show();
    };
    panels.add(ui::main::panel_settings, std::move(settings_tab));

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
