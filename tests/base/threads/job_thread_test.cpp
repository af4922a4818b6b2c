#include "base/threads/job_thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/lock.h"
#include "tests/support/wait.h"

namespace base {
namespace {

// Records job names from any thread.
struct journal_t {
    std::mutex mutex;
    std::string text;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex);
        text += s;
    }
    std::string get() {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
};

// Holds the job thread inside a job until released, so that later jobs
// stay queued.
struct gate_t {
    semaphore_t entered{0};
    semaphore_t release{0};
    void block_on(job_thread_t& t) {
        ASSERT_TRUE(t.post([this] {
            entered.post();
            release.wait();
        }));
        entered.wait();
    }
};

// Spins (with sleeps) until `pred` holds, at most 5 s.
using ::test::wait_until;

// Member-function jobs are bound to their object, so cancel finds them
// without a target.
struct owner_t {
    journal_t* journal;
    std::string name;
    void run() { journal->add(name); }
};

TEST(job_thread_t, runs_jobs_in_posting_order_on_its_own_thread) {
    job_thread_t t;
    t.start("jobs");
    journal_t j;
    std::atomic<int32_t> tid{0};
    for (char c : std::string("ABCDEFGH"))
        ASSERT_TRUE(t.post([&j, c] { j.add(std::string(1, c)); }));
    semaphore_t done(0);
    ASSERT_TRUE(t.post([&] {
        tid = gettid();
        done.post();
    }));
    done.wait();
    EXPECT_EQ(j.get(), "ABCDEFGH");
    EXPECT_EQ(tid.load(), t.tid());
    EXPECT_NE(tid.load(), gettid());
    t.stop();
}

TEST(job_thread_t, job_posted_from_the_thread_runs_after_those_already_queued) {
    job_thread_t t;
    t.start("jobs");
    journal_t j;
    gate_t gate;
    gate.block_on(t);
    EXPECT_TRUE(t.post([&] {
        j.add("A");
        EXPECT_TRUE(t.post([&] { j.add("self"); }));
    }));
    EXPECT_TRUE(t.post([&] { j.add("B"); }));
    EXPECT_TRUE(t.post([&] { j.add("C"); }));
    gate.release.post();
    t.stop();
    EXPECT_EQ(j.get(), "ABCself");
}

TEST(job_thread_t, stop_runs_every_queued_job_then_refuses_posts) {
    job_thread_t t;
    t.start("jobs");
    journal_t j;
    gate_t gate;
    gate.block_on(t);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(t.post([&j, i] { j.add(std::to_string(i)); }));
    std::thread stopper([&] { t.stop(); });
    // The stop request queues behind the five jobs before they may run.
    ASSERT_TRUE(wait_until([&] { return t.queued_count() == 6; }));
    gate.release.post();
    stopper.join();
    EXPECT_EQ(j.get(), "12345");
    EXPECT_FALSE(t.is_running());

    std::atomic<bool> ran{false};
    EXPECT_FALSE(t.post([&] { ran = true; }));
    EXPECT_EQ(t.queued_count(), 0u);
    EXPECT_FALSE(ran.load());
}

TEST(job_thread_t, post_before_start_is_refused_and_restart_accepts_again) {
    job_thread_t t;
    std::atomic<int> runs{0};
    EXPECT_FALSE(t.post([&] { ++runs; }));
    t.start("jobs");
    EXPECT_TRUE(t.post([&] { ++runs; }));
    t.stop();
    EXPECT_FALSE(t.post([&] { ++runs; }));
    t.start("jobs");
    EXPECT_TRUE(t.post([&] { ++runs; }));
    t.stop();
    EXPECT_EQ(runs.load(), 2);
}

TEST(job_thread_t, cancel_drops_only_the_jobs_of_the_target_keeping_order) {
    struct case_t {
        const char* name;
        bool cancel_null;  // cancel(null) instead of cancel(&x)
        const char* expected;
    };
    const case_t cases[] = {
        {"owner x: by target and by binding", false, "BDF"},
        {"null: jobs without a target", true, "ABCEF"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        job_thread_t t;
        t.start("jobs");
        job_thread_executor_t ex(t);
        executor_t& e = ex;
        journal_t j;
        owner_t x{&j, "E"};
        int y = 0;
        gate_t gate;
        gate.block_on(t);
        (void)e.post([&] { j.add("A"); }, &x);
        (void)e.post([&] { j.add("B"); }, &y);
        (void)e.post([&] { j.add("C"); }, &x);
        (void)e.post([&] { j.add("D"); }, nullptr);
        (void)e.post(closure_t(&x, &owner_t::run), &y);  // bound to x, posted for y
        (void)e.post([&] { j.add("F"); }, &y);
        e.cancel(c.cancel_null ? nullptr : &x);
        gate.release.post();
        t.stop();
        EXPECT_EQ(j.get(), c.expected);
    }
}

TEST(job_thread_t, invoke_returns_after_the_job_ran_on_the_thread) {
    job_thread_t t;
    t.start("jobs");
    // From outside: synchronous, on the job thread.
    int32_t where = 0;
    t.invoke([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        where = gettid();
    });
    EXPECT_EQ(where, t.tid());

    // From inside a job: runs inline instead of deadlocking.
    journal_t j;
    t.invoke([&] {
        j.add("outer<");
        t.invoke([&] { j.add("inner"); });
        j.add(">");
    });
    EXPECT_EQ(j.get(), "outer<inner>");

    // Several callers at once are each served once.
    std::atomic<int> calls{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            for (int k = 0; k < 50; ++k)
                t.invoke([&] { ++calls; });
        });
    for (auto& c : callers)
        c.join();
    EXPECT_EQ(calls.load(), 200);
    t.stop();
}

TEST(job_thread_t, invoke_on_a_thread_that_does_not_run_returns_at_once) {
    job_thread_t never;
    bool ran = false;
    never.invoke([&] { ran = true; });
    EXPECT_FALSE(ran);

    job_thread_t ended;
    ended.start("jobs");
    ended.stop();
    ended.invoke([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(job_thread_t, cancel_of_untargeted_jobs_keeps_a_waiting_invoke) {
    job_thread_t t;
    t.start("jobs");
    gate_t gate;
    gate.block_on(t);
    std::atomic<bool> ran{false};
    std::thread caller([&] { t.invoke([&] { ran = true; }); });
    ASSERT_TRUE(wait_until([&] { return t.queued_count() == 1; }));
    t.cancel(nullptr);
    gate.release.post();
    caller.join();  // would hang if the call had been dropped
    EXPECT_TRUE(ran.load());
    t.stop();
}

}  // namespace
}  // namespace base
