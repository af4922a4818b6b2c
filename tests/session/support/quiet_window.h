// tests/session/support/quiet_window.h: a session window and a remote view
// that do nothing, for fakes that record only the calls a test looks at.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frontend/session/session_view.h"
#include "frontend/session/session_window.h"

namespace test {

// Every call does nothing; queries answer false, 0 or null.
class quiet_session_window_t : public session::i_session_window_t {
public:
    using session_status_t = session::session_status_t;
    using tcp_tunnel_set_t = session::tcp_tunnel_set_t;
    using i_playback_listener_t = session::i_playback_listener_t;
    using i_session_window_delegate_t = session::i_session_window_delegate_t;

    void dismiss_dialog() override {}
    bool has_dialog() override { return false; }
    void dismiss_dialog_unless(const std::vector<int32_t>&, const std::vector<uint32_t>&) override {
    }
    void set_delegate(i_session_window_delegate_t*) override {}
    i_session_window_delegate_t* delegate() override { return nullptr; }
    void show_state_dialog(int32_t, result_t) override {}
    void show_failure_dialog(uint32_t, uint32_t) override {}
    void show_password_dialog(bool, uint32_t) override {}
    void show_two_factor_dialog() override {}
    void show_elevation_dialog() override {}
    void show_switch_sides_dialog() override {}
    void show_restart_dialog() override {}
    void show_terminal_dialog() override {}
    void show_message(const base::string_t&, uint32_t, uint32_t, bool) override {}
    void set_frame_view(const std::shared_ptr<codec::display_surface_t>&) override {}
    void set_session_id(uint64_t) override {}
    uint64_t session_id() override { return 0; }
    void dismiss_dialog_and_close() override {}
    void switch_view(int32_t) override {}
    void show_file_manager(const session_status_t*) override {}
    void show_vpn_panel(const session_status_t*) override {}
    int32_t view() override { return 0; }
    uint32_t view_option() override { return 0; }
    void set_view_option(uint32_t) override {}
    void set_fullscreen(bool) override {}
    void show() override {}
    void release_panels() override {}
    void set_keyboard_grab_allowed(bool) override {}
    void show_tcp_tunnel_dialog(const tcp_tunnel_set_t&) override {}
    void show_playback_controls(i_playback_listener_t*) override {}
    void playback_control(uint32_t, uint64_t) override {}
    void set_tab_alternate(bool) override {}
    bool main_window_fullscreen() override { return false; }
    void vpn_state(uint32_t, uint32_t, const base::string_t&) override {}
    void vpn_traffic(uint64_t, uint64_t) override {}
    void vpn_addresses(const base::string_t&, const base::string_t&) override {}
};

class quiet_session_view_t : public session::session_view_t {
public:
    void start() override {}
    void stop() override {}
    bool is_ready() const override { return false; }
    void set_view_mode(uint32_t) override {}
    uint32_t view_mode() const override { return 0; }
    void set_follow_remote_cursor(bool) override {}
    void set_follow_remote_focus(bool) override {}
    void set_monitor_switch_timeouts(uint64_t, uint64_t, uint64_t) override {}
    void follow_monitor(int32_t) override {}
    bool request_full_screen(bool) override { return false; }
    bool is_full_screen() const override { return false; }
    int32_t current_monitor() const override { return 0; }
    void select_monitor(int32_t) override {}
    bool write_thumbnail(const base::string_t&) override { return false; }
};

}  // namespace test
