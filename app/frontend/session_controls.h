// app/frontend/session_controls.h: the main bar's commands over one
// session's controller. Every answer is the controller's (its parts'
// states, its availability tests over the peer's capabilities and the
// profile); the actions that change the peer's computer or the session's
// direction (elevation, switching sides, a remote restart) go through the
// session page's confirmation first.
//
// Made by the front end for each session page and held by the main window
// for the page's life. Calls come on the GTK main thread; the controller
// and its parts take their own locks.
#pragma once

#include <atomic>
#include <functional>

#include "ui/main/bar_interfaces.h"

namespace base {
class config_store_t;
}
namespace session {
class frontend_session_t;
class i_session_window_t;
}  // namespace session

namespace app {

struct session_control_links_t {
    // The session's page, which asks before the peer's computer is
    // elevated, restarted or the sides are switched; null while there is
    // none (those actions then do nothing).
    std::function<::session::i_session_window_t*()> page;
    std::function<void()> open_vpn;
    // The visible size of the page's remote view in pixels; false without
    // one.
    std::function<bool(uint32_t& width, uint32_t& height)> view_size;
    // "qx.features.sess_record" is read here; null reads it as on.
    base::config_store_t* config = nullptr;
};

class session_controls_t final : public ui::main::i_active_session_t {
public:
    // `controller` is borrowed and outlives the controls.
    session_controls_t(::session::frontend_session_t& controller, session_control_links_t links);

    bool has_active_session() const override { return true; }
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
    service::feature_state_t whiteboard_state() const override;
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
    // Each shows the page's question; only its OK reaches the peer.
    void request_elevation() override;
    void switch_sides() override;
    void remote_restart() override;
    bool recording_supported() const override;
    bool is_recording() const override { return recording_.load(); }
    void toggle_recording() override;

    // The page and the main window serve these themselves.
    void open_tcp_tunnel() override {}
    bool has_unread_chat() const override { return false; }
    void show_chat(int32_t, int32_t) override {}
    void show_whiteboard() override {}
    void hide_whiteboard() override {}
    void quit() override {}
    void set_password() override {}
    void show_about() override {}
    void show_address_book() override {}
    void show_session_recordings() override {}
    void show_settings_page(uint32_t) override {}
    void toggle_fullscreen(bool) override {}

private:
    service::feature_state_t state(uint32_t kind) const;
    ::session::i_session_window_t* page() const;

    ::session::frontend_session_t& c_;
    const session_control_links_t links_;
    // A recording this bar started and has not stopped.
    std::atomic<bool> recording_{false};
};

}  // namespace app
