// frontend/session/frontend_playback.cpp: a recording played back through
// the service's player.
#include "frontend/session/frontend_playback.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log/log.h"
#include "frontend/session/session_link.h"
#include "ipc/session_packets.h"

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

void frontend_playback_t::send_command(uint32_t kind, bool flag, uint32_t value, uint64_t value64) {
    if (!link_.playback() || link_.closing())
        return;
    link_.send_to_service(ipc::ipc_session_option_pkt_t(kind, flag, value, value64),
                          playback_priority);
}

void frontend_playback_t::playback_set_paused(bool paused) {
    send_command(command_pause, paused, 0, 0);
}

void frontend_playback_t::playback_set_speed(double factor) {
    if (std::isnan(factor))
        return;
    // The command carries ten-thousandths in 32 bits.
    constexpr double most = double(std::numeric_limits<uint32_t>::max());
    const double scaled = std::clamp(factor * 10000.0, 0.0, most);
    send_command(command_speed, false, uint32_t(scaled), 0);
}

void frontend_playback_t::playback_reset() {
    frontend_logger().info("playback from the start");
    send_command(command_reset, false, 0, 0);
}

void frontend_playback_t::playback_seek(double fraction) {
    if (std::isnan(fraction))
        return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    frontend_logger().info("playback seeks to %.3f", fraction);
    // Through long double: a 64-bit length keeps its low digits.
    const long double at = (long double)fraction * (long double)length_.load();
    send_command(command_seek, false, 0, uint64_t(at));
}

void frontend_playback_t::seek(uint64_t position_ms) {
    send_command(command_seek, false, 0, position_ms);
}

void frontend_playback_t::report_renderer_ready(bool busy) {
    send_command(command_renderer_ready, !busy, 0, 0);
}

void frontend_playback_t::on_status(ipc::ipc_session_option_pkt_t& packet,
                                    const std::shared_ptr<i_session_window_t>& window,
                                    const std::function<bool()>& view_busy) {
    if (!window)
        return;
    switch (packet.kind) {
    case report_ready:
        length_ = packet.value64;
        window->playback_control(playback_duration, packet.value64);
        window->playback_control(playback_playing, packet.flag ? 1 : 0);
        break;
    case report_time: window->playback_control(playback_position, packet.value64); break;
    case report_renderer_wanted: report_renderer_ready(view_busy()); break;
    case report_seek_done:
        if (packet.flag)
            window->playback_control(playback_position, packet.value64);
        break;
    default: break;
    }
}

}  // namespace session
