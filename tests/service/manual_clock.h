// tests/service/manual_clock.h: a clock that does not jump and moves only
// when a test says so.
#pragma once

#include <cstdint>

#include "base/time/clock.h"

namespace service::test {

struct manual_clock_t : base::clock_source_t {
    int64_t now_us() const override { return now; }
    void advance_s(double s) { now += int64_t(s * 1000000); }
    int64_t now = 5000000;
};

}  // namespace service::test
