#include "backend/idle_part.h"

#include <atomic>

#include <gtest/gtest.h>

#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "tests/support/wait.h"

namespace session {
namespace {

uint32_t now_ms() { return uint32_t(base::monotonic_ms()); }

// A session whose viewer was busy until its `busy_answers`-th question,
// silent for an hour after.
struct idle_session_t {
    uint32_t limit = 1;
    int busy_answers = 0;
    std::atomic<int> asked{0};
    std::atomic<int> stamps{0};
    std::atomic<int> expired{0};
    idle_context_t context() {
        return {
            [this] { return limit; },
            [this] { return ++asked <= busy_answers ? now_ms() : now_ms() - 3600u * 1000u; },
            [this] { ++stamps; },
            [this] { ++expired; },
        };
    }
};

struct idle_part_test : ::testing::Test {
    idle_part_test() { pool.start(); }
    ~idle_part_test() override { pool.stop(); }
    base::thread_pool_t pool{2};
};

TEST_F(idle_part_test, a_silent_viewer_ends_the_session_once) {
    idle_session_t session;
    idle_part_t part(1, pool, session.context());
    part.arm();
    EXPECT_EQ(session.stamps, 1) << "the limit starts at arm";
    ASSERT_TRUE(::test::wait_until([&] { return session.expired == 1; }));
    part.stop();
    EXPECT_EQ(session.expired, 1);
}

TEST_F(idle_part_test, input_before_the_limit_re_arms_for_the_time_left) {
    idle_session_t session;
    session.limit = 5;
    session.busy_answers = 3;
    idle_part_t part(1, pool, session.context());
    part.arm();
    ASSERT_TRUE(::test::wait_until([&] { return session.expired == 1; }));
    EXPECT_GT(session.asked, session.busy_answers) << "expired while the viewer was busy";
    part.stop();
}

TEST_F(idle_part_test, a_limit_of_zero_arms_nothing) {
    idle_session_t session;
    session.limit = 0;
    idle_part_t part(1, pool, session.context());
    part.arm();
    part.stop();
    EXPECT_EQ(session.stamps, 0);
    EXPECT_EQ(session.asked, 0);
    EXPECT_EQ(session.expired, 0);
}

}  // namespace
}  // namespace session
