// ui/session/session_window.h: the page of one outgoing session: the
// remote view inside a dimmable overlay, the monitor tabs, the pointer
// and key handlers that feed the session's input, the keyboard grab while
// keys are held and the panel (dialog) shown over the display. The
// session controller drives it through session::i_session_window_t from
// any thread; widget work runs on the GTK main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/log/log.h"
#include "frontend/session/session_status.h"
#include "frontend/session/session_view.h"
#include "frontend/session/session_window.h"
#include "input/viewer_input.h"
#include "ui/dialog_panel.h"
#include "ui/executor.h"
#include "ui/session/remote_view.h"
#include "ui/session/session_bar.h"
#include "ui/session/view_keyboard.h"

typedef struct _GdkWindow GdkWindow;

namespace ui {
class gui_app_t;
class message_dialog_t;
struct message_dialog_args_t;
}  // namespace ui

namespace ui::session {

// The main window's frame around the page (full-screen bar, full screen).
// Null in the page: no main window, the calls are skipped.
class i_main_window_chrome_t {
public:
    virtual ~i_main_window_chrome_t();
    virtual void pointer_away() = 0;
    virtual void pointer_at_edge() = 0;
    virtual void set_fullscreen(bool on) = 0;
    // An in-app message the session wants shown by the main window itself.
    virtual void show_message(const base::string_t& message, uint32_t action) = 0;
};

// What the page reads of the main window.
class i_main_window_state_t {
public:
    virtual ~i_main_window_state_t();
    // The window the keyboard grab is taken for.
    virtual GdkWindow* gdk_window() = 0;
    // Whether `window` is the one the desktop has active.
    virtual bool is_active_window(GdkWindow* window) = 0;
    // Asks the desktop to draw the user's attention to the main window.
    virtual void set_urgency_hint() = 0;
    virtual bool is_fullscreen() = 0;
    // The bar's tool buttons follow the session's state and features.
    virtual void update_feature_buttons() = 0;
};

// A page a host window shows in its notebook. GTK main thread.
class i_embedded_page_t {
public:
    virtual ~i_embedded_page_t();
    // Packs the page into `host_box` (a GtkBox of the host), building it
    // with `title` first when it is not built yet.
    virtual void attach(GtkWidget* host_box, const base::string_t& title) = 0;
    // 10: a session page.
    virtual int32_t page_kind() const = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
};

// One view of the session with its tab button: a monitor, the file
// manager (-2) or the VPN panel (-5).
struct session_tab_t {
    int32_t view = 0;
    GtkWidget* button = nullptr;  // a reference of the page's own
};

struct session_window_parts_t {
    ::session::i_session_controller_t* controller = nullptr;  // required
    i_main_window_chrome_t* chrome = nullptr;
    i_main_window_state_t* state = nullptr;
    // Null: the tabs sit on the page's own strip and the bar's calls are
    // skipped.
    i_session_bar_t* bar = nullptr;
    const session_companions_t* companions = nullptr;
};

struct dialog_plan_t;

class session_window_t final : public ::session::i_session_window_t,
                               public ::session::session_host_t,
                               public ::session::i_permission_listener_t,
                               public ::session::i_session_status_listener_t,
                               public input::i_point_mapper_t,
                               public i_embedded_page_t,
                               public i_whiteboard_toolbar_listener_t,
                               public i_tcp_tunnel_dialog_listener_t,
                               public panel_host_t {
public:
    // How long the view may lose the keyboard before held keys are
    // released and the session is told.
    static constexpr uint32_t focus_grace_ms = 2000;

    // GTK main thread. `app` and the parts' objects are borrowed and
    // outlive the page.
    session_window_t(gui_app_t& app, const session_window_parts_t& parts);
    // GTK main thread. Detaches the page's dispatchers first: closures
    // from other threads and a decode worker waiting in with_renderer are
    // let go.
    ~session_window_t() override;

    // The page's widgets; pack `widget()` into the host. GTK main thread.
    void build_display_area(const base::string_t& title);
    GtkWidget* widget() const { return overlay_; }
    remote_view_t& remote_view() { return view_; }
    GtkWidget* drawing_area() const { return area_; }
    // The monitor tab of `index`, or null.
    GtkWidget* tab_button(int32_t index) const;
    bool keyboard_grabbed() const { return grabbed_; }
    bool focus_timer_pending() const { return focus_timer_ != 0; }
    // The layout the page's keys are typed with, when it changed since the
    // last answer (view_keyboard_t::layout_changed): what the application
    // answers its session controller's local_layout_changed with. GTK main
    // thread, as the keys.
    bool local_layout_changed(uint32_t& id) {
        std::lock_guard lock(input_mutex_);
        return keyboard_.layout_changed(id);
    }
    // Page activity: the remote screen is drawn only while the page is
    // active, a monitor is shown and no panel covers it. The main window's
    // focus and an open menu leave it drawing: the view stays on screen
    // while another window or a menu holds the keyboard.
    void set_window_focused(bool) {}
    void set_active(bool on);
    // A menu or popup of the main window is open over the page: the page
    // lets go of the keyboard and takes no grab until input resumes.
    void set_input_suspended(bool on);
    bool input_suspended() const { return input_suspended_.load(); }
    void set_menu_open(bool open) { set_input_suspended(open); }
    // The user closes the page: a shown panel closes at once; otherwise
    // held keys go up and, with comments on and a session id, the page
    // stays for the comment.
    void close_request(bool comments_enabled);
    // The session reconnects: the page lets go of its view and its tab
    // goes to the session made in its place. Any thread.
    void release_view() override;
    bool reconnecting() const { return reconnecting_.load(); }

    // session::i_session_window_t
    void dismiss_dialog() override;
    bool has_dialog() override;
    void dismiss_dialog_unless(const std::vector<int32_t>& kinds,
                               const std::vector<uint32_t>& failures) override;
    void set_delegate(::session::i_session_window_delegate_t* delegate) override;
    ::session::i_session_window_delegate_t* delegate() override;
    void show_state_dialog(int32_t kind, result_t result) override;
    void show_failure_dialog(uint32_t kind, uint32_t value) override;
    void show_password_dialog(bool remember, uint32_t flags) override;
    void show_password_refused_dialog(bool remember, uint32_t flags) override;
    void show_two_factor_dialog() override;
    void show_elevation_dialog() override;
    void show_switch_sides_dialog() override;
    void show_restart_dialog() override;
    void show_terminal_dialog() override;
    void show_message(const base::string_t& message, uint32_t type, uint32_t action,
                      bool in_main_window) override;
    // The in-app message type shown over the display darkened (the display
    // stays visible, insensitive) instead of greyed out.
    static constexpr uint32_t dim_dark_message_type = 101;
    void set_frame_view(const std::shared_ptr<codec::display_surface_t>& view) override;
    void set_session_id(uint64_t id) override { session_id_ = id; }
    uint64_t session_id() override { return session_id_; }
    void dismiss_dialog_and_close() override;
    void switch_view(int32_t view) override;
    void show_file_manager(const ::session::session_status_t* status) override;
    void show_vpn_panel(const ::session::session_status_t* status) override;
    int32_t view() override { return view_id_; }
    uint32_t view_option() override { return view_option_; }
    void set_view_option(uint32_t value) override { view_option_ = value; }
    void set_fullscreen(bool on) override;
    void show() override;
    void release_panels() override;
    void set_keyboard_grab_allowed(bool allowed) override;
    void show_tcp_tunnel_dialog(const ::session::tcp_tunnel_set_t& rules) override;
    void show_playback_controls(::session::i_playback_listener_t* listener) override;
    void playback_control(uint32_t kind, uint64_t value) override;
    void set_tab_alternate(bool on) override;
    bool tab_alternate() const { return tab_alternate_; }
    bool main_window_fullscreen() override;
    void vpn_state(uint32_t state, uint32_t type, const base::string_t& detail) override;
    void vpn_traffic(uint64_t sent, uint64_t received) override;
    void vpn_addresses(const base::string_t& local, const base::string_t& peer) override;

    // i_tcp_tunnel_dialog_listener_t: answer 1 stores the rules; the session
    // gets them in any case and the dialog goes.
    void finished(uint32_t answer, const ::session::tcp_tunnel_set_t& rules) override;

    // session::session_host_t
    bool current_monitor(int32_t& out) override;
    void show_monitor(int32_t index) override;
    void remove_monitor_tabs() override;
    void add_monitor_tab(int32_t index, bool primary) override;
    bool is_presented() override;

    // session::i_permission_listener_t: index 0 (input) sets whether the
    // remote pointer option is on; index 8 off closes the whiteboard.
    void permission_changed(uint32_t index, uint32_t state) override;

    // session::i_session_status_listener_t: the tab and the main bar follow
    // the session. Any thread; the status is read before returning.
    void session_changed(const ::session::session_status_t* status) override;
    void duration_changed(const ::session::session_status_t& status) override;
    void network_activity(const ::session::session_status_t& status) override;
    void disk_activity(const ::session::session_status_t& status) override;
    void privacy_changed(const ::session::session_status_t& status) override;
    void cipher_changed(const ::session::session_status_t& status) override;
    void clipboard_files(const ::session::session_status_t& status) override;
    void transfer_progress(const ::session::session_status_t& status) override;
    void active_monitor(const ::session::session_status_t& status) override;

    // i_whiteboard_toolbar_listener_t
    void close() override;
    void select_tool(uint32_t tool) override;
    void select_colour(uint32_t red, uint32_t green, uint32_t blue) override;

    // The main window's calls. GTK main thread.
    // The main window's tunnel action: the peer's stored rules (by alias
    // too when the alias is an account's, with an at sign) in the dialog.
    void open_tcp_tunnel();
    i_chat_panel_t* chat_panel() const { return chat_.get(); }
    GtkWidget* playback_widget() const;
    // Adds the tab of a view unless it exists, then shows that view.
    void add_view_tab(int32_t view);
    void show_whiteboard_toolbar();
    // The bar's chat button: the chat opens at (x, y) of the screen.
    void show_chat(int32_t x, int32_t y);
    void select_whiteboard_tool_item(uint32_t tool);
    // The tab shows the remote user's active monitor.
    bool tab_marked_active(int32_t view) const;
    GtkWidget* whiteboard_widget() const;
    GtkWidget* file_manager_widget() const;
    GtkWidget* vpn_widget() const;
    GtkWidget* display_box() const { return display_box_; }
    GtkWidget* dimming_layer() const { return dimming_; }
    const base::string_t& title() const { return title_; }

    // input::i_point_mapper_t
    bool map_point(base::int_pair_t& point, bool clamp) override;

    // i_embedded_page_t
    void attach(GtkWidget* host_box, const base::string_t& title) override;
    int32_t page_kind() const override { return 10; }
    void activate() override { set_active(true); }
    void deactivate() override { set_active(false); }

    // panel_host_t: one panel over the dimmed display.
    void dismiss() override;
    void present(dialog_panel_t* panel) override;
    // `dark`: the display shows through the dimming layer. GUI thread.
    void present_panel(dialog_panel_t* panel, bool dark);
    bool has_panel() const;
    // The dialog shown over the display, or null.
    message_dialog_t* shown_dialog() const;
    int32_t dialog_kind() const { return dialog_kind_; }
    uint32_t failure_kind() const { return failure_kind_; }

private:
    bool is_gui_thread() const;
    // Runs `job` on the GTK main thread; from another thread it waits.
    void on_gui(const base::closure_t& job);
    // The same without waiting: the remote screen's workers call the tab
    // and display operations, and must never wait for a GTK thread that
    // may be stopping them.
    void post_gui(const base::closure_t& job);
    std::shared_ptr<codec::display_surface_t> frame_view() const;
    void release_grab();
    void repaint(codec::display_surface_t& view);
    void update_display_activity();
    void switch_view_here(int32_t view);
    GtkWidget* add_tab_here(int32_t view);
    void show_view_panel(int32_t view);
    void show_special_panel(int32_t view, const ::session::session_status_t* status);
    void set_tab_status(bool have_status, const ::session::session_snapshot_t& snapshot,
                        const ::session::peer_info_t& peer, ::session::session_state_t state,
                        uint32_t route, bool connecting);
    // Runs `job` with the bar on the GUI thread; skipped without a bar.
    void with_bar(base::callback_t<void(i_session_bar_t&)> job);
    // One log line per absent companion.
    void companion_missing(uint32_t bit, const char* what);
    bool realized() const;

    bool on_button(GtkWidget*, GdkEvent* event);
    bool on_scroll(GtkWidget*, GdkEvent* event);
    bool on_motion(GtkWidget*, GdkEvent* event);
    bool on_key(GtkWidget*, GdkEvent* event);
    bool on_focus_in(GtkWidget*, GdkEvent* event);
    bool on_focus_out(GtkWidget*, GdkEvent* event);
    bool on_leave(GtkWidget*, GdkEvent* event);
    bool on_view_configure(GtkWidget*, GdkEvent* event);
    static int focus_timer_fired(void* self);
    // Builds and presents a message dialog; GUI thread.
    message_dialog_t* present_dialog(const dialog_plan_t& plan, result_t result, bool comment);
    void present_password_dialog(const dialog_plan_t& plan, bool remember);
    message_dialog_t* present_args(const message_dialog_args_t& args);
    void closing_ok(message_dialog_t& dialog);
    void show_closing_dialog(result_t result);
    // The closing dialog's Wake: the wake-up dialog over the controller's
    // wake service (without one, only the request goes out), and its answer.
    void start_wake();
    void wake_finished(uint32_t result);
    void present_tunnel_dialog(uint32_t mode, const ::session::tcp_tunnel_set_t& rules);
    bool comments_enabled() const;
    bool feature_on(const char* key) const;

    base::logger_t logger_;
    gui_app_t& app_;
    ::session::i_session_controller_t* controller_;
    i_main_window_chrome_t* chrome_;
    i_main_window_state_t* state_;
    i_session_bar_t* bar_;
    const session_companions_t* companions_;
    uint32_t missing_logged_ = 0;
    std::atomic<bool> bar_update_pending_{false};
    std::atomic<int> device_scale_{1};  // of the remote view  // bits of the companions said absent
    ui_dispatcher_t dispatcher_;

    std::mutex delegate_mutex_;
    ::session::i_session_window_delegate_t* delegate_ = nullptr;
    std::recursive_mutex input_mutex_;
    // The forwarder composes dead keys against the viewer's own layout.
    view_keyboard_t keyboard_;  // under input_mutex_
    std::unique_ptr<input::viewer_input_forwarder_t> forwarder_;
    std::set<uint16_t> held_keys_;  // under input_mutex_
    bool grabbed_ = false;
    std::atomic<bool> grab_allowed_{true};
    std::atomic<bool> input_suspended_{false};

    mutable std::mutex frame_mutex_;
    std::shared_ptr<codec::display_surface_t> frame_view_;

    remote_view_t view_;
    GtkWidget* overlay_ = nullptr;
    GtkWidget* dimming_ = nullptr;
    // The dimming layer darkens instead of covering while the message that
    // asked for it is shown; GUI thread.
    bool dim_dark_ = false;
    GtkWidget* content_ = nullptr;
    GtkWidget* tab_bar_ = nullptr;
    GtkWidget* display_box_ = nullptr;
    GtkWidget* area_ = nullptr;
    std::vector<session_tab_t> tabs_;
    std::unique_ptr<i_whiteboard_toolbar_t> whiteboard_;
    std::unique_ptr<i_session_panel_t> file_manager_;
    std::unique_ptr<i_vpn_panel_t> vpn_panel_;
    std::unique_ptr<i_playback_controls_t> playback_;
    std::unique_ptr<i_chat_panel_t> chat_;
    dialog_panel_t* tunnel_dialog_ = nullptr;  // the shown panel, when it is the tunnel dialog
    std::atomic<bool> tab_alternate_{false};
    std::vector<int32_t> active_tabs_;  // views marked as the active monitor
    dialog_panel_t* panel_ = nullptr;   // owned while shown
    std::atomic<bool> has_panel_{false};
    std::atomic<bool> reconnecting_{false};

    base::string_t title_;
    std::atomic<int32_t> view_id_{-1};
    std::atomic<uint64_t> session_id_{0};
    std::atomic<uint32_t> view_option_{0};
    bool built_ = false;
    bool active_ = true;
    bool input_allowed_ = false;
    bool fullscreen_requested_ = false;
    uint32_t focus_timer_ = 0;
    int32_t dialog_kind_ = 0;
    uint32_t failure_kind_ = 0;
    bool closing_ = false;
    bool syncing_tabs_ = false;  // the page sets the tab toggles
};

}  // namespace ui::session
