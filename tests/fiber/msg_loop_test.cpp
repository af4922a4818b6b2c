#include "fiber/msg_loop.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/lock.h"
#include "base/threads/pipe.h"
#include "base/threads/thread.h"
#include "tests/support/wait.h"

namespace fiber {
namespace {

using clock_type = std::chrono::steady_clock;

using ::test::wait_until;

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

// Returns once the closures posted before it ran. (A send is no barrier
// for posts: a pass serves the send slot before the post list.)
void sync_with(msg_loop_t& loop) {
    base::semaphore_t done(0);
    loop.post([&] { done.post(); });
    done.wait();
}

TEST(msg_loop_t, posted_closures_run_in_order_on_the_loop_thread) {
    msg_loop_t loop;
    loop.start("loop");
    journal_t j;
    std::atomic<bool> own{false};
    EXPECT_FALSE(loop.is_own_thread());
    loop.post([&] { j.add("A"); });
    loop.post([&] { j.add("B"); });
    loop.post([&] {
        j.add("C");
        own = loop.is_own_thread();
    });
    sync_with(loop);
    EXPECT_EQ(j.get(), "ABC");
    EXPECT_TRUE(own.load());
    loop.stop();
}

// The after-pass closure follows what a pass ran, on the loop thread: a
// posted and a sent closure each end with it.
TEST(msg_loop_t, the_after_pass_closure_follows_the_work_of_each_pass) {
    msg_loop_t loop;
    journal_t j;
    loop.set_after_pass([&] {
        if (loop.is_own_thread())
            j.add(".");
    });
    loop.start("loop");
    loop.post([&] { j.add("A"); });
    EXPECT_TRUE(::test::wait_until([&] { return j.get().find("A.") != std::string::npos; }))
        << j.get();
    loop.send([&] { j.add("S"); });
    EXPECT_TRUE(::test::wait_until([&] { return j.get().find("S.") != std::string::npos; }))
        << j.get();
    loop.stop();
}

// A caller runs loop work in the idle loop thread's place: on its own
// thread, as the loop's own, with the loop thread kept out meanwhile and
// its after-pass closure following on the loop thread.
TEST(msg_loop_t, an_idle_loop_lends_its_place_and_a_busy_one_refuses) {
    msg_loop_t loop;
    journal_t j;
    std::atomic<int32_t> loop_tid{0};
    loop.set_after_pass([&] {
        if (loop.is_own_thread() && base::current_thread_id() == loop_tid.load())
            j.add(".");
    });
    EXPECT_FALSE(loop.run_here_if_idle([&] { j.add("never"); }));  // not started
    loop.start("loop");
    loop.post([&] { loop_tid = base::current_thread_id(); });
    sync_with(loop);

    std::atomic<bool> lent{false}, overlapped{false};
    int32_t ran_on = 0;
    bool own = false;
    // The loop thread finishes its pass before it waits: until then it
    // refuses.
    const base::closure_t lend = [&] {
        lent = true;
        ran_on = base::current_thread_id();
        own = loop.is_own_thread();
        // Work posted now wakes the loop thread, which waits for the lend
        // to end before it runs anything.
        loop.post([&] { overlapped = overlapped || lent.load(); });
        j.add("L");
        lent = false;
    };
    EXPECT_TRUE(::test::wait_until([&] { return loop.run_here_if_idle(lend); }));
    EXPECT_EQ(ran_on, base::current_thread_id());
    EXPECT_TRUE(own);
    EXPECT_FALSE(loop.is_own_thread());  // given back
    sync_with(loop);
    EXPECT_FALSE(overlapped.load());
    // Nothing posted: the after-pass closure still follows a lend.
    EXPECT_TRUE(::test::wait_until([&] { return loop.run_here_if_idle([&] { j.add("M"); }); }));
    EXPECT_TRUE(::test::wait_until([&] { return j.get().find("M.") != std::string::npos; }))
        << j.get();

    // The loop thread itself, and a loop busy with a closure, refuse.
    std::atomic<int> from_inside{-1};
    loop.post([&] { from_inside = loop.run_here_if_idle([] {}) ? 1 : 0; });
    sync_with(loop);
    EXPECT_EQ(from_inside.load(), 0);
    base::semaphore_t entered(0), release(0);
    loop.post([&] {
        entered.post();
        release.wait();
    });
    entered.wait();
    EXPECT_FALSE(loop.run_here_if_idle([&] { j.add("busy"); }));
    release.post();
    sync_with(loop);
    loop.stop();
    EXPECT_FALSE(loop.run_here_if_idle([&] { j.add("stopped"); }));
    EXPECT_EQ(j.get().find("never"), std::string::npos);
    EXPECT_EQ(j.get().find("busy"), std::string::npos);
    EXPECT_EQ(j.get().find("stopped"), std::string::npos);
}

TEST(msg_loop_t, cancel_drops_only_the_tagged_closures) {
    msg_loop_t loop;
    journal_t j;
    int t = 0, u = 0;
    // Posted to a stopped loop: queued until the start.
    loop.post([&] { j.add("A"); }, &t);
    loop.post([&] { j.add("B"); }, &u);
    loop.post([&] { j.add("C"); }, &t);
    loop.post([&] { j.add("D"); });
    loop.cancel(&t);
    loop.start("loop");
    sync_with(loop);
    EXPECT_EQ(j.get(), "BD");
    loop.stop();
}

// Urgent closures overtake the posts queued before them, a cancel drops
// them by tag, and long loop work runs them at its breaks (run_urgent),
// which a caller off the loop thread cannot.
TEST(msg_loop_t, urgent_closures_overtake_posts_and_run_at_the_breaks_of_long_work) {
    msg_loop_t loop;
    journal_t j;
    int t = 0;
    loop.post([&] { j.add("A"); });
    loop.post_urgent([&] { j.add("U"); });
    loop.post_urgent([&] { j.add("never"); }, &t);
    loop.post_urgent([&] { j.add("V"); });
    loop.cancel(&t);
    loop.start("loop");
    sync_with(loop);
    EXPECT_EQ(j.get(), "UVA");

    std::atomic<bool> posted{false};
    loop.post([&] {
        j.add("[");
        EXPECT_TRUE(wait_until([&] { return posted.load(); }));
        EXPECT_TRUE(loop.run_urgent());
        EXPECT_FALSE(loop.run_urgent());  // nothing left
        j.add("]");
    });
    ASSERT_TRUE(wait_until([&] { return j.get() == "UVA["; }));
    loop.post([&] { j.add("P"); });
    loop.post_urgent([&] { j.add("1"); });
    loop.post_urgent([&] { j.add("2"); });
    EXPECT_FALSE(loop.run_urgent());  // not the loop thread: nothing runs
    posted = true;
    sync_with(loop);
    EXPECT_EQ(j.get(), "UVA[12]P");
    loop.stop();
}

TEST(msg_loop_t, send_blocks_until_the_closure_ran_and_serves_senders_in_turn) {
    msg_loop_t loop;
    loop.start("loop");
    std::atomic<int> inside{0}, overlaps{0}, runs{0};
    std::atomic<int32_t> ran_on{0};
    auto slow = [&] {
        if (++inside > 1)
            ++overlaps;
        ran_on = base::current_thread_id();
        ::test::pause_ms(30);  // a slow job: a second run would overlap it
        ++runs;
        --inside;
    };
    std::vector<std::thread> senders;
    std::atomic<int> returned_early{0};
    for (int i = 0; i < 2; ++i)
        senders.emplace_back([&] {
            int before = runs.load();
            loop.send(slow);
            if (runs.load() <= before)
                ++returned_early;
        });
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(returned_early.load(), 0);
    EXPECT_NE(ran_on.load(), base::current_thread_id());

    // From the loop thread itself send runs inline.
    journal_t j;
    loop.send([&] {
        j.add("<");
        loop.send([&] { j.add("inner"); });
        j.add(">");
    });
    EXPECT_EQ(j.get(), "<inner>");
    loop.stop();

    // A stopped loop does not leave the sender waiting.
    bool ran = false;
    loop.send([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(msg_loop_t, timer_runs_about_every_interval_until_cleared) {
    msg_loop_t loop;
    // The interval counts from the loop's start or the timer's last run.
    auto t0 = clock_type::now();
    loop.start("loop");
    std::mutex m;
    std::vector<clock_type::time_point> runs;
    loop.set_timer(100, [&] {
        std::lock_guard<std::mutex> lock(m);
        runs.push_back(clock_type::now());
    });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(m);
        return runs.size() >= 4;
    }));
    loop.clear_timer();
    size_t at_clear;
    {
        std::lock_guard<std::mutex> lock(m);
        at_clear = runs.size();
        auto ms = [](auto d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        };
        EXPECT_GE(ms(runs[0] - t0), 100);
        for (size_t i = 1; i < runs.size(); ++i) {
            EXPECT_GE(ms(runs[i] - runs[i - 1]), 100);
            EXPECT_LT(ms(runs[i] - runs[i - 1]), 1000);
        }
    }
    ::test::pause_ms(250);  // a quiet period past two periods: no run after the clear
    std::lock_guard<std::mutex> lock(m);
    EXPECT_LE(runs.size(), at_clear + 1);  // one may have been running
    loop.stop();
}

TEST(msg_loop_t, watched_waitables_run_their_closure_until_unwatched) {
    msg_loop_t loop;
    loop.start("loop");
    base::wake_pipe_t a, b;
    std::atomic<int> a_runs{0}, b_runs{0};
    std::atomic<bool> a_on_loop{false};
    loop.watch(&a, [&] {
        ++a_runs;
        a_on_loop = loop.is_own_thread();
    });
    // b unwatches itself from inside its closure.
    loop.watch(&b, [&] {
        ++b_runs;
        loop.unwatch(&b);
    });
    a.signal();
    ASSERT_TRUE(wait_until([&] { return a_runs.load() == 1; }));
    EXPECT_TRUE(a_on_loop.load());
    b.signal();
    ASSERT_TRUE(wait_until([&] { return b_runs.load() == 1; }));
    b.signal();
    a.signal();
    ASSERT_TRUE(wait_until([&] { return a_runs.load() == 2; }));
    EXPECT_EQ(b_runs.load(), 1);

    loop.unwatch(&a);
    sync_with(loop);
    a.signal();
    ::test::pause_ms(50);  // a quiet period: the unwatched event runs nothing
    EXPECT_EQ(a_runs.load(), 2);
    loop.stop();
}

TEST(msg_loop_t, start_and_stop_are_idempotent_and_restartable) {
    msg_loop_t loop;
    loop.stop();  // not running: nothing
    loop.start("loop");
    int32_t first = 0;
    loop.send([&] { first = base::current_thread_id(); });
    loop.start("loop");  // one thread only
    int32_t second = 0;
    loop.send([&] { second = base::current_thread_id(); });
    EXPECT_EQ(first, second);
    loop.stop();
    EXPECT_FALSE(loop.is_running());
    std::atomic<bool> ran{false};
    loop.post([&] { ran = true; });
    loop.start("loop");
    ASSERT_TRUE(wait_until([&] { return ran.load(); }));
    loop.stop();
}

}  // namespace
}  // namespace fiber
