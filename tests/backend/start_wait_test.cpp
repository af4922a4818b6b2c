#include "backend/start_wait.h"

#include <atomic>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace session {
namespace {

TEST(start_wait_t, the_job_runs_once_after_the_pause) {
    std::atomic<int> runs{0};
    start_wait_t wait(1);
    wait.start([&] { ++runs; });
    ASSERT_TRUE(::test::wait_until([&] { return runs == 1; }));
    wait.cancel();  // after the job: joins only
    EXPECT_EQ(runs, 1);
}

TEST(start_wait_t, a_cancel_or_a_new_start_drops_the_waiting_job) {
    // A pause no test outlives: only the cancel can end the wait.
    constexpr uint32_t long_pause_ms = 3600 * 1000;
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    {
        start_wait_t wait(long_pause_ms);
        wait.start([&] { ++first; });
        wait.cancel();
        wait.start([&] { ++first; });
        wait.start([&] { ++second; });  // replaces the one before
    }                                   // the destructor cancels the last
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace session
