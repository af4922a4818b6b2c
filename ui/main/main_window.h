// ui/main/main_window.h: the front end's one top-level window: the tab
// strip (logo, tabs, main bar) over the current page. Its pages are the
// New Session page, the panels of main_panel_factory_t and one session tab
// showing the active session's page. It hosts the session pages the
// viewer's session controllers ask for (a second session goes to a new
// front-end process), forwards the bar's session commands to the active
// session (each with its default when there is none), and carries full
// screen, the overlay strip, two dialogs and the close and quit handling.
//
// Threads: the session controller's calls (frontend_main_window_t) and the
// forwarders come from any thread; everything that touches GTK runs on
// the GTK main thread (waited for where a result is returned).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "frontend/session/frontend_app.h"
#include "ui/executor.h"
#include "ui/main/bar_interfaces.h"
#include "ui/main/main_bar.h"
#include "ui/main/main_panel_factory.h"
#include "ui/notebook.h"
#include "ui/session/session_window.h"

namespace ui {
class gui_app_t;
class inapp_message_t;
class message_popup_t;
class message_source_t;
}  // namespace ui

namespace ui::main {

// The command line's start-up flags.
struct main_window_flags_t {
    bool for_settings = false;
    bool for_playback_browser = false;
    bool with_recording = false;
};

// What one session offers the bar through the main window: its controls
// (the forwarding target) and the address it was connected with.
struct session_controls_t {
    std::unique_ptr<i_active_session_t> controls;
    base::string_t address;
    // The session's status as its page shows it (tab, bar mode, time);
    // null leaves the page without one.
    std::shared_ptr<::session::session_status_t> status;
};

// What the main window reaches; every pointer is borrowed and may be null
// (its calls are then skipped).
struct main_window_parts_t {
    i_frontend_t* frontend = nullptr;
    roster_source_t* roster = nullptr;
    // The bar's address-book header reaches the address-book panel here.
    i_bar_delegate_t* bar_delegate = nullptr;
    const main_panel_factory_t* panels = nullptr;
    const ui::session::session_companions_t* companions = nullptr;
    // Arriving in-app messages of the pop-up channels show over the pages
    // (with "qx.features.motd" on); null: no pop-ups.
    message_source_t* messages = nullptr;
    // The controls of a new session's controller; empty controls leave
    // every forwarder at its default for that session.
    std::function<session_controls_t(::session::i_session_controller_t&)> session_controls;
    // The user closed the window: the application shuts the front end
    // down and ends with quit(true).
    std::function<void()> window_closed;
    // Settings and recordings in their own process when this window does
    // not host them; false when the process could not start.
    std::function<bool(uint32_t page)> start_settings;
    std::function<bool()> start_playback_browser;
};

class main_window_t final : public i_active_session_t,
                            public i_panel_switch_t,
                            public i_popup_observer_t,
                            public ::session::frontend_main_window_t,
                            public ::session::session_listener_t,
                            public ui::session::i_main_window_chrome_t,
                            public ui::session::i_main_window_state_t,
                            private notebook_listener_t {
public:
    // GTK main thread; `app` and the parts outlive the window.
    main_window_t(gui_app_t& app, const main_window_parts_t& parts);
    ~main_window_t() override;
    main_window_t(const main_window_t&) = delete;
    main_window_t& operator=(const main_window_t&) = delete;

    // The New Session tab's content (borrowed; outlives the window). Set
    // before build; without it the tab shows an empty page.
    void set_new_session_page(widget_t& page) { new_session_page_ = &page; }
    // Creates the window and everything in it. Once.
    void build(const main_window_flags_t& flags);

    // Window. Any thread (posted off the GUI thread).
    void present();
    void hide();
    // `destroy`: the application ends: removes the window's content and
    // destroys it; a later close destroys at once.
    void quit(bool destroy);
    GtkWidget* window() const { return window_; }
    main_bar_t& bar() { return *bar_; }
    notebook_t& tabs() { return *tabs_; }

    // Panels. Off the GUI thread show_panel and close_panel wait.
    void show_panel(uint32_t kind, uint32_t page) override;
    void close_panel(uint32_t kind) override;
    bool has_session_tab() const override;
    bool is_session_tab_current() const;
    // The kind of the current tab; false when there is none.
    bool current_panel_kind(int32_t& kind) const;

    // Sessions. GUI thread (the frontend_main_window_t calls carry
    // themselves there).
    std::shared_ptr<ui::session::session_window_t> make_session_window(
        ::session::i_session_controller_t& controller);
    void add_session_tab(ui::session::session_window_t& window, int32_t mode,
                         const base::string_t& title);
    void release_session(ui::session::session_window_t* window);
    ui::session::session_window_t* active_session() const { return active_; }
    bool is_active_session(const void* window) const {
        return window != nullptr && window == active_;
    }
    // The page made for `controller`, or null. Any thread.
    ui::session::session_window_t* page_of(
        const ::session::i_session_controller_t& controller) const;
    // Asks the active session's page to close (it may ask for a comment).
    void request_session_close();
    void select_session_view(int32_t view);

    // Full screen and the tab strip.
    void toggle_fullscreen_now(bool force);
    void force_fullscreen(bool on);
    void release_tab_strip();
    bool strip_visible() const;
    // The pointer moved in full screen (window coordinates): the strip
    // shows at the top edge and hides again below it.
    void on_pointer_moved(double y);

    // The overlay strip below the tabs; the window owns it.
    void set_overlay(std::unique_ptr<widget_t> overlay);
    void remove_overlay();
    bool has_overlay() const { return overlay_ != nullptr; }

    // Dialogs: the invalid address warning and an in-app message; both
    // modal on the window, gone on any answer. `on_action` hears the
    // message's action button (may be empty).
    void show_invalid_address();
    void show_in_app_message(const base::string_t& title, const base::string_t& text,
                             const std::function<void()>& on_action);
    bool dialog_shown() const { return dialog_ != nullptr; }
    GtkWidget* dialog() const { return dialog_; }
    void close_dialog();

    // The relay state ("qx.vexnet.relay.state": 0 offline, 1 connecting,
    // 2 online) on the bar's status image.
    void update_connection_status();

    // Key strokes of the menus: press, then release (flag 8).
    void send_key_stroke(uint16_t code);

    // i_active_session_t: forwarded to the active session's controls while
    // its page has a delegate; the defaults otherwise.
    bool has_active_session() const override;
    void adapt_resolution() override;
    bool adaptive_quality() const override;
    bool adaptive_quality_available() const override;
    void set_adaptive_quality(bool on) override;
    service::feature_state_t audio_state() const override;
    void set_audio(bool on) override;
    service::feature_state_t block_input_state() const override;
    void set_block_input(bool on) override;
    service::feature_state_t clipboard_state() const override;
    service::feature_state_t clipboard_files_state() const override;
    bool clipboard_split() const override;
    void set_clipboard(bool on) override;
    void set_clipboard_files(bool on) override;
    service::feature_state_t input_state() const override;
    void set_input(bool on) override;
    service::feature_state_t lock_desk_state() const override;
    void set_lock_desk(bool on) override;
    service::feature_state_t privacy_state() const override;
    void set_privacy(bool on) override;
    service::feature_state_t sas_state() const override;
    service::feature_state_t restart_state() const override;
    service::feature_state_t tcp_tunnel_state() const override;
    bool follow_remote_cursor() const override;
    bool follow_remote_focus() const override;
    bool follow_remote_focus_available() const override;
    void set_follow_remote_cursor(bool on) override;
    void set_follow_remote_focus(bool on) override;
    uint32_t remote_cursor_mode() const override;
    void set_remote_cursor_mode(uint32_t mode) override;
    uint32_t keyboard_mode() const override;
    void set_keyboard_mode(uint32_t mode) override;
    bool lossless() const override;
    bool lossless_available() const override;
    void set_lossless(bool on) override;
    bool night_mode() const override;
    void set_night_mode(bool on) override;
    uint32_t quality_preset() const override;
    void set_quality_preset(uint32_t preset) override;
    bool transmit_hotkeys() const override;
    void set_transmit_hotkeys(bool on) override;
    uint32_t view_mode() const override;
    void set_view_mode(uint32_t mode) override;
    uint32_t peer_os_kind() const override;
    bool is_playback() const override;
    bool remote_restart_available() const override;
    bool request_elevation_available() const override;
    bool switch_sides_available() const override;
    bool tcp_tunnel_available() const override;
    bool screenshot_available() const override;
    bool vpn_available() const override;
    void send_ctrl_alt_del() override;
    void send_key(uint32_t code, bool pressed) override;
    void take_screenshot() override;
    void open_vpn() override;
    void request_elevation() override;
    void switch_sides() override;
    void remote_restart() override;
    void open_tcp_tunnel() override;
    bool has_unread_chat() const override;
    // The chat popup belongs to the active session's page, not its
    // controller: shown there, nothing without a session.
    void show_chat(int32_t x, int32_t y) override;
    void show_whiteboard() override;
    void hide_whiteboard() override;
    bool recording_supported() const override;
    bool is_recording() const override;
    void toggle_recording() override;
    void quit() override;
    void set_password() override;
    void show_about() override;
    void show_address_book() override;
    void show_session_recordings() override;
    void show_settings_page(uint32_t page) override;
    void toggle_fullscreen(bool force) override;
    // Whether the bar's audio switch reached a session.
    bool set_audio_playback(bool on);

    // i_popup_observer_t: a bar menu is open over the session's page.
    void popup_shown() override;
    void popup_hidden() override;
    // The active page lets go of the keyboard, and takes it again.
    void suspend_session_input();
    void resume_session_input();

    // session::frontend_main_window_t. Any thread.
    std::shared_ptr<::session::i_session_window_t> create_session_window(
        ::session::i_session_controller_t& controller) override;
    void add_page(::session::i_session_window_t& window, int32_t code,
                  const base::string_t& title) override;
    ::session::session_listener_t* session_listener(
        ::session::i_session_controller_t& controller) override;
    void remove_session_window(::session::i_session_window_t& window) override;
    void show_panel(int32_t panel, ::session::i_session_controller_t& controller) override;
    void select_panel_entry(int32_t entry) override;
    bool key_focus(int32_t& kind, int32_t& value) override;

    // session::session_listener_t: the privacy report shows on the bar;
    // the others are logged.
    void set_session(::session::i_session_controller_t* controller) override;
    void on_privacy_state(bool on) override;
    void on_desktop_state(bool on) override;
    void on_pause_state(bool on) override;
    // The session's state changed: its page (tab, bar mode) follows; null
    // (a session that closed) tells each page whose session has ended.
    void refresh(::session::i_session_controller_t* controller) override;
    // Once a second while a session runs: its page's session time.
    void tick(::session::i_session_controller_t& controller) override;

    // i_main_window_chrome_t and i_main_window_state_t for the pages.
    void pointer_away() override;
    void pointer_at_edge() override;
    void set_fullscreen(bool on) override;
    void show_message(const base::string_t& message, uint32_t action) override;
    GdkWindow* gdk_window() override;
    bool is_active_window(GdkWindow* window) override;
    void set_urgency_hint() override;
    bool is_fullscreen() override { return fullscreen_; }
    void update_feature_buttons() override;

    // In-app messages of these channels pop up over the window: the dialog
    // message (102) centred over the page, the other at the bottom right.
    static constexpr uint32_t message_popup_channels[] = {102, 103};
    // The pop-up shown for `channel`, or null. GUI thread.
    message_popup_t* message_popup(uint32_t channel) const;

    // For tests: the start-up flags and what the window decided.
    const main_window_flags_t& flags() const { return flags_; }
    bool connect_feature() const { return connect_feature_; }
    bool quit_requested() const { return quit_requested_; }
    bool closing() const { return closing_; }

    // The window's signal handlers (public for the C thunks).
    bool on_delete();
    void on_focus_in();
    void on_focus_out();
    void on_window_state(uint32_t new_state);
    // A button release at (x, y) of `source`: true when it was on the logo
    // (which then handles it).
    bool on_button_release(GtkWidget* source, uint32_t button, int x, int y);

private:
    struct hosted_t {
        std::shared_ptr<ui::session::session_window_t> window;
        std::shared_ptr<i_active_session_t> controls;
        base::string_t address;
        std::shared_ptr<::session::session_status_t> status;
        ::session::i_session_controller_t* controller = nullptr;
    };
    class page_source_t;
    class message_listener_t;

    bool is_gui_thread() const;
    // Runs `job` on the GUI thread, waiting for it off that thread.
    void on_gui(const std::function<void()>& job);
    // The active session's controls while its page has a delegate.
    std::shared_ptr<i_active_session_t> controls() const;
    bool flag_setting(const char* key, bool fallback) const;
    void show_panel_now(uint32_t kind, uint32_t page);
    void post_panel(uint32_t kind);
    void add_connect_tab();
    void add_panel_tab(uint32_t kind);
    void enter_fullscreen();
    void leave_fullscreen();
    void hide_strip();
    void show_strip();
    hosted_t* hosted_for(const void* window);
    void present_dialog(GtkWidget* dialog);
    void listen_for_messages();
    // GUI thread: shows `message` in its channel's pop-up (a new one, or
    // a fresh tile in the one already shown).
    void show_message_popup(const inapp_message_t& message);
    // GUI thread: takes the channel's pop-up away; with `only` set, only
    // when that is still the pop-up shown.
    void remove_message_popup(uint32_t channel, const message_popup_t* only);

    // notebook_listener_t
    void current_changed() override;
    void close_requested() override;
    void last_page_closed(int32_t page_id) override;

    base::logger_t logger_{"main_window"};
    gui_app_t& app_;
    main_window_parts_t parts_;
    ui_dispatcher_t dispatcher_;
    main_window_flags_t flags_;
    bool connect_feature_ = false;
    bool built_ = false;

    GtkWidget* window_ = nullptr;
    GtkWidget* root_box_ = nullptr;
    // Holds the tabs; the message pop-ups lie over them.
    GtkWidget* content_overlay_ = nullptr;
    std::unique_ptr<main_bar_t> bar_;
    std::unique_ptr<notebook_t> tabs_;
    std::unique_ptr<page_source_t> connect_source_;
    std::unique_ptr<widget_t> placeholder_;
    widget_t* new_session_page_ = nullptr;
    std::map<uint32_t, std::unique_ptr<page_source_t>> panel_sources_;
    std::map<uint32_t, std::unique_ptr<widget_t>> panel_widgets_;
    std::unique_ptr<page_source_t> session_source_;
    std::unique_ptr<widget_t> overlay_;
    GtkWidget* dialog_ = nullptr;
    std::function<void()> message_action_;
    std::unique_ptr<message_listener_t> message_listener_;
    bool messages_listened_ = false;
    std::map<uint32_t, std::unique_ptr<message_popup_t>> message_popups_;

    // Pages of this process's sessions; guarded by hosted_mutex_ (the
    // controller's threads look them up).
    mutable std::mutex hosted_mutex_;
    std::vector<hosted_t> hosted_;
    // The session tab's page: set and cleared on the GUI thread, read by
    // the forwarders on any thread.
    std::atomic<ui::session::session_window_t*> active_{nullptr};
    std::atomic<int32_t> active_mode_{0};

    std::atomic<bool> fullscreen_{false};
    bool strip_hide_pending_ = false;
    bool quit_requested_ = false;
    bool closing_ = false;
    bool show_deferred_ = false;
};

}  // namespace ui::main
