// vexnet/deadline.h: the time budget that every blocking step of one
// connection attempt counts against.
#pragma once

#include <cstdint>

namespace fiber {
class timer_t;
}

namespace vexnet {

// Plain data: a start on the boot-time millisecond clock (its low 32 bits,
// so it wraps after about 49 days; all arithmetic is modulo 2^32) and a
// duration in milliseconds, 0 for no time limit.
struct deadline_t {
    uint32_t start = 0;
    uint32_t duration = 0;

    deadline_t() = default;
    deadline_t(uint32_t start_ms, uint32_t duration_ms) : start(start_ms), duration(duration_ms) {}
    // Starts now.
    static deadline_t after(uint32_t duration_ms);
    // Never expires.
    static deadline_t none() { return deadline_t(); }

    // Low 32 bits of CLOCK_BOOTTIME in milliseconds.
    static uint32_t now_ms();

    bool is_limited() const { return duration != 0; }
    // Milliseconds left at `now` (0 once spent); UINT32_MAX without a limit.
    uint32_t remaining_at(uint32_t now) const;
    uint32_t remaining_ms() const { return remaining_at(now_ms()); }
    bool expired_at(uint32_t now) const { return is_limited() && remaining_at(now) == 0; }
    bool expired() const { return expired_at(now_ms()); }

    // Starts `timer` (bound to the calling fiber) for the time left; a
    // deadline without limit starts nothing and returns false. A spent
    // deadline starts the shortest timer (1 ms) so that the waiter still
    // wakes through its mailbox.
    bool start_timer(fiber::timer_t& timer) const;
};

}  // namespace vexnet
