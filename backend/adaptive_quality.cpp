#include "backend/adaptive_quality.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "backend/desktop_options.h"

namespace session {
namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();

bool almost_equal(double a, double b) {
    return std::fabs(a - b) <= epsilon * std::max({1.0, std::fabs(a), std::fabs(b)});
}

}  // namespace

adaptive_target_t::~adaptive_target_t() = default;

adaptive_quality_t::adaptive_quality_t(adaptive_target_t& target, const base::clock_source_t* clock)
    : logger_("adaptive_quality"), target_(target), clock_(clock) {}

bool adaptive_quality_t::decided() const {
    base::mutex_guard_t lock(lock_);
    return decided_;
}

bool adaptive_quality_t::started() const {
    base::mutex_guard_t lock(lock_);
    return started_;
}

void adaptive_quality_t::set_mode(int32_t mode) {
    base::mutex_guard_t lock(lock_);
    logger_.info("mode %d", mode);
    mode_ = mode;
    mode_known_ = true;
    if (started_ && !decided_)
        evaluate_locked();
}

void adaptive_quality_t::start() {
    base::mutex_guard_t lock(lock_);
    if (started_)
        return;
    started_ = true;
    if (mode_known_ && !decided_)
        evaluate_locked();
}

void adaptive_quality_t::set_refresh(bool on) {
    base::mutex_guard_t lock(lock_);
    refresh_ = on;
}

void adaptive_quality_t::connection_kind(bool direct, bool lan) {
    base::mutex_guard_t lock(lock_);
    lan_ = lan;
    direct_ = direct;
    estimate_valid_ = false;
    bandwidth_ = 0;
    connection_known_ = true;
    logger_.info("%s, %s", direct ? "direct" : "tunnel", lan ? "LAN" : "internet");
    if (started_ && mode_known_ && !decided_)
        evaluate_locked();
}

void adaptive_quality_t::mark_start() {
    base::mutex_guard_t lock(lock_);
    start_us_ = clock_ ? clock_->now_us() : int64_t(base::monotonic_us());
}

void adaptive_quality_t::estimate(double rate) {
    base::mutex_guard_t lock(lock_);
    if (!started_ || almost_equal(rate, bandwidth_))
        return;
    bandwidth_ = rate;
    if (std::fabs(rate) <= epsilon * std::max(1.0, std::fabs(rate))) {
        // No traffic measured: a middle quality until there is.
        estimate_valid_ = false;
        target_.set_screen_quality(fallback_level, true);
        target_.set_vp8_quality(fallback_vp8);
        return;
    }
    estimate_valid_ = true;
    if (!mode_known_ || decided_)
        return;
    if (lan_)
        decide_locked("LAN");
    else
        evaluate_by_estimate_locked();
}

void adaptive_quality_t::evaluate_locked() {
    if (lan_) {
        decide_locked("LAN");
        return;
    }
    evaluate_by_estimate_locked();
}

void adaptive_quality_t::evaluate_by_estimate_locked() {
    if (!estimate_valid_)
        return;
    if (direct_) {
        decide_locked("direct");
        return;
    }
    const int64_t now = clock_ ? clock_->now_us() : int64_t(base::monotonic_us());
    if (start_us_ >= 0 && now - start_us_ >= relayed_wait_us)
        decide_locked("relayed");
}

void adaptive_quality_t::decide_locked(const char* why) {
    desktop_options_t* d = target_.adaptive_desktop_options();
    if (!d)
        return;
    logger_.info("deciding (%s, %.1f, mode %d)", why, bandwidth_, mode_);
    d->reset_all();
    d->set(3, false);
    const bool r = refresh_;
    const double b = bandwidth_;
    auto apply = [&](uint8_t level, bool refresh, int32_t vp8, uint32_t audio) {
        target_.set_screen_quality(level, refresh);
        target_.set_vp8_quality(vp8);
        target_.set_audio_quality(audio);
    };
    const bool top = lan_ || b >= top_rate;
    if (mode_ < mode_sharp || mode_ > mode_fast) {
        logger_.warning("mode %d has no preset", mode_);
    } else if (top) {
        logger_.info("class: top");
        if (mode_ == mode_fast) {
            apply(8, true, 35, 16);
        } else {
            apply(9, true, 45, 32);
            d->reset(3);
        }
    } else if (b >= high_rate) {
        logger_.info("class: high");
        if (mode_ == mode_sharp) {
            apply(9, r, 45, 16);
        } else if (mode_ == mode_balanced) {
            apply(7, r, 35, 14);
        } else {
            apply(4, r, 25, 10);
            d->set(1, false);
        }
    } else if (b >= mid_rate) {
        logger_.info("class: middle");
        if (mode_ == mode_sharp) {
            apply(9, r, 35, 16);
        } else if (mode_ == mode_balanced) {
            apply(7, r, 25, 12);
            d->set(1, false);
        } else {
            apply(4, r, 15, 8);
            d->set(2, false);
            d->set(1, false);
        }
    } else if (b >= low_rate) {
        logger_.info("class: low");
        d->set(2, false);
        d->set(1, false);
        if (mode_ == mode_sharp) {
            apply(7, r, 15, 12);
        } else if (mode_ == mode_balanced) {
            apply(4, r, 10, 8);
        } else {
            apply(3, r, 5, 6);
            d->set(4, false);
            d->set(5, false);
        }
    } else {
        logger_.info("class: lowest");
        for (uint32_t k : {2u, 1u, 4u, 5u})
            d->set(k, false);
        if (mode_ == mode_sharp) {
            apply(4, r, 5, 8);
        } else if (mode_ == mode_balanced) {
            apply(3, r, 2, 4);
        } else {
            apply(2, r, 0, 2);
            d->set(0, false);
        }
    }
    d->apply_all();
    refresh_ = true;
    decided_ = true;
}

}  // namespace session
