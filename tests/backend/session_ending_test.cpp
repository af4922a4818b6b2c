#include "backend/session_ending.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace session {
namespace {

TEST(session_ending_t, only_the_first_of_racing_callers_begins_the_ending) {
    session_ending_t ending;
    EXPECT_FALSE(ending.begun());
    std::atomic<int> first{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            if (ending.begin())
                ++first;
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(first, 1);
    EXPECT_TRUE(ending.begun());
}

TEST(session_ending_t, the_teardown_runs_once_and_join_waits_for_it) {
    session_ending_t ending;
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    ASSERT_TRUE(ending.start_teardown("test", [&] {
        while (!release)
            std::this_thread::yield();
        ++runs;
    }));
    EXPECT_FALSE(ending.start_teardown("test", [&] { ++runs; })) << "a second teardown";
    release = true;
    ending.join();
    EXPECT_EQ(runs, 1);
    ending.join();  // nothing left to wait for
}

}  // namespace
}  // namespace session
