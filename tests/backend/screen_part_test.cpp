#include "backend/screen_part.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "backend/backend_app.h"
#include "base/threads/thread_pool.h"
#include "x11/monitors.h"

namespace session {
namespace {

// The screen built ahead is the one the activation takes, without a
// second build; a fresh one is built when none waits; and an admission
// without the desktop takes none, the one built ahead dropped.
TEST(screen_part_t, the_screen_built_ahead_is_taken_once_and_dropped_when_unwanted) {
    base::thread_pool_t pool{1};
    std::atomic<int> builds{0};
    screen_part_t part(pool, [&] {
        ++builds;
        return std::make_unique<session_screen_t>();
    });
    part.prepare();
    EXPECT_NE(part.take(true), nullptr);
    EXPECT_EQ(builds.load(), 1);
    EXPECT_NE(part.take(true), nullptr);
    EXPECT_EQ(builds.load(), 2);
    part.prepare();
    EXPECT_EQ(part.take(false), nullptr);
    EXPECT_EQ(builds.load(), 3);
    // Nothing waits any more: a session without the desktop builds none.
    EXPECT_EQ(part.take(false), nullptr);
    EXPECT_EQ(builds.load(), 3);
}

// Without a screen (no display, or after the teardown) every step finds
// nothing and says so; the viewer's wish to stream is kept for a screen.
TEST(screen_part_t, without_a_screen_every_step_finds_nothing) {
    base::thread_pool_t pool{1};
    screen_part_t part(pool, [] { return std::unique_ptr<session_screen_t>(); });
    part.install(part.take(true));
    EXPECT_FALSE(part.start());
    EXPECT_FALSE(part.with_screen([](desk_channel_t&) { FAIL(); }));
    EXPECT_EQ(part.channel(), nullptr);
    EXPECT_EQ(part.follow_monitors(), nullptr);
    EXPECT_TRUE(part.shown_monitors().empty());
    part.set_streaming(true);
    EXPECT_TRUE(part.streaming_requested());
    part.stop();
    EXPECT_EQ(part.channel(), nullptr);
}

}  // namespace
}  // namespace session
