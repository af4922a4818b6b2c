// Watches that tell an apartment's executor a peer process has ended.
#include "quiver/interproc/process_watch.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace {

using quiver::iface_ptr_t;
using quiver::process_watch_t;
using clock_type = std::chrono::steady_clock;

pid_t sleeping_child() {
    const pid_t child = fork();
    if (child == 0) {
        for (;;)
            pause();
    }
    return child;
}

// Milliseconds until the watch's descriptor is readable; -1 after `limit`.
int64_t readable_after(process_watch_t& watch, int limit_ms) {
    const auto start = clock_type::now();
    pollfd p{watch.get_handle(), POLLIN, 0};
    if (poll(&p, 1, limit_ms) != 1)
        return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

TEST(process_watch_t, a_killed_child_is_reported_once_even_unreaped) {
    const pid_t child = sleeping_child();
    ASSERT_GT(child, 0);
    iface_ptr_t<process_watch_t> watch(new process_watch_t(child));
    ASSERT_TRUE(watch->is_valid());
    EXPECT_EQ(readable_after(*watch.peek(), 100), -1);  // alive

    kill(child, SIGKILL);  // not reaped: a zombie counts as ended
    const int64_t ms = readable_after(*watch.peek(), 2000);
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 700);
    watch->reset();
    EXPECT_FALSE(watch->signalled());
    EXPECT_EQ(readable_after(*watch.peek(), 700), -1) << "reported twice";
    waitpid(child, nullptr, 0);
}

TEST(process_watch_t, two_watches_of_one_pid_are_independent) {
    const pid_t child = sleeping_child();
    ASSERT_GT(child, 0);
    const uint32_t before = process_watch_t::watching_count();
    iface_ptr_t<process_watch_t> first(new process_watch_t(child));
    iface_ptr_t<process_watch_t> second(new process_watch_t(child));
    EXPECT_EQ(process_watch_t::watching_count(), before + 2);
    first = iface_ptr_t<process_watch_t>();
    EXPECT_EQ(process_watch_t::watching_count(), before + 1);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_GE(readable_after(*second.peek(), 2000), 0);
    second = iface_ptr_t<process_watch_t>();
    EXPECT_EQ(process_watch_t::watching_count(), before);
}

TEST(process_watch_t, a_watch_made_after_the_end_is_readable_soon) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    iface_ptr_t<process_watch_t> watch(new process_watch_t(child));
    const int64_t ms = readable_after(*watch.peek(), 2000);
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 600);
}

TEST(process_watch_t, non_positive_pids_watch_nothing) {
    const uint32_t before = process_watch_t::watching_count();
    for (pid_t pid : {0, -1}) {
        iface_ptr_t<process_watch_t> watch(new process_watch_t(pid));
        EXPECT_FALSE(watch->is_valid());
        EXPECT_EQ(watch->get_handle(), -1);
        EXPECT_EQ(process_watch_t::watching_count(), before);
    }
}

TEST(process_watch_t, exit_is_not_held_up_by_registered_watches) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Still registered when exit runs the static destructors.
        static iface_ptr_t<process_watch_t> watch(new process_watch_t(getppid()));
        exit(0);
    }
    // A held-up exit never ends: the ceiling catches it, not a stopwatch.
    int status = -1;
    const bool ended = test::wait_until([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "exit hung on a registered watch";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
