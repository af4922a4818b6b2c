// frontend/session/session_window.h: the viewer's session page as its
// session controller sees it, and what the page hands back to the
// controller. No GTK here: the page implements these in ui/session/.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/errors/result.h"  // results are passed by value
#include "base/math/color.h"
#include "base/text/string.h"
#include "frontend/session/wake_service.h"

namespace codec {
class display_surface_t;
}
namespace input {
class i_session_input;
}

namespace session {

class session_status_t;

// View ids of a session page: 0 and above a remote monitor.
enum view_id_t : int32_t {
    view_none = -1,
    view_file_manager = -2,
    view_playback = -3,
    view_reserved = -4,
    view_vpn = -5,
};
// -5 to -1: no pointer, key or pan handling while one of them is shown.
inline bool is_special_view(int32_t view) { return view >= -5 && view <= -1; }

// The peer as the page names it (tunnel rules, titles).
struct peer_info_t {
    uint32_t client_id = 0;
    base::string_t alias;
};

// Told when a session permission changes. Index 0 input, 8 whiteboard;
// `state` bit 0 is "allowed".
class i_permission_listener_t {
public:
    virtual ~i_permission_listener_t();
    virtual void permission_changed(uint32_t index, uint32_t state) = 0;
};

inline bool feature_allowed(uint32_t state) { return (state & 1) != 0; }

// A peer's TCP tunnel rules as the tunnel dialog edits them: the forward
// and backward rule lists and the script settings. Their contents belong
// to the tunnel subsystem; the page only hands them on.
class tcp_tunnel_rules_t;
class tcp_tunnel_script_t;
struct tcp_tunnel_set_t {
    std::shared_ptr<const tcp_tunnel_rules_t> forward;
    std::shared_ptr<const tcp_tunnel_rules_t> backward;
    std::shared_ptr<const tcp_tunnel_script_t> script;
};

// What the playback controls of a recording's page report.
class i_playback_listener_t {
public:
    virtual ~i_playback_listener_t();
    // The user moved to `position_ms`.
    virtual void seek(uint64_t position_ms) = 0;
    virtual void set_playing(bool playing) = 0;
};

// Kinds of i_session_window_t::playback_control.
enum playback_control_t : uint32_t {
    playback_position = 0,  // milliseconds
    playback_duration = 1,  // milliseconds
    playback_buffered = 2,  // milliseconds
    playback_playing = 3,   // 0 or 1
};

// What the page and the main window forward to the session controller.
// Called from the GUI thread; the implementation must not call back into
// the page synchronously while it holds its own locks.
class i_session_window_delegate_t {
public:
    virtual ~i_session_window_delegate_t();
    virtual peer_info_t peer_info() = 0;
    virtual void select_monitor(int32_t monitor) = 0;
    // 10 and 11 are sent when the whiteboard closes.
    virtual void select_whiteboard_tool(uint32_t tool) = 0;
    virtual void set_whiteboard_colour(const base::color_t& colour) = 0;
    virtual void dialog_visibility_changed(bool shown) = 0;
    virtual void start_clipboard_file_transfer() = 0;
    virtual void request_switch_sides() = 0;
    virtual void request_elevation() = 0;
    virtual void request_elevation_with(const base::string_t& user,
                                        const base::string_t& password) = 0;
    // 1 normal, 2 safe mode.
    virtual void restart_remote(uint32_t mode) = 0;
    virtual void choose_terminal_session(const base::string_t& choice,
                                         const base::string_t& text) = 0;
    // The per-session "suppress keys" setting: whether the page may grab
    // the keyboard while keys are held.
    virtual bool keyboard_grab_wanted() = 0;
    // The session's input sink; lives as long as the delegate.
    virtual input::i_session_input* input() = 0;
};

// The controller operations the page calls.
class i_session_controller_t {
public:
    virtual ~i_session_controller_t();
    // (true, true) ends the session and gives up the page; (false, false)
    // ends it and keeps the page for a closing dialog.
    virtual void close(bool leave_page, bool final) = 0;
    virtual void submit_password(const base::string_t& text, bool remember) = 0;
    virtual void submit_two_factor_code(const base::string_t& text) = 0;
    virtual void reconnect() = 0;
    virtual void wake_on_lan() = 0;
    // The Wake-on-LAN service the page's wake-up dialog drives; null: the
    // page's Wake only sends the request (wake_on_lan).
    virtual std::shared_ptr<i_wake_service_t> wake_service() { return nullptr; }
    virtual void message_action(uint32_t action) = 0;
    virtual void set_comment_pending(bool pending) = 0;
    // The tunnels the tunnel dialog ended with (changed or not).
    virtual void apply_tcp_tunnels(const tcp_tunnel_set_t& rules) = 0;
    // The comment typed into the closing dialog, sent under the session id.
    virtual void submit_comment(uint64_t session_id, const base::string_t& text) = 0;
    // Whether the session plays back a recording.
    virtual bool is_playback() = 0;
    // Bit 0 "allowed" of a permission.
    virtual uint32_t feature_state(uint32_t index) = 0;
    virtual void notice_backlog(bool on) = 0;
    virtual void notice_decoder_problem() = 0;
    virtual void notice_display_changed() = 0;
    virtual void notice_first_frame() = 0;
    // The user draws on the remote screen (a whiteboard stroke is under
    // way); the peer's drawing event then reaches the page.
    virtual void begin_drawing() {}
    virtual void end_drawing() {}
    // A stream marker (0x43) of another stream than the screen's, which
    // the screen passes on: the sound's is stream 2.
    virtual void stream_marker(uint8_t stream, uint64_t flags) {
        (void)stream;
        (void)flags;
    }
};

// The page's operations that the session controller calls. Any thread:
// the page re-issues widget work on the GUI thread.
class i_session_window_t {
public:
    virtual ~i_session_window_t();

