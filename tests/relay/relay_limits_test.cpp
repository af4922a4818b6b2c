#include "relay/relay_limits.h"

#include <string>

#include <gtest/gtest.h>

namespace relay {
namespace {

// Three events per 1000 ms window; each step takes one event at a time.
TEST(window_limiter_t, counts_each_key_in_its_own_window) {
    struct step_t {
        const char* name;
        const char* key;
        uint64_t now_ms;
        bool taken;
    };
    const step_t steps[] = {
        {"first", "a", 100, true},
        {"second", "a", 200, true},
        {"third", "a", 300, true},
        {"fourth in the window", "a", 400, false},
        {"another key has its own room", "b", 400, true},
        {"last ms of the window", "a", 1099, false},
        {"window ran out", "a", 1100, true},
        {"clock went back", "a", 50, true},
    };
    window_limiter_t limiter(3, 1000);
    for (const step_t& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(limiter.has_room(s.key, s.now_ms), s.taken);
        EXPECT_EQ(limiter.take(s.key, s.now_ms), s.taken);
    }
}

TEST(window_limiter_t, a_limit_of_zero_takes_nothing) {
    window_limiter_t limiter(0, 1000);
    EXPECT_FALSE(limiter.take("a", 1));
}

// A flood of distinct keys keeps only the keys of running windows.
TEST(window_limiter_t, run_out_windows_are_swept) {
    window_limiter_t limiter(1, 1000);
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(limiter.take(std::to_string(i), uint64_t(i) * 10));
    // 100 keys per window are live at a time; the sweep runs on doubling.
    EXPECT_LE(limiter.keys(), 400u);
}

}  // namespace
}  // namespace relay
