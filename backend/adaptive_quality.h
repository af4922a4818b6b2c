// backend/adaptive_quality.h: the quality preset a session picks
// once when the viewer asks for adaptive quality: from the kind of link
// (local network, direct, relayed) and the service's bandwidth estimate it
// chooses the screen quality, the VP8 quality, the audio quality and which
// desktop options go off.
//
// Threads: the option handler, the mailbox handlers and the channel start
// call it from different workers; one lock serialises them and is held
// while the preset is applied.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/threads/lock.h"
#include "base/time/clock.h"

namespace session {

class desktop_options_t;

// What a preset changes.
class adaptive_target_t {
public:
    virtual ~adaptive_target_t();
    virtual void set_screen_quality(uint8_t level, bool refresh) = 0;
    virtual void set_vp8_quality(int32_t value) = 0;
    // 0..63; the audio capture turns it into a bit rate.
    virtual void set_audio_quality(uint32_t value) = 0;
    // Null: the session has no holder and never decides.
    virtual desktop_options_t* adaptive_desktop_options() = 0;
};

class adaptive_quality_t {
public:
    // Estimates in the unit of the service's send queue (KiB per second).
    static constexpr double top_rate = 1500;
    static constexpr double high_rate = 500;
    static constexpr double mid_rate = 250;
    static constexpr double low_rate = 90;
    // A relayed link decides only this long after the channels started.
    static constexpr int64_t relayed_wait_us = 2500000;
    // While no estimate exists.
    static constexpr uint8_t fallback_level = 7;
    static constexpr int32_t fallback_vp8 = 20;

    // `target` and `clock` (null: the system's) are borrowed and must
    // outlive the record.
    explicit adaptive_quality_t(adaptive_target_t& target,
                                const base::clock_source_t* clock = nullptr);
    adaptive_quality_t(const adaptive_quality_t&) = delete;
    adaptive_quality_t& operator=(const adaptive_quality_t&) = delete;

    // The presets by mode: the sharpest picture first, the fastest last.
    static constexpr int32_t mode_sharp = 0;
    static constexpr int32_t mode_balanced = 1;
    static constexpr int32_t mode_fast = 2;

    // mode_sharp, mode_balanced or mode_fast (the viewer's option 7 values
    // 1 to 3).
    void set_mode(int32_t mode);
    void start();
    void set_refresh(bool on);
    // From the service's connection report: `direct` a link that is not
    // relayed, `lan` one on the local network.
    void connection_kind(bool direct, bool lan);
    void estimate(double rate);
    // The session's channels started: a relayed link waits from here.
    void mark_start();

    bool decided() const;
    bool started() const;

private:
    void evaluate_locked();
    void evaluate_by_estimate_locked();
    void decide_locked(const char* why);

    base::logger_t logger_;
    adaptive_target_t& target_;
    const base::clock_source_t* clock_;
    mutable base::recursive_mutex_t lock_;
    int32_t mode_ = 0;
    int64_t start_us_ = -1;
    bool refresh_ = true;
    bool started_ = false;
    bool decided_ = false;
    bool lan_ = false;
    bool direct_ = false;
    bool connection_known_ = false;
    bool mode_known_ = false;
    bool estimate_valid_ = false;
    double bandwidth_ = 0;
};

}  // namespace session