    // Removes the dialog on show.
    virtual void dismiss_dialog() = 0;
    virtual bool has_dialog() = 0;
    // Keeps the dialog when its kind is in `kinds` or its failure kind in
    // `failures`, else dismisses it.
    virtual void dismiss_dialog_unless(const std::vector<int32_t>& kinds,
                                       const std::vector<uint32_t>& failures) = 0;
    // Null detaches the session: input stops, the forwarder goes.
    virtual void set_delegate(i_session_window_delegate_t* delegate) = 0;
    virtual i_session_window_delegate_t* delegate() = 0;
    // Kinds 1-3 connecting, 4 closes the dialog, 5 waiting for accept, 6
    // closed with `result`, 7 remote restarting, 8 waiting for the first
    // picture; 9 shows nothing.
    virtual void show_state_dialog(int32_t kind, result_t result) = 0;
    virtual void show_failure_dialog(uint32_t kind, uint32_t value) = 0;
    // `flags` choose the message (bit 0 retry, 2 remembered, 3 locked).
    virtual void show_password_dialog(bool remember, uint32_t flags) = 0;
    // The password dialog again after the peer refused the last password:
    // it says so. A page without its own shows the plain dialog.
    virtual void show_password_refused_dialog(bool remember, uint32_t flags) {
        show_password_dialog(remember, flags);
    }
    virtual void show_two_factor_dialog() = 0;
    // Asks how to gain administrator rights on the remote side.
    virtual void show_elevation_dialog() = 0;
    // Asks before the local desktop is presented to the peer.
    virtual void show_switch_sides_dialog() = 0;
    // Asks how the remote computer restarts; it counts as state 7.
    virtual void show_restart_dialog() = 0;
    // Asks which terminal session of the remote computer to join.
    virtual void show_terminal_dialog() = 0;
    // An in-app message of channel `type` (101: a session window's own,
    // shown over a darkened display) with its `action`.
    virtual void show_message(const base::string_t& message, uint32_t type, uint32_t action,
                              bool in_main_window) = 0;
    // The remote screen's surface, or null before it goes: the page stops
    // using the old one before this returns.
    virtual void set_frame_view(const std::shared_ptr<codec::display_surface_t>& view) = 0;
    virtual void set_session_id(uint64_t id) = 0;
    virtual uint64_t session_id() = 0;
    virtual void dismiss_dialog_and_close() = 0;
    virtual void switch_view(int32_t view) = 0;
    // The file manager (view -2) and VPN (view -5) views with their tabs.
    // `status` is borrowed for the panel's life; null when there is none.
    virtual void show_file_manager(const session_status_t* status) = 0;
    virtual void show_vpn_panel(const session_status_t* status) = 0;
    virtual int32_t view() = 0;
    virtual uint32_t view_option() = 0;
    virtual void set_view_option(uint32_t value) = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void show() = 0;
    virtual void release_panels() = 0;
    // False releases the keyboard grab at once.
    virtual void set_keyboard_grab_allowed(bool allowed) = 0;
    // The tunnel dialog for this session's peer with `rules`.
    virtual void show_tcp_tunnel_dialog(const tcp_tunnel_set_t& rules) = 0;
    // The playback controls below the remote screen; `listener` (borrowed,
    // may be null) hears what the user does with them.
    virtual void show_playback_controls(i_playback_listener_t* listener) = 0;
    // `kind` of playback_control_t; other kinds are ignored.
    virtual void playback_control(uint32_t kind, uint64_t value) = 0;
    // The tab's other image pair (true) or its usual one.
    virtual void set_tab_alternate(bool on) = 0;
    virtual bool main_window_fullscreen() = 0;
    // Passed on to the VPN panel when it exists.
    virtual void vpn_state(uint32_t state, uint32_t type, const base::string_t& detail) = 0;
    virtual void vpn_traffic(uint64_t sent, uint64_t received) = 0;
    virtual void vpn_addresses(const base::string_t& local, const base::string_t& peer) = 0;
    // The on-screen keyboard: shown or hidden; `at_start` when the session
    // start asks for it. A page without one ignores it.
    virtual void show_virtual_keyboard(bool show, bool at_start) {
        (void)show;
        (void)at_start;
    }
    // The service's event `event` while the user draws.
    virtual void drawing_event(uint32_t event) { (void)event; }
    // The peer's keyboard layout id (all bits set: unknown) changed or the
    // keyboard mode did: the page redraws its keyboard indication.
    virtual void update_keyboard_layout(uint32_t remote_layout) { (void)remote_layout; }
    // Lets go of the remote screen's resources before the session is made
    // again (a reconnect); the page stays.
    virtual void release_view() {}
};

}  // namespace session
