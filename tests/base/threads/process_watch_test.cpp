#include "base/threads/process_watch.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

using clock_type = std::chrono::steady_clock;

int64_t ms_since(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

bool readable(const process_watch_t& watch, int timeout_ms) {
    pollfd p{watch.fd(), POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

// Whether a thread of this process is named "proc".
bool proc_thread_exists() {
    DIR* tasks = opendir("/proc/self/task");
    bool found = false;
    while (const dirent* e = tasks ? readdir(tasks) : nullptr) {
        const std::string comm =
            test::read_file(std::string("/proc/self/task/") + e->d_name + "/comm");
        found |= comm == "proc\n";
    }
    if (tasks)
        closedir(tasks);
    return found;
}

// A child that lives until killed.
struct sleeper_t : test::child_process_t {
    sleeper_t() : child_process_t({test::helper_path("process_probe"), "sleep"}) {}
    void kill_and_reap() {
        kill(SIGKILL);
        wait_exit();
    }
};

// The "proc" thread checks every 2000 ms, so each death below takes up to
// about 2 s to show.
TEST(process_watch_t, reports_each_death_once_and_follows_retargeting) {
    sleeper_t child_a, child_b;
    ASSERT_TRUE(child_a.started());
    ASSERT_TRUE(child_b.started());
    const pid_t a = child_a.pid(), b = child_b.pid();
    const uint32_t before = process_watch_t::watching_count();
    process_watch_t retargeted(process_handle_from_pid(a));
    process_watch_t control(process_handle_from_pid(a));
    retargeted.set_process(process_handle_from_pid(b));
    EXPECT_EQ(process_watch_t::watching_count(), before + 2);
    EXPECT_TRUE(proc_thread_exists());
    EXPECT_FALSE(readable(control, 0));

    const auto killed_a = clock_type::now();
    child_a.kill_and_reap();
    ASSERT_TRUE(readable(control, 4000)) << "A's death was not reported";
    EXPECT_LT(ms_since(killed_a), 3500);
    // The same pass looked at B, which lives: the retargeted watch no
    // longer reports A.
    EXPECT_FALSE(readable(retargeted, 0));

    child_b.kill_and_reap();
    ASSERT_TRUE(readable(retargeted, 4000)) << "B's death was not reported";
    control.reset(0);
    retargeted.reset(0);
    // Two more passes find both dead again and stay silent.
    EXPECT_FALSE(readable(control, 2300));
    EXPECT_FALSE(readable(retargeted, 0));
    EXPECT_EQ(retargeted.wait_for(100), wait_ready);
    EXPECT_EQ(retargeted.wait(), wait_ready);
}

TEST(process_watch_t, destroying_the_last_watch_ends_the_thread_at_once) {
    sleeper_t sleeper;
    ASSERT_TRUE(sleeper.started());
    const pid_t child = sleeper.pid();
    auto* watch = new process_watch_t(process_handle_from_pid(child));
    watch->add_ref();
    EXPECT_TRUE(process_watch_t::poller_running());
    usleep(50000);  // let the thread reach its 2000 ms sleep
    const auto start = clock_type::now();
    watch->release();
    EXPECT_LT(ms_since(start), 1000);
    EXPECT_FALSE(process_watch_t::poller_running());
    EXPECT_FALSE(proc_thread_exists());
    EXPECT_EQ(process_watch_t::watching_count(), 0u);

    // Retargeting onto nothing also stops the thread at once.
    process_watch_t other(process_handle_from_pid(child));
    usleep(50000);
    const auto again = clock_type::now();
    other.set_process(process_handle_t());
    EXPECT_LT(ms_since(again), 1000);
    EXPECT_FALSE(proc_thread_exists());
    sleeper.kill_and_reap();
}

TEST(process_watch_t, watch_without_a_process_registers_nothing) {
    const uint32_t before = process_watch_t::watching_count();
    {
        process_watch_t none;
        process_watch_t zero(process_handle_from_pid(0));
        EXPECT_EQ(process_watch_t::watching_count(), before);
        EXPECT_EQ(none.wait(), wait_ready);
        EXPECT_EQ(zero.wait_for(5000), wait_ready);
        EXPECT_FALSE(readable(none, 0));
        EXPECT_TRUE(none.is_valid());
    }
    EXPECT_EQ(process_watch_t::watching_count(), before);
    EXPECT_FALSE(process_watch_t::poller_running());
}

TEST(process_watch_t, wait_for_times_out_on_a_live_process) {
    process_watch_t self(process_handle_from_pid(base::getpid()));
    const auto start = clock_type::now();
    EXPECT_EQ(self.wait_for(300), wait_timeout);
    EXPECT_GE(ms_since(start), 300);
    EXPECT_LT(ms_since(start), 3000);
    EXPECT_EQ(self.process(), process_handle_from_pid(base::getpid()));
}

// Watches made, retargeted and dropped from several threads while the
// "proc" thread starts, polls and stops under them.
TEST(process_watch_t, concurrent_watches_keep_the_count) {
    const uint32_t before = process_watch_t::watching_count();
    const process_handle_t self = process_handle_from_pid(base::getpid());
    const process_handle_t init = process_handle_from_pid(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                process_watch_t watch(i % 3 == 0 ? process_handle_t() : self);
                watch.set_process((i + t) % 2 ? init : process_handle_t());
                if (i % 5 == 0) {
                    auto* shared = new process_watch_t(self);
                    shared->add_ref();
                    shared->set_process(init);
                    shared->release();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(process_watch_t::watching_count(), before);
    if (before == 0) {
        EXPECT_FALSE(process_watch_t::poller_running());
    }
}

// A watch that asks for 200 ms passes: an unreaped child (a zombie) is
// ended, and a 2000 ms watch beside it is served by the same faster
// passes.
TEST(process_watch_t, a_short_interval_reports_a_zombie_within_it) {
    sleeper_t slow_child, fast_child;
    ASSERT_TRUE(slow_child.started());
    ASSERT_TRUE(fast_child.started());
    process_watch_t slow(process_handle_from_pid(slow_child.pid()));
    process_watch_t fast(process_handle_from_pid(fast_child.pid()), 200);
    EXPECT_EQ(fast.poll_interval(), 200u);
    EXPECT_EQ(slow.poll_interval(), process_watch_t::poll_interval_ms);
    EXPECT_FALSE(process_has_ended(fast_child.pid()));

    const auto killed = clock_type::now();
    slow_child.kill(SIGKILL);  // neither is reaped yet
    fast_child.kill(SIGKILL);
    ASSERT_TRUE(readable(fast, 2000));
    ASSERT_TRUE(readable(slow, 2000));
    EXPECT_LT(ms_since(killed), 900);
    EXPECT_TRUE(process_has_ended(fast_child.pid())) << "a zombie has ended";
    EXPECT_EQ(fast.wait_for(100), wait_ready);
    slow_child.wait_exit();
    fast_child.wait_exit();
}

TEST(process_has_ended, other_processes) {
    EXPECT_FALSE(process_has_ended(base::getpid()));
    EXPECT_FALSE(process_has_ended(0));
    EXPECT_FALSE(process_has_ended(-1));
    EXPECT_TRUE(process_has_ended(test::ended_pid()));
}

// A child forked while the parent's "proc" thread runs has no such thread:
// its own watches get a list and a thread of their own, and the parent's
// watches it inherited are left alone.
TEST(process_watch_t, a_forked_child_watches_with_a_list_of_its_own) {
    sleeper_t sleeper;
    ASSERT_TRUE(sleeper.started());
    process_watch_t parents(process_handle_from_pid(sleeper.pid()), 50);
    ASSERT_TRUE(process_watch_t::poller_running());
    const pid_t gone = test::ended_pid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int result = 0;
        {
            process_watch_t own(process_handle_from_pid(gone), 50);
            if (process_watch_t::watching_count() != 1)
                result = 1;
            else if (!readable(own, 1500))
                result = 2;
        }
        if (result == 0 && process_watch_t::poller_running())
            result = 3;
        _exit(result);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(process_watch_t::poller_running()) << "the parent's thread goes on";
    EXPECT_FALSE(readable(parents, 0));
    sleeper.kill_and_reap();
}

}  // namespace
}  // namespace base
