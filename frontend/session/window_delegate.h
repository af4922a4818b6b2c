// frontend/session/window_delegate.h: what the viewer's session page
// forwards to its session controller (i_session_window_delegate_t), as a
// small adapter the controller owns and hands its window: each call goes
// to the part that serves it.
//
// Threads: the GUI thread, as the page calls it. No state of its own.
#pragma once

#include <cstdint>

#include "frontend/session/session_window.h"

namespace session {

class frontend_session_t;

class frontend_window_delegate_t final : public i_session_window_delegate_t {
public:
    // `host` owns the adapter.
    explicit frontend_window_delegate_t(frontend_session_t& host) : host_(host) {}
    frontend_window_delegate_t(const frontend_window_delegate_t&) = delete;
    frontend_window_delegate_t& operator=(const frontend_window_delegate_t&) = delete;
    ~frontend_window_delegate_t() override;

    peer_info_t peer_info() override;
    void select_monitor(int32_t) override {}
    void select_whiteboard_tool(uint32_t tool) override;
    void set_whiteboard_colour(const base::color_t& colour) override;
    void dialog_visibility_changed(bool) override {}
    void start_clipboard_file_transfer() override {}
    void request_switch_sides() override;
    void request_elevation() override;
    void request_elevation_with(const base::string_t& user,
                                const base::string_t& password) override;
    void restart_remote(uint32_t mode) override;
    void choose_terminal_session(const base::string_t& choice,
                                 const base::string_t& password) override;
    bool keyboard_grab_wanted() override;
    input::i_session_input* input() override;

private:
    frontend_session_t& host_;
};

}  // namespace session
