#include "vexnet/deadline.h"

#include <gtest/gtest.h>

#include "fiber/timer.h"
#include "tests/vexnet/net_fixture.h"

namespace vexnet {
namespace {

TEST(deadline_t, remaining_time_wraps_with_the_clock) {
    struct row_t {
        uint32_t start, duration, now, left;
    } rows[] = {
        {1000, 500, 1200, 300},           {1000, 500, 1500, 0},          {1000, 500, 1600, 0},
        {0xFFFFFF00u, 0x200, 0x50, 0xB0},  // the clock wrapped meanwhile
        {0xFFFFFF00u, 0x200, 0x100, 0},   {1000, 0, 999999, UINT32_MAX},  // no limit
    };
    for (const row_t& r : rows) {
        deadline_t d(r.start, r.duration);
        EXPECT_EQ(d.remaining_at(r.now), r.left) << r.start << "+" << r.duration << " at " << r.now;
        EXPECT_EQ(d.expired_at(r.now), r.duration != 0 && r.left == 0);
    }
}

TEST(deadline_t, starts_a_timer_only_with_a_limit) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        fiber::timer_t timer;
        EXPECT_FALSE(deadline_t::none().start_timer(timer));
        EXPECT_FALSE(timer.is_running());
        EXPECT_TRUE(deadline_t::after(5000).start_timer(timer));
        EXPECT_TRUE(timer.is_running());
        timer.stop();
        // A spent deadline still wakes its waiter.
        EXPECT_TRUE(deadline_t(deadline_t::now_ms() - 100, 50).start_timer(timer));
        fiber::timer_t guard;
        guard.start(2000);
        fiber::msg_ref_t m = fiber::receive(false);
        ASSERT_TRUE(m && m->is<fiber::timer_t::expired_msg_t>());
        EXPECT_EQ(fiber::msg_field0<fiber::timer_t*>(*m), &timer);
    });
}

}  // namespace
}  // namespace vexnet
