#include "fiber/timer.h"

#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/internal/access.h"
#include "fiber/scheduler.h"
#include "tests/fiber/fiber_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/manual_clock.h"
#include "tests/support/wait.h"

namespace fiber {
namespace {

using test::int_msg;
using test::int_of;
using ::test::manual_clock_t;
using test::run_in_fiber;
using ::test::run_until_idle;
using test::take_ints;

using clock_type = std::chrono::steady_clock;

int64_t ms_since(clock_type::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
}

uint32_t timer_id_of(const msg_ref_t& m) {
    return m && m->is<timer_msg_t>() ? msg_field0<uint32_t>(*m) : 0;
}

// The list after the first entry keeps later equal deadlines in front of
// earlier ones: first, third new, second new, first new.
TEST(scheduler_t, equal_deadlines_fire_in_insertion_table_order_in_one_iteration) {
    manual_clock_t clock;
    run_in_fiber(
        [&](scheduler_t& s) {
            fiber_t* self = current();
            std::vector<uint32_t> ids;
            for (int i = 0; i < 4; ++i)
                ids.push_back(s.add_timer(self, 30));
            clock.advance_ms(30);
            std::vector<uint32_t> fired;
            fired.push_back(timer_id_of(receive(true)));
            uint64_t iteration = s.iterations();
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(has_mail(self));  // all due in the same iteration
                fired.push_back(timer_id_of(receive(true)));
            }
            EXPECT_EQ(s.iterations(), iteration);
            EXPECT_EQ(fired, (std::vector<uint32_t>{ids[0], ids[3], ids[2], ids[1]}));
        },
        &clock);
}

TEST(scheduler_t, next_timeout_is_zero_without_timers_and_never_zero_with_one) {
    manual_clock_t clock;
    scheduler_t s(&clock);
    auto f = spawn(
        s, [] {}, "holder");
    EXPECT_EQ(internal::fiber_access_t::next_timeout(s), 0u);
    uint32_t late = s.add_timer(f.load().get(), 1000);
    EXPECT_EQ(internal::fiber_access_t::next_timeout(s), 1000u);
    clock.advance_ms(300);
    EXPECT_EQ(internal::fiber_access_t::next_timeout(s), 700u);
    uint32_t due = s.add_timer(f.load().get(), 0);
    EXPECT_EQ(internal::fiber_access_t::next_timeout(s), 1u);
    clock.advance_ms(5);
    EXPECT_EQ(internal::fiber_access_t::next_timeout(s), 1u) << "overdue still waits a little";

    EXPECT_TRUE(s.cancel_timer(due));
    EXPECT_FALSE(s.cancel_timer(due));
    EXPECT_FALSE(s.cancel_timer(0));
    EXPECT_NE(late, due);
    EXPECT_NE(due, 0u);
    EXPECT_TRUE(s.cancel_timer(late));
    EXPECT_EQ(internal::fiber_access_t::next_timeout(s), 0u);
}

TEST(scheduler_t, timer_from_another_thread_wakes_the_loop_only_when_earliest) {
    scheduler_t s;
    std::atomic<uint32_t> early_id{0};
    auto f = spawn(
        s,
        [&] {
            for (;;) {
                uint32_t id = timer_id_of(receive(true));
                if (id != 0 && id == early_id)
                    return;
            }
        },
        "waiter");
    s.add_timer(f.load().get(), 5000);
    std::thread other([&] {
        ASSERT_TRUE(::test::wait_until([&] { return s.thread_id() != 0 && s.iterations() > 0; }));
        // The loop settles into its wait for the 5 s timer.
        ::test::pause_ms(30);
        uint64_t before = s.iterations();
        s.add_timer(f.load().get(), 10000);  // later than the first
        // What is tested is that nothing happens meanwhile.
        ::test::pause_ms(50);
        EXPECT_EQ(s.iterations(), before);
        early_id = s.add_timer(f.load().get(), 20);
    });
    auto start = clock_type::now();
    EXPECT_EQ(s.run(), 0);
    other.join();
    EXPECT_LT(ms_since(start), 3000);
}

TEST(timer_t, restart_fires_once_at_the_new_deadline) {
    manual_clock_t clock;
    run_in_fiber(
        [&](scheduler_t&) {
            timer_t t;
            t.start(100);
            EXPECT_TRUE(t.is_running());
            clock.advance_ms(50);
            ASSERT_TRUE(run_until_idle());
            t.start(100);
            clock.advance_ms(99);
            ASSERT_TRUE(run_until_idle());
            EXPECT_FALSE(has_mail(current())) << "the first deadline is gone";
            clock.advance_ms(1);
            msg_ref_t m = receive(true);
            ASSERT_TRUE(m->is<timer_t::expired_msg_t>());
            EXPECT_EQ(msg_field0<timer_t*>(*m), &t);
            EXPECT_FALSE(t.is_running());
            clock.advance_ms(1000);
            ASSERT_TRUE(run_until_idle());
            EXPECT_FALSE(has_mail(current())) << "a second expiry";
        },
        &clock);
}

// The loop waits in its reactor; a test that moves the clock wakes it.
TEST(scheduler_t, timers_on_a_manual_clock_fire_only_when_it_moves) {
    manual_clock_t clock;
    scheduler_t s(&clock);
    std::atomic<bool> started{false};
    std::atomic<bool> fired{false};
    spawn(
        s,
        [&] {
            timer_t t;
            t.start(60000);
            started = true;
            fired = receive(true)->is<timer_t::expired_msg_t>();
        },
        "waiter");
    std::thread mover([&] {
        // Not the first iteration: it counts before the fiber runs, and a
        // move before start() would push the deadline out of reach.
        ASSERT_TRUE(::test::wait_until([&] { return started.load(); }));
        clock.advance_ms(59999);
        s.wake();
        ::test::pause_ms(20);  // not due: nothing may fire
        EXPECT_FALSE(fired);
        clock.advance_ms(1);
        s.wake();
    });
    EXPECT_EQ(s.run(), 0);
    mover.join();
    EXPECT_TRUE(fired);
}

// A skip short of the deadline fires nothing; the rest of the way fires
// the ten-minute timer at once, before a later one.
TEST(scheduler_t, skip_ahead_fires_long_timers_at_once_in_deadline_order) {
    run_in_fiber([](scheduler_t& s) {
        timer_t long_one;
        timer_t later;
        const auto start = clock_type::now();
        long_one.start(600000);
        later.start(600500);
        s.skip_ahead(599000);
        ASSERT_TRUE(run_until_idle());
        EXPECT_FALSE(has_mail(current())) << "not due yet";
        s.skip_ahead(1000);
        msg_ref_t m = receive(true);
        ASSERT_TRUE(m && m->is<timer_t::expired_msg_t>());
        EXPECT_EQ(msg_field0<timer_t*>(*m), &long_one);
        EXPECT_TRUE(later.is_running());
        s.skip_ahead(500);
        m = receive(true);
        ASSERT_TRUE(m && m->is<timer_t::expired_msg_t>());
        EXPECT_EQ(msg_field0<timer_t*>(*m), &later);
        EXPECT_LT(ms_since(start), 5000);
    });
}

TEST(timer_t, stopped_timer_never_delivers_and_a_late_raw_message_passes_unchanged) {
    manual_clock_t clock;
    run_in_fiber(
        [&](scheduler_t&) {
            fiber_t* self = current();
            timer_t t;
            t.start(10);
            t.stop();
            EXPECT_FALSE(t.is_running());
            clock.advance_ms(40);
            ASSERT_TRUE(run_until_idle());
            EXPECT_FALSE(has_mail(self));

            // Fired, not yet received, then stopped: the raw timer message
            // is delivered as it is.
            t.start(5);
            uint32_t id = t.pending_id();
            clock.advance_ms(5);
            yield(self, true);  // back when the timer message sits in the mailbox
            t.stop();
            msg_ref_t m = receive(true);
            EXPECT_EQ(timer_id_of(m), id);
        },
        &clock);
}

TEST(timer_t, detach_and_bind_move_the_filter) {
    run_in_fiber([](scheduler_t&) {
        timer_t t(false);
        EXPECT_EQ(t.bound_fiber(), nullptr);
        t.bind();
        EXPECT_EQ(t.bound_fiber(), current());
        timer_detach(t);
        EXPECT_EQ(t.bound_fiber(), nullptr);
        t.bind();
        t.start(5);
        EXPECT_TRUE(receive(true)->is<timer_t::expired_msg_t>());
    });
}

TEST(backoff_timer_t, delays_grow_with_the_attempt_counter) {
    struct case_t {
        const char* name;
        backoff_set_t set;
        uint32_t ms;
        std::vector<uint32_t> delays;
        uint32_t attempt_after;
    } cases[] = {
        {"base 5", {0, 0, 5, 625000}, 0, {1000, 5000, 25000, 125000, 625000, 625000}, 6},
        {"defaults", {0, 0, 0, 625000}, 5000, {6000, 5000, 5000}, 1},
        {"step 5", {0, 5, 0, 625000}, 0, {1000, 5000, 10000, 15000}, 4},
        {"extra", {500, 0, 0, 625000}, 100, {1600, 600}, 1},
        {"extra over the cap", {300000, 0, 0, 300000}, 7, {300000, 300000}, 1},
    };
    run_in_fiber([&](scheduler_t&) {
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            backoff_timer_t t(c.set);
            std::vector<uint32_t> got;
            for (size_t i = 0; i < c.delays.size(); ++i) {
                t.start(c.ms);
                got.push_back(t.last_delay());
            }
            EXPECT_EQ(got, c.delays);
            EXPECT_EQ(t.attempt(), c.attempt_after);
            EXPECT_TRUE(t.is_running());
        }
        backoff_timer_t defaults;
        defaults.start(5000);
        EXPECT_EQ(defaults.last_delay(), 6000u);
    });
}

