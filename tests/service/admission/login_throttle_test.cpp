// The login throttle: the wait per failure count, measured from the last
// failure; a success forgets the client.
#include "service/admission/login_throttle.h"

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"

namespace service {
namespace {

struct manual_clock_t : base::clock_source_t {
    int64_t now_us() const override { return now; }
    void advance_s(double s) { now += int64_t(s * 1000000); }
    int64_t now = 5000000;
};

TEST(login_throttle_t, each_failure_count_waits_its_time_from_the_last_failure) {
    const struct {
        uint32_t failures;
        uint32_t wait;
    } rows[] = {{0, 0},   {1, 1},    {2, 10},    {3, 20},    {4, 60},
                {5, 300}, {6, 3600}, {7, 86400}, {40, 86400}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.failures);
        EXPECT_EQ(login_throttle_t::wait_s(r.failures), r.wait);
        manual_clock_t clock;
        login_throttle_t throttle(&clock);
        for (uint32_t i = 0; i < r.failures; ++i)
            throttle.record(42, false);
        EXPECT_FALSE(throttle.is_blocked(7)) << "another client";
        if (r.wait == 0) {
            EXPECT_FALSE(throttle.is_blocked(42));
            continue;
        }
        clock.advance_s(r.wait - 0.5);
        test::trace_capture_t trace;
        EXPECT_TRUE(throttle.is_blocked(42));
        EXPECT_TRUE(trace.contains("1 s left")) << trace.contents();
        clock.advance_s(0.5);
        EXPECT_FALSE(throttle.is_blocked(42));
    }
}

TEST(login_throttle_t, a_new_failure_restarts_the_wait_and_a_success_forgets) {
    manual_clock_t clock;
    login_throttle_t throttle(&clock);
    throttle.record(9, false);
    throttle.record(9, false);  // 10 s from now
    clock.advance_s(9);
    throttle.record(9, false);  // 20 s from now
    clock.advance_s(19);
    EXPECT_TRUE(throttle.is_blocked(9));
    clock.advance_s(1);
    EXPECT_FALSE(throttle.is_blocked(9));
    throttle.record(9, true);
    EXPECT_EQ(throttle.failures(9), 0u);
    throttle.record(9, false);
    EXPECT_TRUE(throttle.is_blocked(9)) << "counting starts again at 1";
}

}  // namespace
}  // namespace service
