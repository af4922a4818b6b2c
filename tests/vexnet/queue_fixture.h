// tests/vexnet/queue_fixture.h: a clock the test moves by hand and a
// fiber to run a body in, beside the memory stream of the send-queue tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/clock.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "tests/vexnet/memory_stream.h"

namespace vexnet::test {

class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    void advance_ms(int64_t ms) { now += ms * 1000; }
    int64_t now = 1000000;
};

// Runs `body` in a fiber of a scheduler of its own.
inline void in_fiber(const std::function<void()>& body) {
    fiber::scheduler_t scheduler;
    bool ran = false;
    fiber::spawn(
        scheduler,
        [&] {
            body();
            ran = true;
        },
        "test");
    scheduler.run();
    EXPECT_TRUE(ran);
}

}  // namespace vexnet::test
