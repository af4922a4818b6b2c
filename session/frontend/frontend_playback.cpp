// A recording played back through the service's player: the viewer's
// commands to the player and the player's reports to the page (IPC 0x2b
// both ways).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/log/log.h"
#include "ipc/channel.h"
#include "ipc/session_packets.h"
#include "session/frontend/frontend_session.h"
#include "session/frontend/session_view.h"

namespace session {
namespace {

// IPC 0x2b kinds: the viewer's commands and the player's reports.
enum playback_kind_t : uint32_t {
    report_ready = 0,
    command_pause = 1,
    command_speed = 2,
    report_time = 3,
    command_reset = 4,
    command_seek = 5,
    command_renderer_ready = 6,
    report_renderer_wanted = 7,
    report_seek_done = 8,
};

// The player's commands go before its pictures.
constexpr uint8_t playback_priority = 3;

}  // namespace

i_playback_control::~i_playback_control() = default;

void frontend_session_t::send_playback_command(uint32_t kind, bool flag, uint32_t value,
                                               uint64_t value64) {
    if (!is_playback() || state_.load() >= state_closing)
        return;
    channel_->send(ipc::ipc_session_option_pkt_t(kind, flag, value, value64), playback_priority,
                   -1);
}

void frontend_session_t::playback_set_paused(bool paused) {
    send_playback_command(command_pause, paused, 0, 0);
}

void frontend_session_t::playback_set_speed(double factor) {
    if (std::isnan(factor))
        return;
    // The command carries ten-thousandths in 32 bits.
    constexpr double most = double(std::numeric_limits<uint32_t>::max());
    const double scaled = std::clamp(factor * 10000.0, 0.0, most);
    send_playback_command(command_speed, false, uint32_t(scaled), 0);
}

void frontend_session_t::playback_reset() {
    logger().info("playback from the start");
    send_playback_command(command_reset, false, 0, 0);
}

void frontend_session_t::playback_seek(double fraction) {
    if (std::isnan(fraction))
        return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    logger().info("playback seeks to %.3f", fraction);
    // Through long double: a 64-bit length keeps its low digits.
    const long double at = (long double)fraction * (long double)playback_length_.load();
    send_playback_command(command_seek, false, 0, uint64_t(at));
}

void frontend_session_t::seek(uint64_t position_ms) {
    send_playback_command(command_seek, false, 0, position_ms);
}

void frontend_session_t::report_renderer_ready(bool busy) {
    send_playback_command(command_renderer_ready, !busy, 0, 0);
}

void frontend_session_t::on_playback_status(ipc::ipc_session_option_pkt_t& packet) {
    std::shared_ptr<i_session_window_t> w = window();
    if (!w)
        return;
    switch (packet.kind) {
    case report_ready:
        playback_length_ = packet.value64;
        w->playback_control(playback_duration, packet.value64);
        w->playback_control(playback_playing, packet.flag ? 1 : 0);
        break;
    case report_time: w->playback_control(playback_position, packet.value64); break;
    case report_renderer_wanted: {
        bool busy = true;
        {
            std::lock_guard<std::mutex> hold(view_lock_);
            if (view_)
                busy = view_->is_busy();
        }
        report_renderer_ready(busy);
        break;
    }
    case report_seek_done:
        if (packet.flag)
            w->playback_control(playback_position, packet.value64);
        break;
    default: break;
    }
}

}  // namespace session
