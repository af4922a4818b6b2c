#include "vexnet/deadline.h"

#include <time.h>

#include <cstdint>

#include "fiber/timer.h"

namespace vexnet {

deadline_t deadline_t::after(uint32_t duration_ms) { return deadline_t(now_ms(), duration_ms); }

uint32_t deadline_t::now_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

uint32_t deadline_t::remaining_at(uint32_t now) const {
    if (!duration)
        return UINT32_MAX;
    uint32_t elapsed = now - start;  // modulo 2^32: survives the wrap
    return elapsed >= duration ? 0 : duration - elapsed;
}

bool deadline_t::start_timer(fiber::timer_t& timer) const {
    if (!duration)
        return false;
    uint32_t left = remaining_ms();
    timer.start(left ? left : 1);
    return true;
}

}  // namespace vexnet
