// tests/support/manual_clock.h: a clock that does not jump and moves only
// when a test moves it. Any thread may read it while the test moves it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/time/clock.h"

namespace test {

class manual_clock_t : public base::clock_source_t {
public:
    explicit manual_clock_t(int64_t start_us = 1000000) : now_(start_us) {}

    int64_t now_us() const override { return now_.load(std::memory_order_acquire); }
    void advance_ms(int64_t ms) { now_.fetch_add(ms * 1000, std::memory_order_acq_rel); }
    void advance_us(int64_t us) { now_.fetch_add(us, std::memory_order_acq_rel); }
    void set_us(int64_t us) { now_.store(us, std::memory_order_release); }

private:
    std::atomic<int64_t> now_;
};

}  // namespace test
