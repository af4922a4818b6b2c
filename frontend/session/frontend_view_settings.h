// frontend/session/frontend_view_settings.h: the view's settings and the
// quality of one viewing session, a part of the viewer's session controller
// (frontend_session_t owns it): what the session start read from the
// peer's entries and the switches changed since, and the quality wishes
// with the rules that turn them into options for the peer.
//
// Threads: any (the session start on "ctrl", the switches on the GUI
// thread, the refresh on the channel's workers). Two locks, each beside
// its state: view_settings_lock_ and quality_lock_; the options go out
// under quality_lock_, so the rules' options never interleave.
#pragma once

#include <cstdint>
#include <mutex>

#include "frontend/session/session_input_rules.h"

namespace session {

class i_session_link_t;
class session_settings_t;

// What the session start read and the switches changed.
struct view_settings_t {
    uint32_t remote_cursor_mode = 2;  // 0 hidden, 1 shown, 2 shown when it moves
    bool follow_remote_cursor = false;
    bool follow_remote_focus = false;
    bool move_size_hlp = false;
    bool auto_keyboard = true;
    uint32_t kbd_mode = 0;
    bool auto_mouse_capture = false;
    bool audio_wanted = true;
    uint32_t touch_mode = 2;
};

class frontend_view_settings_t {
public:
    // Both borrowed: the host owns them and outlives the part.
    frontend_view_settings_t(session_settings_t& settings, i_session_link_t& link);
    frontend_view_settings_t(const frontend_view_settings_t&) = delete;
    frontend_view_settings_t& operator=(const frontend_view_settings_t&) = delete;

    view_settings_t view_settings();
    // The session start's settings; the cursor mode and the follow flag
    // stay, they are applied one by one afterwards.
    void start_with(const view_settings_t& view, const quality_state_t& quality);
    // The cursor mode shown; mode 0 stops following the cursor.
    void set_remote_cursor_mode(uint32_t mode);
    void set_follow_remote_cursor(bool on);
    void set_move_size_hlp(bool on);
    void set_follow_remote_focus(bool on);
    void set_touch_mode(uint32_t mode);

    quality_state_t quality();
    // The session start's options: the quality rules, then lossless.
    void send_start_options();
    // The lossless wish as options (after a refresh, a change).
    void send_lossless_options();
    // The rules again; a lossless wish they turned off is stored so.
    void run_quality_rules();
    // Store the member and the peer's key, then send the quality options.
    void set_preset(uint32_t preset);
    // The caller checked that adaptive quality is available.
    void set_adaptive(bool on);
    // Lossless wanted while the peer has no lossless codec is only logged.
    void set_lossless(bool on);
    void set_encoding_mode(uint32_t mode);

private:
    // Under quality_lock_.
    void send_options(const option_list_t& options);

    session_settings_t& settings_;
    i_session_link_t& link_;
    std::mutex view_settings_lock_;
    view_settings_t view_settings_;
    std::mutex quality_lock_;
    quality_state_t quality_;
};

}  // namespace session
