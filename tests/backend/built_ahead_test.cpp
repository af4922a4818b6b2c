#include "backend/built_ahead.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace session {
namespace {

TEST(built_ahead_t, take_waits_for_the_build_and_hands_its_result_once) {
    built_ahead_t<int> ahead;
    std::atomic<bool> release{false};
    std::atomic<int> builds{0};
    ahead.start("test", [&] {
        ++builds;
        while (!release)
            std::this_thread::yield();
        return std::make_unique<int>(7);
    });
    ahead.start("test", [&] {  // one build at a time
        ++builds;
        return std::make_unique<int>(8);
    });
    ASSERT_TRUE(::test::wait_until([&] { return builds == 1; }));
    release = true;
    std::unique_ptr<int> built = ahead.take();
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, 7);
    EXPECT_EQ(builds, 1);
    EXPECT_FALSE(ahead.take()) << "taken already";
}

TEST(built_ahead_t, a_waiting_result_blocks_a_new_build_until_it_is_taken) {
    built_ahead_t<int> ahead;
    EXPECT_FALSE(ahead.take()) << "nothing started";
    std::atomic<bool> built{false};
    ahead.start("test", [&] {
        built = true;
        return std::make_unique<int>(1);
    });
    ASSERT_TRUE(::test::wait_until([&] { return built.load(); }));
    // The first result waits (or is about to): nothing new is built.
    ahead.start("test", [] { return std::make_unique<int>(2); });
    std::unique_ptr<int> first = ahead.take();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1);
    ahead.start("test", [] { return std::make_unique<int>(3); });
    std::unique_ptr<int> second = ahead.take();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 3);
}

}  // namespace
}  // namespace session
