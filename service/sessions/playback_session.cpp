// A recorded session played into the local process that asked for it, as
// if it came from a peer. The recording is opened with the requester's
// rights, so a path it names never reaches a file it could not read.
#include <unistd.h>

#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/session_packets.h"
#include "prot/session_frame.h"
#include "service/admission/admission_msgs.h"
#include "service/hub/packet_msg.h"
#include "service/platform/requester_rights.h"
#include "service/sessions/recording_player.h"
#include "service/sessions/service_session.h"
#include "vexnet/socket_msgs.h"

namespace service {

namespace {

constexpr result_t playback_file_not_found = result_t::make_session_end(15);
constexpr result_t playback_file_damaged = result_t::make_session_end(16);
constexpr result_t playback_file_invalid = result_t::make_session_end(17);

// IPC 0x2b kinds.
enum option_kind_t : uint32_t {
    option_ready = 0,
    option_pause = 1,
    option_speed = 2,
    option_time = 3,
    option_restart = 4,
    option_seek = 5,
    option_renderer_ready = 6,
    option_renderer_wanted = 7,
    option_seek_status = 8,
};

result_t open_failure(int32_t code) {
    switch (code) {
    case recording_not_found: return playback_file_not_found;
    case recording_invalid: return playback_file_invalid;
    default: return playback_file_damaged;
    }
}

}  // namespace

void service_session_t::start_playback(const outgoing_request_t& request) {
    kind = 3;
    stop_timers();
    take_requester(request);
    admission_timer_.start(outgoing_wait_ms(admission_timer_ms));
    uint8_t flag = 0;
    base::string_t text;
    if (!wait_backend_reply(flag, text))
        return;
    stop_timers();
    play_recording(request.recording);
}

void service_session_t::play_recording(const base::string_t& path) {
    redeliver_deferred();
    const bool drop = outgoing_.uid != uint32_t(geteuid());
    if (drop && geteuid() != 0) {
        log_.error("the recording of uid %u cannot be opened with its rights", outgoing_.uid);
        send_to_backend(ipc::ipc_result_pkt_t(playback_file_not_found));
        return;
    }
    int32_t error = 0;
    const int fd = open_as_requester(path, drop, outgoing_.uid, outgoing_.gid, &error);
    std::unique_ptr<recording_player_t> player = make_recording_player(fiber::current());
    const int32_t opened = fd < 0 ? int32_t(recording_not_found) : player->open(fd);
    if (opened != recording_opened) {
        const result_t r = open_failure(opened);
        log_.error("the recording %s cannot be played: %s (io %d)", path.c_str(),
                   r.to_name().c_str(), error);
        send_to_backend(ipc::ipc_result_pkt_t(r));
        return;
    }
    player->start();
    const void* link = backend_link_.get();
    for (;;) {
        fiber::msg_ref_t m = next_message();
        if (!m) {
            log_.info("the playback is told to quit");
            end_result_ = desk_rt_quit;
            break;
        }
        if (auto* inject = fiber::msg_as<inject_msg_t>(m)) {
            prot::session_frame_pkt_t frame;
            frame.payload = inject->bytes;
            send_to_backend(frame);
        } else if (auto* time = fiber::msg_as<inject_time_msg_t>(m)) {
            send_to_backend(ipc::ipc_session_option_pkt_t(option_time, false, 0, time->time));
        } else if (auto* status = fiber::msg_as<inject_status_msg_t>(m)) {
            if (status->status == 0) {
                log_.error("the recording's stream failed (code %d)", status->code);
                send_to_backend(ipc::ipc_result_pkt_t(playback_file_damaged));
                break;
            }
            if (status->status == 1)
                send_to_backend(ipc::ipc_session_option_pkt_t(option_ready, player->state(),
                                                              uint32_t(player->speed() * 10000),
                                                              player->length()));
        } else if (auto* seek = fiber::msg_as<inject_seek_status_t>(m)) {
            send_to_backend(ipc::ipc_session_option_pkt_t(option_seek_status, seek->status != 0, 0,
                                                          seek->target));
        } else if (fiber::msg_as<get_renderer_state_msg_t>(m)) {
            send_to_backend(ipc::ipc_session_option_pkt_t(option_renderer_wanted, false, 0, 0));
        } else if (auto option = packet_from<ipc::ipc_session_option_pkt_t>(ipc_.get(), m)) {
            switch (option->kind) {
            case option_pause: player->set_paused(option->flag); break;
            case option_speed: player->set_speed(option->value * 0.0001); break;
            case option_restart: player->restart(); break;
            case option_seek: player->seek(option->value64); break;
            case option_renderer_ready: player->renderer_ready(option->flag); break;
            default: log_.debug("playback command %u ignored", option->kind); break;
            }
        } else if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &admission_timer_)) {
            log_.error("the playback timed out");
            break;
        } else if (auto* closed = fiber::msg_as_from<vexnet::close_msg_t>(m, link)) {
            log_.info("the requester ended %s",
                      closed->result() == desk_rt_ipc_error ? "unexpectedly" : "normally");
            break;
        } else if (auto* error_msg = fiber::msg_as_from<vexnet::error_msg_t>(m, link)) {
            log_.error("the requester's channel failed: %s", error_msg->result().to_name().c_str());
            break;
        } else if (auto result = packet_from<ipc::ipc_result_pkt_t>(ipc_.get(), m)) {
            log_.info("the requester ends the playback: %s", result->result.to_name().c_str());
            break;
        } else {
            log_.debug("%s is not for the playback", fiber::msg_name(m.get()).c_str());
        }
    }
    log_.info("the playback ends");
}

}  // namespace service
