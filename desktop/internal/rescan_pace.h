// desktop/internal/rescan_pace.h: how often a provider in rescan mode asks
// its session service again; at most once per interval, on a clock that
// tests can move.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/time/clock.h"

namespace desktop::internal {

// Any thread may ask due(); the scanning thread calls scanned().
class rescan_pace_t {
public:
    // `clock`: null for the system's monotonic clock.
    rescan_pace_t(uint64_t interval_ms, const base::clock_source_t* clock)
        : interval_us_(int64_t(interval_ms) * 1000), clock_(clock) {}

    bool due() const { return clock_.elapsed_us() - last_us_.load() >= interval_us_; }
    void scanned() { last_us_.store(clock_.elapsed_us()); }

    // Runs `scan` under `mutex` when due; a caller that finds another
    // thread scanning takes the last answer rather than wait for it.
    template <typename Mutex, typename Scan>
    void scan_if_due(Mutex& mutex, Scan&& scan) const {
        if (!due() || !mutex.try_lock())
            return;
        if (due())
            scan();
        mutex.unlock();
    }

private:
    const int64_t interval_us_;
    const base::stopwatch_t clock_;
    std::atomic<int64_t> last_us_{0};
};

}  // namespace desktop::internal
