// session/recording/playback_engine.h: the player of a recording. It asks
// the reader for one record at a time, releases each packet to the owner
// when its time stamp is due on a media clock running at the chosen
// speed, and handles pause, speed, seek, restart and the viewer's
// renderer readiness. Forward seeks fast-forward with the screen and
// sound streams switched off; backward seeks and restarts drain the
// streams' number windows before the reader rewinds. Runs on the player
// fiber only; it owns its windows and clocks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/time/clock.h"
#include "fiber/msg.h"
#include "session/recording/seq_window.h"

namespace fiber {
class fiber_t;
}

namespace recording {

class playback_engine_t {
public:
    enum state_t : int32_t {
        state_idle = 0,
        state_play = 1,
        state_pause = 2,
        state_pause_wait_packet = 3,
        state_seek = 4,
    };
    enum play_state_t : int32_t {
        pstate_restart = 0,
        pstate_flush = 1,
        pstate_wait_packet = 2,
        pstate_wait_timer = 3,
        pstate_wait_renderer = 4,
        pstate_wait_packet_renderer = 5,
    };
    enum seek_state_t : int32_t {
        sstate_restart = 0,
        sstate_flush = 1,
        sstate_wait_packet = 2,
        sstate_wait_renderer = 3,
        sstate_wait_packet_renderer = 4,
    };
    // The pacing timer never waits longer, so speed changes take effect soon.
    static constexpr uint32_t max_timer_ms = 25;
    // Time reports to the owner at most this often (besides forced ones).
    static constexpr uint64_t report_interval_ms = 200;
    // Seeks closer than this to the media clock are ignored.
    static constexpr uint64_t near_seek_ms = 1000;
    // Packets a forward seek releases before it asks for the renderer.
    static constexpr uint32_t seek_burst = 100;

    // Starts playing: asks the reader for the first record and tells the
    // owner that playback started. `clock` (null: the system's) drives
    // the media and report clocks; the pacing timers run on the current
    // fiber's scheduler, their expiry coming back through on_msg.
    playback_engine_t(uint64_t duration_ms, fiber::fiber_t* owner, fiber::fiber_t* reader,
                      const base::clock_source_t* clock = nullptr);
    playback_engine_t(const playback_engine_t&) = delete;
    playback_engine_t& operator=(const playback_engine_t&) = delete;
    ~playback_engine_t();

    void on_msg(const fiber::msg_ref_t& message);

    int32_t state() const { return state_; }
    int32_t play_state() const { return pstate_; }
    int32_t seek_state() const { return sstate_; }
    // "state_play, pstate_wait_packet" and the like; "unknown" out of range.
    static const char* state_name(int32_t state, int32_t play_state, int32_t seek_state);
    const char* state_name() const { return state_name(state_, pstate_, sstate_); }
    uint64_t media_now() const { return media_.now(); }
    double rate() const { return media_.rate(); }
    bool renderer_ready() const { return renderer_ready_; }
    uint64_t seek_target() const { return seek_target_; }
    uint32_t injected() const { return injected_; }
    const playback_seq_window_t& window(uint32_t stream) const { return *windows_[stream]; }

private:
    bool on_idle(fiber::msg_t* m);
    bool on_pause(fiber::msg_t* m);
    bool on_pause_wait_packet(fiber::msg_t* m);
    bool on_play(fiber::msg_t* m);
    bool on_seek(fiber::msg_t* m);
    // Speed and renderer flag, shared by most states: true when handled.
    bool common(fiber::msg_t* m);

    // A seek while playing (not near): backward rewinds, releasing the
    // held packet when `holding`; forward fast-forwards in `forward_state`.
    void seek_from_play(uint64_t t, bool holding, int32_t forward_state);
    // The held packet now when due, else after the pacing timer.
    void release_when_due();
    void request_next();
    void report_time(uint64_t t, bool forced);
    void report_time_now() { report_time(media_.now(), false); }
    void report_seek(uint8_t status);
    void take(fiber::msg_t* m);
    void take_and_set_clock(fiber::msg_t* m);
    void inject_current();
    void inject(const base::shared_buffer_t& bytes);
    void inject_marker(uint8_t stream, uint8_t sequence, uint64_t mode);
    void arm_timer();
    void cancel_timer();
    void seek_to(uint64_t t);
    void set_streams(bool enabled);
    void inject_stream_resets();
    void restart(bool inject, bool ask);
    bool all_drained() const;
    // The reader rewinds once every window drained; else more is asked for.
    void rewind_when_drained(int32_t& sub_state, int32_t restart_state);
    // Rewinds with the windows emptied: the end came before they drained.
    void force_rewind(int32_t& sub_state, int32_t restart_state);
    void final_report();
    void end_seek();
    // A seek asked for while paused; `packet_asked`: a read is outstanding.
    void seek_while_paused(uint64_t t, bool packet_asked);
    // A pause or resume that arrives during a seek ends it in that state.
    void leave_seek(bool pause, int32_t paused_state, int32_t playing_pstate);
    bool is_near(uint64_t t) const;
    bool media_before_packet() const { return media_.now() < current_time_; }

    base::logger_t logger_;
    int32_t state_ = state_play;
    int32_t pstate_ = pstate_wait_packet;
    int32_t sstate_ = sstate_wait_packet;
    fiber::fiber_t* owner_;
    fiber::fiber_t* reader_;
    base::rate_clock_t media_;
    base::rate_clock_t report_clock_;
    uint64_t last_report_ = 0;
    uint32_t timer_id_ = 0;
    base::shared_buffer_t current_;
    uint64_t current_time_ = 0;
    uint64_t duration_;
    uint64_t seek_target_ = 0;
    bool renderer_ready_ = true;
    uint32_t injected_ = 0;
    bool pause_after_seek_ = false;
    // The reader reported the end and has not rewound since.
    bool at_end_ = false;
    std::array<std::unique_ptr<playback_seq_window_t>, 3> windows_;
    // A stream whose window ran out is logged once.
    std::array<bool, 3> exhausted_logged_{};
};

}  // namespace recording
