// frontend/session/frontend_playback.h: a recording played back through the
// service's player, a part of the viewer's session controller
// (frontend_session_t owns it): the viewer's commands to the player and
// the player's reports to the page (IPC 0x2b both ways). It is the page's
// player controls' listener; a session with a peer sends no command.
//
// Threads: the commands from the GUI thread and the application, the
// reports on the channel's workers. No lock: the one state, the
// recording's length, is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "frontend/session/playback_control.h"
#include "frontend/session/session_window.h"

namespace ipc {
class ipc_session_option_pkt_t;
}

namespace session {

class i_session_link_t;

class frontend_playback_t final : public i_playback_control, public i_playback_listener_t {
public:
    // `link` borrowed: the host outlives the part.
    explicit frontend_playback_t(i_session_link_t& link) : link_(link) {}
    frontend_playback_t(const frontend_playback_t&) = delete;
    frontend_playback_t& operator=(const frontend_playback_t&) = delete;

    // i_playback_control. The speed is held to what the command carries
    // (0 to 429496.7295).
    void playback_set_paused(bool paused) override;
    void playback_set_speed(double factor) override;
    void playback_reset() override;
    void playback_seek(double fraction) override;
    void report_renderer_ready(bool busy) override;
    // i_playback_listener_t: the page's player controls.
    void seek(uint64_t position_ms) override;
    void set_playing(bool playing) override { playback_set_paused(!playing); }

    // The recording's length in milliseconds, as the player reported it.
    uint64_t length() const { return length_.load(); }
    // A report of the player to `window` (none: dropped); `view_busy`
    // answers the player's question whether the view can take more.
    void on_status(ipc::ipc_session_option_pkt_t& packet,
                   const std::shared_ptr<i_session_window_t>& window,
                   const std::function<bool()>& view_busy);

private:
    void send_command(uint32_t kind, bool flag, uint32_t value, uint64_t value64);

    i_session_link_t& link_;
    std::atomic<uint64_t> length_{0};
};

}  // namespace session
