#include "base/threads/thread.h"
#include "tests/support/wait.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

// The kernel's name of one thread of this process.
std::string comm_of(int32_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A body that holds until the test opens the gate.
struct gate_t {
    std::atomic<int> runs{0};
    std::atomic<bool> open{false};
    void operator_body() {
        runs.fetch_add(1);
        EXPECT_TRUE(::test::wait_until([&] { return open.load(); }));
    }
    closure_t body() { return closure_t(this, &gate_t::operator_body); }
};

TEST(thread_t, name_is_set_when_start_returns_and_cut_to_15_bytes) {
    struct case_t {
        const char* name;
        const char* expected;
    };
    const case_t cases[] = {
        {"wrk12", "wrk12"},
        {"ctrl", "ctrl"},
        {"exactly15bytes_", "exactly15bytes_"},
        {"abcdefghijklmnopqrst", "abcdefghijklmno"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        gate_t gate;
        thread_t t(gate.body());
        // A temporary text, overwritten as soon as start returns.
        char temp[32];
        std::strcpy(temp, c.name);
        t.start(temp);
        std::memset(temp, 'Z', sizeof temp - 1);
        ASSERT_NE(t.tid(), 0);
        EXPECT_NE(t.tid(), base::gettid());
        EXPECT_EQ(comm_of(t.tid()), c.expected);
        gate.open = true;
        t.join();
        EXPECT_EQ(t.tid(), 0);
    }
}

TEST(thread_t, start_while_running_starts_one_thread) {
    gate_t gate;
    thread_t t(gate.body());
    t.start("one");
    int32_t first = t.tid();
    t.start("two");
    t.start("three");
    EXPECT_EQ(t.tid(), first);
    EXPECT_EQ(comm_of(first), "one");
    gate.open = true;
    t.join();
    EXPECT_EQ(gate.runs.load(), 1);
}

TEST(thread_t, start_after_the_body_returned_runs_it_again) {
    std::atomic<int> runs{0};
    thread_t t([&runs] { runs.fetch_add(1); });
    t.start("first");
    // Finished but not joined: running drops to 0 on its own.
    (void)::test::wait_until([&] { return !t.is_running(); });
    EXPECT_FALSE(t.is_running());
    EXPECT_EQ(runs.load(), 1);
    t.start("second");  // joins the finished run first
    t.join();
    EXPECT_EQ(runs.load(), 2);
    t.join();  // a second join does nothing
    t.start("third");
    t.join();
    EXPECT_EQ(runs.load(), 3);
}

TEST(thread_t, state_flags_and_identity_follow_the_life_cycle) {
    std::atomic<bool> current_inside{false};
    std::atomic<int32_t> tid_inside{0};
    gate_t gate;
    thread_t* self = nullptr;
    thread_t t([&] {
        current_inside = self->is_current();
        tid_inside = base::gettid();
        gate.operator_body();
    });
    self = &t;
    EXPECT_FALSE(t.is_running());
    EXPECT_FALSE(t.is_current());
    t.join();  // never started: returns at once
    t.start(nullptr);
    EXPECT_TRUE(t.is_running());
    EXPECT_FALSE(t.is_current());
    gate.open = true;
    t.join();
    EXPECT_FALSE(t.is_running());
    EXPECT_TRUE(current_inside.load());
    EXPECT_NE(tid_inside.load(), 0);
    EXPECT_NE(tid_inside.load(), base::gettid());
}

TEST(thread_t, destruction_joins_a_running_thread) {
    std::atomic<bool> finished{false};
    {
        thread_t t([&finished] {
            ::test::pause_ms(30);  // still running when the destruction comes
            finished = true;
        });
        t.start("short");
    }
    EXPECT_TRUE(finished.load());
}

TEST(thread_t, realtime_priority_is_applied_or_quietly_refused) {
    gate_t gate;
    thread_t t(gate.body());
    t.set_priority(thread_t::priority_realtime);  // not started: nothing
    t.start("rr");
    t.set_priority(thread_t::priority_realtime);
    int policy = sched_getscheduler(t.tid());
    // Root gets SCHED_RR; without the right the default stays.
    EXPECT_TRUE(policy == SCHED_RR || policy == SCHED_OTHER) << policy;
    if (geteuid() == 0) {
        EXPECT_EQ(policy, SCHED_RR);
    }
    t.set_priority(thread_t::priority_default);
    EXPECT_EQ(sched_getscheduler(t.tid()), SCHED_OTHER);
    gate.open = true;
    t.join();
}

TEST(thread_t, process_helpers_name_the_calling_thread) {
    EXPECT_EQ(base::getpid(), static_cast<int32_t>(::getpid()));
    EXPECT_GE(base::get_nprocs(), 1u);
    std::string got;
    std::thread([&got] {
        set_thread_name("helper-name-longer-than-15");
        char buffer[16];
        get_thread_name(buffer);
        got = buffer;
    }).join();
    EXPECT_EQ(got, "helper-name-lon");
}

TEST(thread_t, misuse_ends_the_process) {
    struct case_t {
        const char* name;
        void (*run)();
    };
    const case_t cases[] = {
        {"join from the thread itself",
         [] {
             thread_t* self = nullptr;
             std::atomic<bool> ready{false};
             thread_t t([&] {
                 while (!ready.load())
                     std::this_thread::yield();
                 self->join();
             });
             self = &t;
             t.start("selfjoin");
             ready = true;
             ::test::pause_ms(::test::wait_ceiling_ms);  // the self-join ends the process
         }},
        {"an empty body", [] { thread_t t{closure_t()}; }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), "");
    }
}

}  // namespace
}  // namespace base
