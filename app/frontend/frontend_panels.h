// app/frontend/frontend_panels.h: the feature panels of the front end's main window
// and session pages: the tabs welcome (kind 3), settings (kind 5, where
// the window hosts them), open-source notices (kind 6) and recordings
// (kind 9); the status popover under the bar's session
// icon; the session page's companions (playback controls, tunnel dialog,
// VPN panel). GTK main thread, except where noted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "frontend/session/session_status.h"
#include "frontend/session/system_info_seam.h"
#include "frontend/session/vpn_control.h"
#include "ui/main/bar_interfaces.h"
#include "ui/main/main_panel_factory.h"
#include "ui/session/session_bar.h"
#include "ui/settings/settings_panel.h"

namespace base {
class config_store_t;
class executor_t;
}  // namespace base

namespace session {
class frontend_session_t;
}

namespace ui {
class gui_app_t;
}

namespace ui::main {
class main_window_t;
}

namespace ui::panels {
class session_status_popover_t;
}

namespace settings {
class settings_host_t;
class i_wol_group_t;
}  // namespace settings

namespace app {

class process_launcher_t;

struct frontend_panel_links_t {
    // The main window, reached when a panel's button is pressed.
    std::function<ui::main::i_panel_switch_t*()> window;
    // Starts the player of a recording file.
    std::function<void(const base::string_t& path)> play;
    base::string_t recordings_folder;  // the user's default recordings folder
    bool installed = false;            // the installed copy, not a portable one
    // The settings tab (kind 5), where the main window hosts the settings:
    // its host (locking and unlocking, may be null), the clients allowed to
    // wake this machine (may be null) and this user's files. Borrowed; they
    // outlive the panels.
    settings::settings_host_t* settings_host = nullptr;
    settings::i_wol_group_t* wol_group = nullptr;
    settings::settings_paths_t settings_paths;
};

void add_feature_panels(ui::main::main_panel_factory_t& panels, ui::gui_app_t& gui,
                        const frontend_panel_links_t& links);

// The recordings' player: `quenlix --play <path>` through `launcher`, on
// `ctrl` (the launcher belongs to the control thread), posted for `owner`
// (whose end cancels what is still queued). Nothing without a launcher.
std::function<void(const base::string_t& path)> launcher_player(process_launcher_t* launcher,
                                                                base::executor_t& ctrl,
                                                                const void* owner);

// The key holding the version ("major.minor.patch") the welcome tab was
// last shown for, in the user's layer.
inline constexpr const char* welcome_version_key = "qx.ui.install.new_update";
// At the window's start: a version other than the recorded one is an
// update, so the welcome tab is shown once and `version` recorded. A first
// start (nothing recorded) only records it: a new user starts on the
// connect page, where the what's-new tile leads to the welcome. True when
// the tab was shown.
bool show_welcome_after_update(base::config_store_t& config, ui::main::i_panel_switch_t& window,
                               const base::string_t& version);
// This program's version as the welcome's record holds it.
base::string_t welcome_version_text();

// A viewer session as the window's panels reach it, until the front end
// lets the session go. Any thread.
class session_guard_t {
public:
    explicit session_guard_t(::session::frontend_session_t& session) : session_(&session) {}
    session_guard_t(const session_guard_t&) = delete;
    session_guard_t& operator=(const session_guard_t&) = delete;

    // Runs `f` with the session while it is there; false once it went.
    template <typename F>
    bool with(F&& f) {
        std::lock_guard lock(mutex_);
        if (!session_)
            return false;
        f(*session_);
        return true;
    }
    // Before the session goes; waits for a running `with`.
    void forget();

private:
    std::mutex mutex_;
    ::session::frontend_session_t* session_;
};

// The VPN controls of a guarded session; nothing once it went.
std::shared_ptr<::session::i_vpn_control_t> guarded_vpn_control(
    std::shared_ptr<session_guard_t> guard);

// The status a session's page hands its companion makers: the session as
// it is now, and its guard.
class frontend_session_status_t final : public ::session::session_status_t {
public:
    explicit frontend_session_status_t(std::shared_ptr<session_guard_t> guard)
        : guard_(std::move(guard)) {}
    ::session::session_snapshot_t snapshot() const override;
    int64_t duration_us() const override;
    ::session::session_state_t state() const override;
    ::session::peer_info_t peer() const override;
    uint32_t route() const override;
    bool connecting() const override;
    const std::shared_ptr<session_guard_t>& guard() const { return guard_; }

private:
    std::shared_ptr<session_guard_t> guard_;
};

// The page companions of this program: playback controls, the tunnel
// dialog with the stored rules, the wake-up dialog, and the VPN panel of
// the session whose status (a frontend_session_status_t) the page hands
// over.
void add_session_companions(ui::session::session_companions_t& companions, ui::gui_app_t& gui);

// The main bar's status popover: the bar's click on its session icon
// fills it from the active session and shows it under the address entry;
// the bar's other header calls go on to `inner`. GTK main thread.
class frontend_status_popover_t final : public ui::main::i_bar_delegate_t {
public:
    // `inner` borrowed (may be null); `window` gives the main window (may
    // give null) and `active` the guard of the session in the active tab
    // (null without one).
    frontend_status_popover_t(ui::gui_app_t& gui, ui::main::i_bar_delegate_t* inner,
                              std::function<ui::main::main_window_t*()> window,
                              std::function<std::shared_ptr<session_guard_t>()> active);
    ~frontend_status_popover_t() override;
    frontend_status_popover_t(const frontend_status_popover_t&) = delete;
    frontend_status_popover_t& operator=(const frontend_status_popover_t&) = delete;

    // The window is built: its status icon gets its name
    // ("session_status_icon") in the widget map tests aim with.
    void window_built();
    // Fills the popover from the active session (or none) and shows it
    // below `anchor`.
    void show_for_active_session(GtkWidget* anchor);
    // Null before the first show.
    ui::panels::session_status_popover_t* popover() { return popover_.get(); }

    // ui::main::i_bar_delegate_t
    void attach_session_to_popover() override;
    void close_session_popovers() override;
    void open_session_file_manager() override;
    void add_address_book_entry() override;
    void set_address_book_filter(const base::string_t& text) override;
    void first_page() override;
    void previous_page() override;
    void next_page() override;
    void last_page() override;

private:
    class listener_t;

    ui::gui_app_t& gui_;
    ui::main::i_bar_delegate_t* inner_;
    std::function<ui::main::main_window_t*()> window_;
    std::function<std::shared_ptr<session_guard_t>()> active_;
    std::unique_ptr<listener_t> listener_;
    base::ref_ptr_t<ui::panels::session_status_popover_t> popover_;  // built at the first show
};

}  // namespace app