TEST(backoff_timer_t, cap_holds_for_any_attempt_and_counter_steps_back) {
    run_in_fiber([](scheduler_t&) {
        backoff_timer_t t(4000000000u, 4000000, 5, 625000);
        for (int i = 0; i < 200; ++i) {
            t.start(4000000000u);
            ASSERT_EQ(t.last_delay(), 625000u) << "attempt " << t.attempt();
        }
        t.stop();
        backoff_timer_t b(0, 0, 5, 625000);
        b.start(0);
        b.start(0);
        EXPECT_EQ(b.attempt(), 2u);
        b.step_back();
        EXPECT_EQ(b.delay_for(0), 5000u);
        b.reset();
        b.step_back();  // stays at 0
        EXPECT_EQ(b.attempt(), 0u);
        b.start(0);
        EXPECT_EQ(b.last_delay(), 1000u);
        b.stop();
        backoff_timer_t d;  // defaults: only the first start adds 1000 ms
        d.start(0);
        d.start(1);
        EXPECT_EQ(d.last_delay(), 1u);
        msg_ref_t m = receive(true);  // the back-off class of its own
        EXPECT_TRUE(m->is<backoff_timer_t::expired_msg_t>());
        EXPECT_FALSE(m->is<timer_t::expired_msg_t>());
    });
}

