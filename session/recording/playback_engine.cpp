// session/recording/playback_engine.cpp
#include "session/recording/playback_engine.h"

#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "prot/screen_packets.h"
#include "session/recording/playback_msgs.h"
#include "session/recording/stream_types.h"

namespace recording {
namespace {

using marker_t = prot::sess_stream_ack_pkt_t;

template <typename T>
auto value_of(fiber::msg_t* m) {
    return static_cast<T*>(m)->value;
}

}  // namespace

playback_engine_t::playback_engine_t(uint64_t duration_ms, fiber::fiber_t* owner,
                                     fiber::fiber_t* reader, const base::clock_source_t* clock)
    : logger_("playback_engine"),
      owner_(owner),
      reader_(reader),
      media_(false, clock),
      report_clock_(false, clock),
      duration_(duration_ms) {
    for (uint32_t i = 0; i < windows_.size(); ++i)
        windows_[i] = std::make_unique<playback_seq_window_t>(int32_t(i), 0);
    add_screen_stream_types(windows_[0]->dispatcher());
    add_sound_stream_types(windows_[2]->dispatcher());
    request_next();
    fiber::post(owner_, new inject_status_msg_t(1, 0));
}

playback_engine_t::~playback_engine_t() { cancel_timer(); }

const char* playback_engine_t::state_name(int32_t state, int32_t play_state, int32_t seek_state) {
    static const char* const play[] = {
        "state_play, pstate_restart",       "state_play, pstate_flush",
        "state_play, pstate_wait_packet",   "state_play, pstate_wait_timer",
        "state_play, pstate_wait_renderer", "state_play, pstate_wait_packet_renderer",
    };
    static const char* const seek[] = {
        "state_seek, sstate_restart",
        "state_seek, sstate_flush",
        "state_seek, sstate_wait_packet",
        "state_seek, sstate_wait_renderer",
        "state_seek, sstate_wait_packet_renderer",
    };
    switch (state) {
    case state_idle: return "state_idle";
    case state_play: return play_state >= 0 && play_state < 6 ? play[play_state] : "unknown";
    case state_pause: return "state_pause";
    case state_pause_wait_packet: return "state_pause_wait_packet";
    case state_seek: return seek_state >= 0 && seek_state < 5 ? seek[seek_state] : "unknown";
    default: return "unknown";
    }
}

void playback_engine_t::on_msg(const fiber::msg_ref_t& message) {
    fiber::msg_t* m = message.get();
    if (!m)
        return;
    if (m->is<fiber::timer_msg_t>() && fiber::msg_field0<uint32_t>(*m) != timer_id_)
        return;  // cancelled after it was already on its way
    bool handled = false;
    switch (state_) {
    case state_idle: handled = on_idle(m); break;
    case state_pause: handled = on_pause(m); break;
    case state_pause_wait_packet: handled = on_pause_wait_packet(m); break;
    case state_play: handled = on_play(m); break;
    case state_seek: handled = on_seek(m); break;
    default: break;
    }
    if (!handled)
        logger_.error("%s is not handled in %s", fiber::msg_name(m).c_str(), state_name());
}

bool playback_engine_t::common(fiber::msg_t* m) {
    if (m->is<set_speed_msg_t>()) {
        media_.set_rate(value_of<set_speed_msg_t>(m));
        return true;
    }
    if (m->is<renderer_ready_msg_t>()) {
        renderer_ready_ = value_of<renderer_ready_msg_t>(m) != 0;
        return true;
    }
    return false;
}

bool playback_engine_t::on_idle(fiber::msg_t* m) {
    if (m->is<reset_playback_msg_t>()) {
        state_ = state_play;
        restart(false, false);
        return true;
    }
    if (m->is<seek_msg_t>()) {
        state_ = state_seek;
        pause_after_seek_ = false;
        seek_target_ = value_of<seek_msg_t>(m);
        restart(false, false);
        report_seek(1);
        return true;
    }
    return common(m);
}

bool playback_engine_t::on_pause(fiber::msg_t* m) {
    if (m->is<reset_playback_msg_t>()) {
        state_ = state_play;
        restart(false, true);
        return true;
    }
    if (m->is<seek_msg_t>()) {
        seek_while_paused(value_of<seek_msg_t>(m), false);
        return true;
    }
    if (m->is<pck_msg_t>()) {
        logger_.error("a packet arrived while paused with no request outstanding");
        return true;
    }
    if (m->is<set_paused_msg_t>()) {
        if (value_of<set_paused_msg_t>(m) == 0) {
            state_ = state_play;
            media_.resume();
            request_next();
            pstate_ = renderer_ready_ ? pstate_wait_packet : pstate_wait_packet_renderer;
        }
        return true;
    }
    return common(m);
}

bool playback_engine_t::on_pause_wait_packet(fiber::msg_t* m) {
    if (m->is<reset_playback_msg_t>()) {
        state_ = state_play;
        restart(false, false);
        return true;
    }
    if (m->is<seek_msg_t>()) {
        seek_while_paused(value_of<seek_msg_t>(m), true);
        return true;
    }
    if (m->is<pck_msg_t>()) {
        take(m);
        inject_current();
        state_ = state_pause;
        return true;
    }
    if (m->is<set_paused_msg_t>()) {
        if (value_of<set_paused_msg_t>(m) == 0) {
            media_.resume();
            state_ = state_play;
            pstate_ = renderer_ready_ ? pstate_wait_packet : pstate_wait_packet_renderer;
        }
        return true;
    }
    if (m->is<stream_finished_msg_t>()) {
        final_report();
        return true;
    }
    return common(m);
}

bool playback_engine_t::on_play(fiber::msg_t* m) {
    const bool reset = m->is<reset_playback_msg_t>();
    const bool pck = m->is<pck_msg_t>();
    const bool finished = m->is<stream_finished_msg_t>();
    const bool ready_msg = m->is<renderer_ready_msg_t>();
    const bool ready = ready_msg && value_of<renderer_ready_msg_t>(m) != 0;
    const bool pause_on = m->is<set_paused_msg_t>() && value_of<set_paused_msg_t>(m) != 0;
    const bool pause_msg = m->is<set_paused_msg_t>();
    const bool seek = m->is<seek_msg_t>();
    const uint64_t t = seek ? value_of<seek_msg_t>(m) : 0;
    const bool far_seek = seek && !is_near(t);
    const bool forward = seek && t >= media_.now();

    switch (pstate_) {
    case pstate_restart:
        // Answers to requests made before the rewind, and restart requests
        // while one is running.
        if (reset || pck || finished)
            return true;
        if (m->is<reset_playback_ack_t>()) {
            fiber::post(owner_, new inject_status_msg_t(1, 0));
            for (auto& w : windows_)
                w->run();
            at_end_ = false;
            request_next();
            set_streams(true);
            media_.reset();
            fiber::post(owner_, new get_renderer_state_msg_t);
            pstate_ = pstate_wait_packet_renderer;
            return true;
        }
        return common(m);
    case pstate_flush:
        if (reset || pause_msg)
            return true;
        if (seek) {
            state_ = state_seek;
            sstate_ = sstate_flush;
            seek_target_ = t;
            pause_after_seek_ = false;
            report_seek(1);
            return true;
        }
        if (pck) {
            take_and_set_clock(m);
            inject_current();
            rewind_when_drained(pstate_, pstate_restart);
            return true;
        }
        if (finished) {
            force_rewind(pstate_, pstate_restart);
            return true;
        }
        return common(m);
    case pstate_wait_packet:
        if (reset) {
            restart(false, false);
            return true;
        }
        if (seek) {
            seek_from_play(t, false, sstate_wait_packet);
            return true;
        }
        if (pck) {
            take(m);
            release_when_due();
            return true;
        }
        if (pause_msg) {
            if (pause_on) {
                state_ = state_pause_wait_packet;
                media_.pause();
            }
            return true;
        }
        if (ready_msg) {
            renderer_ready_ = ready;
            if (!ready)
                pstate_ = pstate_wait_packet_renderer;
            return true;
        }
        if (finished) {
            final_report();
            return true;
        }
        return common(m);
    case pstate_wait_timer:
        if (reset) {
            cancel_timer();
            restart(true, true);
            return true;
        }
        if (seek) {
            if (!far_seek)
                return true;
            cancel_timer();
            seek_to(t);
            if (!forward) {
                restart(true, true);
            } else {
                inject_current();
                request_next();
                set_streams(false);
                sstate_ = sstate_wait_packet;
                injected_ = 1;
            }
            return true;
        }
        if (m->is<fiber::timer_msg_t>()) {
            timer_id_ = 0;
            report_time_now();
            if (media_before_packet()) {
                arm_timer();
            } else {
                inject_current();
                request_next();
                pstate_ = pstate_wait_packet;
            }
            return true;
        }
        if (pause_msg) {
            if (pause_on) {
                cancel_timer();
                report_time_now();
                inject_current();
                media_.pause();
                state_ = state_pause;
            }
            return true;
        }
        if (ready_msg) {
            renderer_ready_ = ready;
            if (!ready) {
                cancel_timer();
                pstate_ = pstate_wait_renderer;
            }
            return true;
        }
        return common(m);
    case pstate_wait_renderer:
        if (reset) {
            restart(true, true);
            return true;
        }
        if (seek) {
            seek_from_play(t, true, sstate_wait_renderer);
            return true;
        }
        if (pause_msg) {
            if (pause_on) {
                inject_current();
                report_time_now();
                media_.pause();
                state_ = state_pause;
            }
            return true;
        }
        if (ready_msg) {
            renderer_ready_ = ready;
            if (ready) {
                release_when_due();
            }
            return true;
        }
        return common(m);
    case pstate_wait_packet_renderer:
        if (reset) {
            restart(false, false);
            return true;
        }
        if (seek) {
            seek_from_play(t, false, sstate_wait_packet_renderer);
            return true;
        }
        if (pck) {
            take(m);
            pstate_ = pstate_wait_renderer;
            return true;
        }
        if (pause_msg) {
            if (pause_on) {
                report_time_now();
                media_.pause();
                state_ = state_pause_wait_packet;
            }
            return true;
        }
        if (ready_msg) {
            renderer_ready_ = ready;
            if (ready)
                pstate_ = pstate_wait_packet;
            return true;
        }
        if (finished) {
            final_report();
            return true;
        }
        return common(m);
    default: return false;
    }
}

bool playback_engine_t::on_seek(fiber::msg_t* m) {
    const bool reset = m->is<reset_playback_msg_t>();
    const bool pck = m->is<pck_msg_t>();
    const bool finished = m->is<stream_finished_msg_t>();
    const bool ready_msg = m->is<renderer_ready_msg_t>();
    const bool ready = ready_msg && value_of<renderer_ready_msg_t>(m) != 0;
    const bool pause_msg = m->is<set_paused_msg_t>();
    const bool pause_on = pause_msg && value_of<set_paused_msg_t>(m) != 0;
    const bool seek = m->is<seek_msg_t>();
    const uint64_t t = seek ? value_of<seek_msg_t>(m) : 0;
    if (seek) {
        // A new target while seeking: only one before the media clock
        // needs the rewind (the flush and restart sub-states rewind anyway).
        seek_target_ = t;
        report_seek(1);
        if (t < media_.now()) {
            if (sstate_ == sstate_wait_packet || sstate_ == sstate_wait_packet_renderer)
                restart(false, false);
            else if (sstate_ == sstate_wait_renderer)
                restart(true, true);
        }
        return true;
    }

    switch (sstate_) {
    case sstate_restart:
        if (pck || finished)
            return true;
        if (m->is<reset_playback_ack_t>()) {
            media_.reset();
            for (auto& w : windows_)
                w->run();
            at_end_ = false;
            set_streams(false);
            fiber::post(owner_, new inject_status_msg_t(1, 0));
            injected_ = 0;
            request_next();
            sstate_ = renderer_ready_ ? sstate_wait_packet : sstate_wait_packet_renderer;
            return true;
        }
        return common(m);
    case sstate_flush:
        if (reset) {
            state_ = state_play;
            report_seek(0);
            pstate_ = pstate_flush;
            return true;
        }
        if (pck) {
            take_and_set_clock(m);
            inject_current();
            rewind_when_drained(sstate_, sstate_restart);
            return true;
        }
        if (finished) {
            force_rewind(sstate_, sstate_restart);
            return true;
        }
        if (pause_msg)
            return true;
        return common(m);
    case sstate_wait_packet:
        if (reset) {
            state_ = state_play;
            report_seek(0);
            restart(false, false);
            return true;
        }
        if (pck) {
            take_and_set_clock(m);
            if (injected_ > seek_burst) {
                sstate_ = sstate_wait_renderer;
                fiber::post(owner_, new get_renderer_state_msg_t);
                return true;
            }
            inject_current();
            request_next();
            if (current_time_ < seek_target_)
                return true;
            end_seek();
            if (pause_after_seek_) {
                media_.pause();
                state_ = state_pause_wait_packet;
            } else {
                state_ = state_play;
                pstate_ = pstate_wait_packet;
            }
            return true;
        }
        if (pause_msg) {
            leave_seek(pause_on, state_pause_wait_packet, pstate_wait_packet);
            return true;
        }
        if (ready_msg) {
            renderer_ready_ = ready;
            if (!ready)
                sstate_ = sstate_wait_packet_renderer;
            return true;
        }
        if (finished) {
            final_report();
            return true;
        }
        return common(m);
    case sstate_wait_renderer:
        if (reset) {
            state_ = state_play;
            report_seek(0);
            restart(true, true);
            return true;
        }
        if (pause_msg) {
            inject_current();
            leave_seek(pause_on, state_pause, pstate_wait_renderer);
            return true;
        }
        if (ready_msg) {
            renderer_ready_ = ready;
            if (ready) {
                injected_ = 0;
                inject_current();
                request_next();
                sstate_ = sstate_wait_packet;
            }
            return true;
        }
        return common(m);
    case sstate_wait_packet_renderer:
        if (reset) {
            state_ = state_play;
            report_seek(0);
            restart(false, false);
            return true;
        }
        if (pck) {
            take_and_set_clock(m);
            if (current_time_ < seek_target_) {
                sstate_ = sstate_wait_renderer;
                return true;
            }
            report_time(media_.now(), true);
            set_streams(true);
            report_seek(0);
            if (pause_after_seek_) {
                media_.pause();
                state_ = state_pause;
            } else {
                state_ = state_play;
                pstate_ = pstate_wait_renderer;
            }
            return true;
        }
        if (pause_msg) {
            leave_seek(pause_on, state_pause_wait_packet, pstate_wait_packet_renderer);
            return true;
        }
        if (ready_msg) {
            renderer_ready_ = ready;
            if (ready)
                sstate_ = sstate_wait_packet;
            return true;
        }
        if (finished) {
            final_report();
            return true;
        }
        return common(m);
    default: return false;
    }
}

void playback_engine_t::seek_from_play(uint64_t t, bool holding, int32_t forward_state) {
    if (is_near(t))
        return;
    const bool forward = t >= media_.now();
    seek_to(t);
    if (!forward) {
        restart(holding, holding);
        return;
    }
    set_streams(false);
    sstate_ = forward_state;
    injected_ = 0;
}

void playback_engine_t::release_when_due() {
    if (media_before_packet()) {
        arm_timer();
        pstate_ = pstate_wait_timer;
        return;
    }
    report_time_now();
    inject_current();
    request_next();
    pstate_ = pstate_wait_packet;
}

void playback_engine_t::request_next() { fiber::post(reader_, new next_msg_t); }

void playback_engine_t::report_time(uint64_t t, bool forced) {
    const uint64_t now = report_clock_.now();
    if (!forced && now - last_report_ <= report_interval_ms)
        return;
    fiber::post(owner_, new inject_time_msg_t(t));
    last_report_ = now;
}

void playback_engine_t::report_seek(uint8_t status) {
    fiber::post(owner_, new inject_seek_status_t(seek_target_, status));
}

void playback_engine_t::take(fiber::msg_t* m) {
    auto* p = static_cast<pck_msg_t*>(m);
    current_ = p->data;
    current_time_ = p->time;
}

void playback_engine_t::take_and_set_clock(fiber::msg_t* m) {
    take(m);
    media_.set(int64_t(current_time_));
    report_time_now();
}

void playback_engine_t::inject_current() {
    if (current_.size() == 0)
        return;
    base::shared_buffer_t packet = std::move(current_);
    current_ = base::shared_buffer_t();
    int32_t answer = 1;
    uint32_t stream = 0;
    for (; stream < windows_.size() && answer == 1; ++stream)
        answer = windows_[stream]->process(packet.data(), packet.size());
    if (answer == 0) {
        inject(packet);
        ++injected_;
    } else if (answer == 2) {
        // A damaged recording: the stream's numbers ran out. The packet is
        // skipped and playback goes on.
        if (!exhausted_logged_[stream - 1])
            logger_.error("stream %u: no free number left, recorded packets are skipped",
                          stream - 1);
        exhausted_logged_[stream - 1] = true;
    } else {
        logger_.debug("a recorded packet of type 0x%02x is not played", packet.data()[0]);
    }
}

void playback_engine_t::inject(const base::shared_buffer_t& bytes) {
    fiber::post(owner_, new inject_msg_t(bytes));
}

void playback_engine_t::inject_marker(uint8_t stream, uint8_t sequence, uint64_t mode) {
    const std::vector<uint8_t> b = message_bytes(marker_t(stream, sequence, mode));
    inject(base::shared_buffer_t::from_bytes(b.data(), uint32_t(b.size())));
}

void playback_engine_t::arm_timer() {
    const uint64_t now = media_.now();
    const uint64_t wait = current_time_ > now ? current_time_ - now : 0;
    const double rate = media_.rate() > 0 ? media_.rate() : 1.0;
    uint64_t delay = uint64_t(double(wait) / rate);
    if (delay > max_timer_ms)
        delay = max_timer_ms;
    cancel_timer();
    timer_id_ = fiber::current_scheduler()->add_timer(fiber::current(), uint32_t(delay));
}

void playback_engine_t::cancel_timer() {
    if (timer_id_ == 0)
        return;
    if (fiber::scheduler_t* s = fiber::current_scheduler())
        s->cancel_timer(timer_id_);
    timer_id_ = 0;
}

void playback_engine_t::seek_to(uint64_t t) {
    state_ = state_seek;
    pause_after_seek_ = false;
    seek_target_ = t;
    report_seek(1);
}

void playback_engine_t::set_streams(bool enabled) {
    logger_.debug("%s the screen and sound streams", enabled ? "Enabling" : "Disabling");
    for (uint8_t stream : {uint8_t(0), uint8_t(2)}) {
        uint8_t sequence = 0;
        if (windows_[stream]->reserve(sequence) == 0)
            inject_marker(stream, sequence, enabled ? marker_t::flag_resume : marker_t::flag_pause);
    }
}

void playback_engine_t::inject_stream_resets() {
    uint8_t value = 0;
    std::array<uint8_t, 3> sequences{};
    for (uint32_t i = 0; i < windows_.size(); ++i) {
        uint8_t sequence = 0;
        if (windows_[i]->reserve(sequence) == 0)
            value = sequence;
        sequences[i] = value;
    }
    for (uint8_t i = 0; i < 3; ++i)
        inject_marker(i, sequences[i], marker_t::flag_restart);
}

bool playback_engine_t::all_drained() const {
    for (const auto& w : windows_)
        if (!w->is_complete())
            return false;
    return true;
}

void playback_engine_t::restart(bool inject, bool ask) {
    bool drained = true;
    for (auto& w : windows_)
        drained = w->finish() == 2 && drained;
    if (!drained && inject)
        inject_current();
    if (!drained && at_end_ && !ask) {
        // Nothing more will come from the reader to drain the windows.
        force_rewind(pstate_, pstate_restart);
        sstate_ = sstate_restart;
        return;
    }
    if (all_drained()) {
        fiber::post(reader_, new reset_playback_msg_t);
        inject_stream_resets();
        pstate_ = pstate_restart;
        sstate_ = sstate_restart;
        return;
    }
    if (ask)
        request_next();
    pstate_ = pstate_flush;
    sstate_ = sstate_flush;
}

void playback_engine_t::rewind_when_drained(int32_t& sub_state, int32_t restart_state) {
    if (!all_drained()) {
        request_next();
        return;
    }
    fiber::post(reader_, new reset_playback_msg_t);
    inject_stream_resets();
    sub_state = restart_state;
}

void playback_engine_t::force_rewind(int32_t& sub_state, int32_t restart_state) {
    // The recording ended with numbers still open (a damaged file): the
    // windows start afresh, the reset markers renumber the viewer's streams.
    logger_.warning("the recording ended before its streams drained");
    for (auto& w : windows_)
        w->reset();
    fiber::post(reader_, new reset_playback_msg_t);
    inject_stream_resets();
    sub_state = restart_state;
}

void playback_engine_t::final_report() {
    report_time(duration_, true);
    state_ = state_idle;
    at_end_ = true;
}

void playback_engine_t::end_seek() {
    set_streams(true);
    report_seek(0);
    report_time(media_.now(), true);
}

void playback_engine_t::seek_while_paused(uint64_t t, bool packet_asked) {
    if (is_near(t))
        return;
    const bool forward = t >= media_.now();
    state_ = state_seek;
    pause_after_seek_ = true;
    seek_target_ = t;
    report_seek(1);
    if (forward) {
        injected_ = 0;
        // A packet already asked for is the first of the seek.
        if (!packet_asked)
            request_next();
        set_streams(false);
        sstate_ = renderer_ready_ ? sstate_wait_packet : sstate_wait_packet_renderer;
    } else {
        restart(false, !packet_asked);
    }
}

void playback_engine_t::leave_seek(bool pause, int32_t paused_state, int32_t playing_pstate) {
    end_seek();
    if (pause) {
        media_.pause();
        state_ = paused_state;
    } else {
        media_.resume();
        state_ = state_play;
        pstate_ = playing_pstate;
    }
}

bool playback_engine_t::is_near(uint64_t t) const {
    const uint64_t now = media_.now();
    return (t > now ? t - now : now - t) < near_seek_ms;
}

}  // namespace recording
