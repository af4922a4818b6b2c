// frontend/session/frontend_view_ops.h: what the viewer does to its remote
// view, a part of the viewer's session controller (frontend_session_t owns
// it): the remote cursor and follow modes, move/size assistance, the
// viewport reset, pointer capture and relative mouse, the monitor-switch
// time-outs, and the view settings applied at the session start. The
// view's own switches act only while the view exists.
//
// Threads: the GUI thread (the page's and the menus' switches), "ctrl"
// (the session start and the teardown) and the channel's workers (the
// peer's reports). One lock, capture_lock_: one capture change at a time;
// the switches' states are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "frontend/session/session_features.h"

namespace base {
class config_value_u64_t;
}

namespace session {

class frontend_input_t;
class frontend_view_settings_t;
class i_frontend_app_t;
class i_session_controller_t;
class i_session_link_t;
class session_preferences_t;
class session_settings_t;
class session_view_t;

// What the part is given by its host; every reference is borrowed and
// outlives the part.
struct view_ops_context_t {
    i_frontend_app_t& app;
    i_session_link_t& link;
    session_settings_t& settings;
    session_preferences_t& preferences;
    session_features_t& features;
    frontend_view_settings_t& viewing;
    frontend_input_t& input;
    // The main window confines the local pointer for this controller.
    i_session_controller_t& controller;
    // The facts the availability tests read, as they are now.
    std::function<session_facts_t()> facts;
    // Runs the call with the view under the host's view lock; false when
    // there is no view.
    std::function<bool(const std::function<void(session_view_t&)>&)> with_view;
};

class frontend_view_ops_t {
public:
    // Watches the three monitor-switch time-outs from now on.
    explicit frontend_view_ops_t(view_ops_context_t context);
    frontend_view_ops_t(const frontend_view_ops_t&) = delete;
    frontend_view_ops_t& operator=(const frontend_view_ops_t&) = delete;
    ~frontend_view_ops_t();

    // Option 6 with the mode; mode 0 first stops following the cursor.
    void show_remote_cursor(uint32_t mode);
    // Turning it on while the cursor is hidden shows it (mode 2) first.
    void follow_remote_cursor(bool on);
    // Store the one setting for the peer, apply it, store the other.
    void set_show_remote_cursor_option(uint32_t mode);
    void set_follow_remote_cursor(bool on);
    // Stored for the peer; option 4 while the view exists.
    void set_move_size_hlp(bool on);
    // Option 20, then the view shows its monitor again: only while a
    // monitor is shown and the peer can reset its resolution.
    bool reset_viewport();
    // The relative-mouse switch: option 23 with the wish. On needs the
    // peer's relative input and input neither disabled nor forbidden, and
    // the user's confirmation; it captures the pointer unless automatic
    // capture is on. Off releases it and restores the view mode. False
    // when nothing changed.
    bool switch_relative_mouse(bool wanted, bool confirmed);
    bool relative_mouse() const { return relative_mouse_.load(); }
    // Captures or releases the local pointer for the remote view; a saved
    // position (remote pixels) re-establishes a wanted capture.
    void capture_remote_cursor(bool on, bool force,
                               std::optional<std::pair<uint16_t, uint16_t>> saved = {});
    bool pointer_captured() const { return pointer_captured_.load(); }
    // A capture in relative mode is being changed (the pointer waits).
    bool capture_changing() const { return relative_mouse_.load() && capture_changing_.load(); }
    // Deltas while the pointer is captured in relative mode; an empty
    // event is dropped. False when nothing was sent.
    bool send_relative_pointer(uint32_t buttons, int32_t dx, int32_t dy, int16_t wheel);
    // The three monitor-switch time-outs, read again, to the view.
    void apply_monitor_switch_timeouts();
    // The session start: the view settings and the quality read from the
    // peer's entries, applied to the part, the view and the peer.
    void apply_image_settings();
    // The teardown: the local pointer let go when it was held.
    void release_local_pointer();

private:
    // The local pointer held in the session's page (capture) or let go.
    void hold_local_pointer(bool hold);
    bool has_view() const;

    const view_ops_context_t context_;
    std::atomic<bool> relative_mouse_{false};
    std::atomic<bool> pointer_captured_{false};
    std::atomic<bool> capture_wanted_{false};
    std::atomic<bool> capture_changing_{false};
    std::mutex capture_lock_;  // one capture change at a time
    // Last: their change callbacks reach the view, so they go first.
    std::unique_ptr<base::config_value_u64_t> switch_timeouts_[3];
};

}  // namespace session
