// ui/session/accept_window.h: the controlled side's window of incoming
// sessions, one notebook page (a session panel) per peer, in the backend
// process. The local user accepts or dismisses each request there; closing
// the window asks first and ends every session.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "service/sessions/accept_item.h"
#include "ui/dialog_panel.h"
#include "ui/gtk_types.h"

namespace ui {
class gui_app_t;
}

namespace ui::session {

class session_panel_t;

// What the window asks of the backend role.
class i_backend_app_t {
public:
    virtual ~i_backend_app_t();
    // Ends every session (or the process at once when none runs).
    virtual void close_backend() = 0;
    // The injector keeps remote pointer input off these X11 windows.
    virtual void protect_window(unsigned long xid) = 0;
    virtual void unprotect_window(unsigned long xid) = 0;
    // Whether the desktop session runs a display server the window can
    // serve (X11); a desktop request is refused without one.
    virtual bool display_server_supported() { return true; }
    // After a new page: hide the window, or else iconify it, or else (both
    // false) show, raise and focus it.
    virtual bool hide_accept_window() { return false; }
    virtual bool iconify_accept_window() { return false; }
};

// What a panel asks of its window.
class panel_window_t {
public:
    virtual ~panel_window_t();
    // Ends the page's session as closed by the user, removes the page; the
    // last page closes the backend. GUI thread.
    virtual void remove_panel(session_panel_t& panel) = 0;
    virtual void present() = 0;
    virtual void iconify() = 0;
    // The request's channel set and scam flag of the session being added.
    virtual uint32_t session_channels() const = 0;
    virtual bool scam_warning_flag() const = 0;
    // The process runs under a system account (no chat/transfer switch).
    virtual bool system_account() const { return false; }
};

// Every operation may be called from any thread: add_session and
// remove_session wait for the GUI thread, show, hide, present and iconify
// are posted. Nothing shows before create.
class accept_window_t : public panel_host_base_t, public panel_window_t {
public:
    // Real user ids 1 to 999 are system accounts: the window then draws its
    // own title bar (no window manager decorates it there).
    static constexpr uint32_t last_system_uid = 999;

    // `app` and `backend` are borrowed for the window's life. `uid` is the
    // process's real user id (tests pass another).
    accept_window_t(gui_app_t& app, i_backend_app_t& backend, uint32_t uid);
    accept_window_t(const accept_window_t&) = delete;
    accept_window_t& operator=(const accept_window_t&) = delete;
    ~accept_window_t() override;

    // Builds the GTK window once (shown). GUI thread or waits for it.
    void create();
    // Shows `session` on a page: the page of the same peer's ended session
    // when the peer has a client ID and asks for the same kind of session
    // with the same scam flag, else a new one; the page becomes current and
    // the window is presented. The new record, or null before create.
    base::ref_ptr_t<service::accept_item_t> add_session(service::backend_session_t& session);
    // A record for `session` with no page yet, made on any thread: the
    // reports it hears before show_item are kept for its page.
    static base::ref_ptr_t<service::accept_item_t> make_item(gui_app_t& app,
                                                             service::backend_session_t& session);
    // add_session for a record of make_item, on the GUI thread only. False
    // (no page) before create, for a record made elsewhere, or when its
    // session has already ended.
    bool show_item(const base::ref_ptr_t<service::accept_item_t>& item);
    // Forgets the record of `session` (still listed: its page stays).
    void remove_session(service::backend_session_t& session);

    void show();
    void hide();
    // Shown, deiconified and raised; the keyboard focus stays where it is.
    void present() override;
    void iconify() override;
    using panel_host_base_t::present;

    // panel_window_t
    void remove_panel(session_panel_t& panel) override;
    uint32_t session_channels() const override { return last_channels_; }
    bool scam_warning_flag() const override { return last_scam_; }
    bool system_account() const override { return uid_ >= 1 && uid_ <= last_system_uid; }

    // What the window manager's close does: asks first (the window is
    // protected from remote input meanwhile); a second close while asking
    // only takes the question down. GUI thread.
    void close_request();
    bool overlay_shown() const { return shown_panel() != nullptr; }

    GtkWidget* window() const { return window_; }
    GtkWidget* notebook() const { return notebook_; }
    // Null unless the title bar is drawn.
    GtkWidget* title_bar() const { return title_bar_; }
    // The drawn boxes' hit areas, inclusive, in bar coordinates for a bar
    // `width` wide.
    static bool in_close_box(int32_t width, double x, double y);
    static bool in_minimise_box(int32_t width, double x, double y);
    size_t page_count() const { return panels_.size(); }
    session_panel_t* panel(size_t index) const;
    int32_t current_page() const;

private:
    struct record_t;
    struct title_state_t;

    void build_title_bar();
    void title_draw(cairo_t* cr);
    // Event coordinates within the bar; root ones for the drag. True when
    // the event is used up.
    bool title_button(bool press, uint32_t button, double x, double y, double root_x,
                      double root_y);
    void title_motion(double x, double y, double root_x, double root_y);
    void title_leave();
    void confirmed_close(bool close);
    void run_on_gui(const base::closure_t& job, bool wait);
    unsigned long xid() const;

    gui_app_t& app_;
    i_backend_app_t& backend_;
    uint32_t uid_;
    base::logger_t logger_{"accept_window"};
    bool built_ = false;
    GtkWidget* window_ = nullptr;
    GtkWidget* content_ = nullptr;
    GtkWidget* notebook_ = nullptr;
    GtkWidget* title_bar_ = nullptr;
    std::unique_ptr<title_state_t> title_;
    std::vector<std::unique_ptr<record_t>> records_;
    std::vector<std::unique_ptr<session_panel_t>> panels_;
    // Pages taken down, deleted on the next turn of the main loop (or with
    // the window): the tab's close handler may still be running.
    std::vector<std::unique_ptr<session_panel_t>> retired_;
    uint32_t last_channels_ = 0;
    bool last_scam_ = false;
};

}  // namespace ui::session