TEST(timer_t, sleep_returns_after_the_time_keeping_other_messages) {
    run_in_fiber([](scheduler_t& s) {
        fiber_t* self = current();
        auto start = clock_type::now();
        s.invoke([self] { post(self, int_msg(1)); });
        post(self, int_msg(0));
        EXPECT_TRUE(fiber::sleep(30));
        EXPECT_GE(ms_since(start), 29);
        EXPECT_EQ(take_ints(self), (std::vector<int>{0, 1}));
    });
}

TEST(timer_t, sleep_with_a_pending_quit_returns_false_at_once) {
    manual_clock_t clock;  // stands still: only the quit can end the sleep
    run_in_fiber(
        [&](scheduler_t&) {
            fiber_t* self = current();
            post(self, int_msg(1));
            post(self, int_msg(2));
            post(self, new quit_msg_t());
            EXPECT_FALSE(fiber::sleep(1000));
            EXPECT_EQ(take_ints(self), (std::vector<int>{1, 2}));
            // The abandoned timer's message arrives later and matches nothing.
            clock.advance_ms(1000);
            msg_ref_t m = receive(true);
            EXPECT_TRUE(m->is<timer_msg_t>());
        },
        &clock);
}

TEST(timer_t, misuse_explodes) {
    struct case_t {
        const char* name;
        void (*run)();
        const char* line;
    } cases[] = {
        {"bind outside a fiber", [] { timer_t t; }, "outside a fiber"},
        {"back-off bind outside a fiber", [] { backoff_timer_t t; }, "outside a fiber"},
        {"destroyed on another fiber",
         [] {
             run_in_fiber([](scheduler_t& s) {
                 auto* t = new timer_t;
                 fiber_ref_t other = spawn_child(
                     s, [t] { delete t; }, "other");
                 (void)::test::run_until_idle();
             });
         },
         "destroyed on another fiber"},
        {"back-off destroyed on another fiber",
         [] {
             run_in_fiber([](scheduler_t& s) {
                 auto* t = new backoff_timer_t;
                 fiber_ref_t other = spawn_child(
                     s, [t] { delete t; }, "other");
                 (void)::test::run_until_idle();
             });
         },
         "back-off timer of fiber [0-9]+ destroyed"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), c.line);
    }
}

}  // namespace
}  // namespace fiber
