// ui/session/session_bar.h: what a session page asks of the main window's
// top bar (its tab buttons, status images, address entry) and of the
// companions it hosts beside the remote screen (file manager, VPN panel,
// whiteboard tool bar). The main window and the role object implement
// them; a page without them skips the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/text/string.h"
#include "base/threads/callback.h"
#include "frontend/session/session_status.h"
#include "frontend/session/session_window.h"

typedef struct _GtkWidget GtkWidget;

namespace ui {
class dialog_panel_t;
}

namespace ui::session {

// The main bar as a session page drives it. GTK main thread only: the
// page calls it from its own GUI-thread work.
class i_session_bar_t {
public:
    virtual ~i_session_bar_t();
    // Removes every tab button of the session box; leaves the file
    // manager and VPN modes.
    virtual void reset_session_widgets() = 0;
    // Packs a tab button into the session box. The page keeps its own
    // reference and destroys the button when the tab goes.
    virtual void add_session_widget(GtkWidget* widget) = 0;
    virtual void set_entry_text(const base::string_t& text) = 0;
    // The address the entry shows again when it returns to address mode.
    virtual void set_saved_address(const base::string_t& text) = 0;
    virtual void set_session_view(int32_t view) = 0;
    // The entry as a read-only title line (connecting) or as an address.
    virtual void set_title_mode(bool on) = 0;
    // The session's tool buttons and status images are shown.
    virtual void show_session_mode() = 0;
    // 0 connecting, 1 established, 2 ended.
    virtual void set_session_state(uint32_t state) = 0;
    // Established: the security image shows the lock.
    virtual void set_secure(bool on) = 0;
    virtual void set_route(bool direct) = 0;
    virtual void set_cipher(const base::string_t& name, const base::string_t& fingerprint) = 0;
    virtual void set_privacy(bool on) = 0;
    // Network and disk activity images.
    virtual void set_activity_first(bool on) = 0;
    virtual void set_activity_second(bool on) = 0;
    virtual void set_clipboard_files(bool present) = 0;
    virtual void set_clipboard_progress(uint32_t percent) = 0;
    // Runs on a double click of the clipboard-files image; an empty
    // closure removes it.
    virtual void set_clipboard_files_handler(const base::closure_t& handler) = 0;
    // The session time of the status popover ("01:02:03").
    virtual void set_session_time(const base::string_t& text) = 0;
    virtual void set_whiteboard_closed() = 0;
    // The delegate the bar's buttons and menus forward to; null when the
    // session is detached.
    virtual void set_session_delegate(::session::i_session_window_delegate_t* delegate) = 0;
    virtual void set_session_status(const ::session::session_snapshot_t& snapshot,
                                    const ::session::peer_info_t& peer,
                                    ::session::session_state_t state) = 0;
    // Insensitive while a message asks the user first.
    virtual void set_sensitive(bool on) = 0;
    // The session tab's other image pair (true) or its usual one.
    virtual void set_tab_images(bool alternate) = 0;
};

// A panel shown in place of the remote screen (file manager, VPN).
class i_session_panel_t {
public:
    virtual ~i_session_panel_t();
    // Owned by the panel; the page packs it into its content box.
    virtual GtkWidget* widget() = 0;
    // The session went: the panel stops using it.
    virtual void session_gone() = 0;
};

// The VPN view's panel: the session's VPN state as it changes.
class i_vpn_panel_t : public i_session_panel_t {
public:
    virtual void set_state(uint32_t state, uint32_t type, const base::string_t& detail) = 0;
    virtual void set_traffic(uint64_t sent, uint64_t received) = 0;
    virtual void set_addresses(const base::string_t& local, const base::string_t& peer) = 0;
};

// The controls below a recording's remote screen.
class i_playback_controls_t {
public:
    virtual ~i_playback_controls_t();
    // Owned by the controls; the page packs it at the end of its content.
    virtual GtkWidget* widget() = 0;
    // Borrowed; null stops the reports.
    virtual void set_listener(::session::i_playback_listener_t* listener) = 0;
    virtual void set_position(uint64_t ms) = 0;
    virtual void set_duration(uint64_t ms) = 0;
    virtual void set_buffered(uint64_t ms) = 0;
    virtual void set_playing(bool playing) = 0;
};

// The session's chat beside the remote screen; the main window shows it.
class i_chat_panel_t {
public:
    virtual ~i_chat_panel_t();
    virtual void start() = 0;
    // The page's delegate, or null when the session is detached.
    virtual void set_delegate(::session::i_session_window_delegate_t* delegate) = 0;
    // Shows the chat with its top left corner at (x, y) of the screen.
    virtual void show_at(int32_t x, int32_t y) = 0;
    // A peer's line arrived while the chat was hidden, not seen since.
    virtual bool has_unread() const { return false; }
};

// Where the tunnel dialog reports its end: answer 1 is "accepted".
class i_tcp_tunnel_dialog_listener_t {
public:
    virtual ~i_tcp_tunnel_dialog_listener_t();
    virtual void finished(uint32_t answer, const ::session::tcp_tunnel_set_t& rules) = 0;
};

// What the whiteboard tool bar tells its page.
class i_whiteboard_toolbar_listener_t {
public:
    virtual ~i_whiteboard_toolbar_listener_t();
    virtual void close() = 0;
    virtual void select_tool(uint32_t tool) = 0;
    // 0-255 each; values above are cut to their low byte.
    virtual void select_colour(uint32_t red, uint32_t green, uint32_t blue) = 0;
};

class i_whiteboard_toolbar_t {
public:
    virtual ~i_whiteboard_toolbar_t();
    // Owned by the tool bar; the page packs it beside the remote view.
    virtual GtkWidget* widget() = 0;
    // Sends the current colour, then the current tool, to the listener.
    virtual void send_current() = 0;
    virtual void select_tool_item(uint32_t tool) = 0;
};

// Makers of the page's companions, filled by the role object; an empty
// maker means the companion is not built into this program: its
// operations do nothing and say so once in the log. GTK main thread.
struct session_companions_t {
    std::function<std::unique_ptr<i_session_panel_t>(const ::session::session_status_t*)>
        file_manager;
    std::function<std::unique_ptr<i_vpn_panel_t>(const ::session::session_status_t*)> vpn_panel;
    std::function<std::unique_ptr<i_whiteboard_toolbar_t>(i_whiteboard_toolbar_listener_t&)>
        whiteboard;
    std::function<std::unique_ptr<i_playback_controls_t>()> playback_controls;
    // The chat of the page's session.
    std::function<std::unique_ptr<i_chat_panel_t>(::session::i_session_controller_t&)> chat_panel;
    // The tunnel dialog, a panel the page presents over the display. `mode`
    // 1: opened by the session, 0: by the main window's tunnel action.
    std::function<dialog_panel_t*(i_tcp_tunnel_dialog_listener_t& listener, uint32_t mode,
                                  const ::session::tcp_tunnel_set_t& rules)>
        tunnel_dialog;
    // The stored tunnels of a peer (`alias` empty: by client ID alone), and
    // their storing.
    std::function<::session::tcp_tunnel_set_t(uint32_t client_id, const base::string_t& alias)>
        load_tunnels;
    std::function<void(const ::session::tcp_tunnel_set_t&)> save_tunnels;
    // The wake-up dialog, a panel the page presents while the service
    // keeps waking `client_id` over `service` (kept while the dialog is);
    // `result` hears its answer (1 awake, 0 failed, 2 cancelled) on the
    // thread that reports.
    std::function<dialog_panel_t*(std::shared_ptr<::session::i_wake_service_t> service,
                                  uint32_t client_id,
                                  const base::callback_t<void(uint32_t)>& result)>
        wake_dialog;
    // The in-app message panel of `message` and its action; the panel
    // calls `closed` with the user's answer when it goes.
    std::function<dialog_panel_t*(const base::string_t& message, uint32_t action,
                                  const base::callback_t<void(uint32_t)>& closed)>
        message_panel;
};

}  // namespace ui::session
