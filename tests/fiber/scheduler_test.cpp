#include "fiber/scheduler.h"

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/pipe.h"
#include "fiber/internal/access.h"
#include "fiber/timer.h"
#include "tests/fiber/fiber_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/manual_clock.h"
#include "tests/support/wait.h"

namespace fiber {
namespace {

using test::int_msg;
using test::int_of;
using test::run_in_fiber;
using test::take_ints;

TEST(scheduler_t, first_quit_code_wins) {
    test::log_capture_t log;
    int32_t code = run_in_fiber([](scheduler_t& s) {
        s.request_quit(5);
        s.request_quit(7);  // error line, ignored
        s.request_quit();   // a code is stored: nothing
        for (;;)
            receive(false);  // ignores the quit: the loop ends anyway
    });
    EXPECT_EQ(code, 5);
    EXPECT_TRUE(log.has("quit requested again with code 7; code 5 stays")) << log.text();
}

TEST(scheduler_t, quit_while_fibers_wait_for_timers_returns_the_code) {
    test::log_capture_t log;
    scheduler_t s;
    std::atomic<int> sleeper_result{-1};
    std::atomic<int> stubborn_quits{0};
    // Each fiber counts itself in just before it blocks; the quit request
    // is served after the pass that blocked it.
    std::atomic<int> waiting{0};
    spawn(
        s,
        [&] {
            ++waiting;
            sleeper_result = fiber::sleep(60000) ? 1 : 0;
        },
        "sleeper");
    auto stubborn = spawn(
        s,
        [&] {
            timer_t t;
            t.start(60000);
            ++waiting;
            for (;;) {
                msg_ref_t m = receive(false);
                if (m->is<quit_msg_t>())
                    ++stubborn_quits;
            }
        },
        "stubborn");
    std::thread quitter([&] {
        ASSERT_TRUE(::test::wait_until([&] { return waiting == 2; }));
        s.request_quit(3);
    });
    EXPECT_EQ(s.run(), 3);
    quitter.join();
    EXPECT_EQ(sleeper_result, 0);
    EXPECT_EQ(stubborn_quits, 1);  // one quit_msg_t per root fiber
    EXPECT_NE(stubborn.load()->state(), uint32_t(state_ended));
    // The fibers left are named after the error line.
    const std::string text = log.text();
    size_t error_at = text.find("1 fibers did not end");
    ASSERT_NE(error_at, std::string::npos) << text;
    EXPECT_NE(
        text.find("active fibers left: " + std::to_string(stubborn.load()->id()) + " 'stubborn'",
                  error_at),
        std::string::npos)
        << text;
}

// A fiber that starts a helper as it quits and joins it (a connection
// that tries once more while the service stops): the helper runs, sees
// the quit of the join, and the stop is complete.
TEST(scheduler_t, fibers_started_during_the_quit_run_and_end) {
    test::log_capture_t log;
    scheduler_t s;
    std::atomic<int> helper_quits{0};
    auto conn = spawn(
        s,
        [&] {
            while (msg_ref_t m = receive(false)) {
                if (!m->is<quit_msg_t>())
                    continue;
                fiber_ref_t helper = spawn_child(
                    s,
                    [&] {
                        while (msg_ref_t h = receive(false))
                            if (h->is<quit_msg_t>()) {
                                ++helper_quits;
                                return;
                            }
                    },
                    "helper");
                join(helper.get());
                return;
            }
        },
        "conn");
    std::thread quitter([&] {
        EXPECT_TRUE(::test::wait_for_loop_passes(s));
        s.request_quit(0);
    });
    EXPECT_EQ(s.run(), 0);
    quitter.join();
    EXPECT_EQ(helper_quits, 1);
    EXPECT_EQ(conn.load()->state(), uint32_t(state_ended));
    EXPECT_TRUE(log.has("every fiber ended")) << log.text();
    EXPECT_FALSE(log.has("did not end on the quit request")) << log.text();
}

TEST(scheduler_t, unwatching_its_own_handle_inside_the_callback_completes) {
    base::wake_pipe_t pipe;
    int calls = 0;
    bool completed = false;
    run_in_fiber([&](scheduler_t& s) {
        s.watch_fd(
            &pipe, 1,
            [&](uint32_t flags) {
                ++calls;
                EXPECT_EQ(flags, 1u);
                s.unwatch_fd(&pipe);
                completed = true;  // the callback's copy is still alive here
            },
            "pipe");
        pipe.signal();
        ASSERT_TRUE(::test::run_until_idle());
        pipe.signal();  // no longer watched
        ASSERT_TRUE(::test::run_until_idle());
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(completed);
}

TEST(scheduler_t, ready_handles_run_in_reactor_order) {
    base::wake_pipe_t first, second, keyed;
    std::vector<std::string> trace;
    run_in_fiber([&](scheduler_t& s) {
        s.watch_fd(
            &first, 1, [&](uint32_t) { trace.push_back("first"); }, "first");
        s.watch_key(&keyed, [&](base::reactor_handler_t* key) {
            EXPECT_EQ(key, &keyed);
            trace.push_back("keyed");
        });
        s.watch_key(&keyed, [&](base::reactor_handler_t*) { trace.push_back("replaced"); });
        s.watch_fd(
            &second, 1, [&](uint32_t) { trace.push_back("second"); }, "second");
        keyed.signal();
        second.signal();
        first.signal();
        ASSERT_TRUE(::test::run_until_idle());
        s.unwatch_fd(&first);
        s.unwatch_fd(&second);
        s.unwatch_key(&keyed);
        first.signal();
        keyed.signal();
        ASSERT_TRUE(::test::run_until_idle());
    });
    // Descriptor watches first in entry order, then keyed watchers.
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "second", "keyed"}));
}

TEST(scheduler_t, watch_callback_is_replaced_and_flags_modified) {
    base::wake_pipe_t pipe;
    std::vector<std::string> trace;
    run_in_fiber([&](scheduler_t& s) {
        s.watch_fd(
            &pipe, 1, [&](uint32_t) { trace.push_back("old"); }, "pipe");
        // A second watch replaces the callback; the event still runs once.
        s.watch_fd(
            &pipe, 1, [&](uint32_t) { trace.push_back("new"); }, "pipe");
        EXPECT_TRUE(s.modify_fd(&pipe, 0, fd_modify_t::replace));  // asks for nothing
        pipe.signal();
        ASSERT_TRUE(::test::run_until_idle());
        EXPECT_TRUE(s.modify_fd(&pipe, 1, fd_modify_t::add));
        ASSERT_TRUE(::test::run_until_idle());
        pipe.signal();
        ASSERT_TRUE(::test::run_until_idle());
        s.unwatch_fd(&pipe);
        EXPECT_FALSE(s.modify_fd(&pipe, 1, fd_modify_t::add));
        s.watch_fd(
            nullptr, 1, [](uint32_t) {}, "null");  // nothing
        s.unwatch_fd(nullptr);
    });
    EXPECT_EQ(trace, (std::vector<std::string>{"new", "new"}));
}

TEST(scheduler_t, fd_event_runs_before_the_quit_of_all_fibers) {
    base::wake_pipe_t pipe;
    std::vector<std::string> trace;
    int32_t code = run_in_fiber([&](scheduler_t& s) {
        s.watch_fd(
            &pipe, 1, [&](uint32_t) { trace.push_back("fd"); }, "pipe");
        pipe.signal();
        s.request_quit(9);
        msg_ref_t m = receive(false);
        trace.push_back(m->is<quit_msg_t>() ? "quit" : "other");
        s.unwatch_fd(&pipe);
    });
    EXPECT_EQ(code, 9);
    EXPECT_EQ(trace, (std::vector<std::string>{"fd", "quit"}));
}

TEST(scheduler_t, invoke_of_an_empty_callable_still_wakes_the_loop) {
    scheduler_t s;
    std::atomic<bool> waiting{false};
    spawn(
        s,
        [&] {
            waiting = true;
            receive(true);
        },
        "waiter");
    std::thread other([&] {
        // The loop then has nothing to do but wait in its reactor.
        ASSERT_TRUE(::test::wait_until([&] { return waiting.load(); }));
        const uint64_t before = s.iterations();
        s.invoke(call_t());
        EXPECT_TRUE(::test::wait_until([&] { return s.iterations() != before; }));
        s.request_quit(1);
    });
    EXPECT_EQ(s.run(), 1);
    other.join();
}

TEST(scheduler_t, call_queued_by_a_call_runs_in_the_same_run_calls) {
    scheduler_t s;
    std::vector<std::string> trace;
    s.invoke([&] {
        trace.push_back("outer");
        s.invoke([&] { trace.push_back("inner"); });
    });
    s.invoke([&] { trace.push_back("second"); });
    internal::fiber_access_t::run_calls(s);
    EXPECT_EQ(trace, (std::vector<std::string>{"outer", "second", "inner"}));
}

TEST(scheduler_t, calls_from_several_threads_keep_each_threads_order) {
    constexpr int per_thread = 200;
    std::vector<std::vector<int>> got(3);
    run_in_fiber([&](scheduler_t& s) {
        fiber_t* self = current();
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < per_thread; ++i) {
                    if (i % 2)
                        post(self, int_msg(t * 1000 + i));
                    else
                        s.invoke([&, t, i] { post(self, int_msg(t * 1000 + i)); });
                }
            });
        }
        for (int n = 0; n < 3 * per_thread; ++n) {
            int v = int_of(receive(true));
            got[v / 1000].push_back(v % 1000);
        }
        for (std::thread& t : threads)
            t.join();
    });
    for (const std::vector<int>& seq : got) {
        ASSERT_EQ(seq.size(), size_t(per_thread));
        for (int i = 0; i < per_thread; ++i)
            EXPECT_EQ(seq[i], i);
    }
}

// The last fibers' calls, queued while they ran (another thread's release
// of a fiber-bound object hands its deletion over this way), still run
// before run returns: a dropped call would never let go what it owns.
TEST(scheduler_t, run_returns_only_after_the_calls_its_last_fibers_queued) {
    struct case_t {
        const char* name;
        bool quit;         // the fiber ends on a quit request
        bool from_thread;  // queued by another thread the fiber joins
        bool spawns;       // the call starts a fiber, which runs too
        int runs;
    } cases[] = {
        {"another thread's call, then no fiber left", false, true, false, 1},
        {"the fiber's own call, then no fiber left", false, false, false, 1},
        {"a call that starts a fiber", false, true, true, 2},
        {"another thread's call during the quit pass", true, true, false, 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        scheduler_t s;
        std::atomic<int> runs{0};
        const call_t call = [&] {
            ++runs;
            if (c.spawns)
                spawn(
                    s, [&] { ++runs; }, "late");
        };
        spawn(
            s,
            [&] {
                if (c.quit) {
                    s.request_quit(3);
                    EXPECT_FALSE(receive(true));
                }
                if (c.from_thread)
                    std::thread([&] { s.invoke(call); }).join();
                else
                    s.invoke(call);
            },
            "last");
        EXPECT_EQ(s.run(), c.quit ? 3 : 0);
        EXPECT_EQ(runs.load(), c.runs);
    }
}

TEST(scheduler_t, destruction_drops_queued_calls_without_running_them) {
    bool ran = false;
    {
        scheduler_t s;
        s.invoke([&] { ran = true; });
        auto f = spawn(
            s, [] {}, "never run");
    }
    EXPECT_FALSE(ran);
}

TEST(scheduler_t, watch_misuse_off_the_scheduler_thread_explodes) {
    struct case_t {
        const char* name;
        void (*run)(scheduler_t&, base::wake_pipe_t&);
    } cases[] = {
        {"watch_fd", [](scheduler_t& s, base::wake_pipe_t& p) { s.watch_fd(&p, 1, nullptr, "p"); }},
        {"modify_fd",
         [](scheduler_t& s, base::wake_pipe_t& p) { s.modify_fd(&p, 1, fd_modify_t::add); }},
        {"unwatch_fd", [](scheduler_t& s, base::wake_pipe_t& p) { s.unwatch_fd(&p); }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                scheduler_t s;
                base::wake_pipe_t p;
                c.run(s, p);
            },
            testing::KilledBySignal(SIGABRT), "off the scheduler thread");
    }
}

// A run pass takes its fibers from a ready queue, so that thousands of
// idle fibers cost nothing. What a pass over every fiber gave must hold:
// the order of a pass, one resume per wake-up, and none out of turn.

// Fibers 0..3 wait for mail; `poster` gets a go and posts to `targets` in
// that order. A pass resumes in start order, whatever order the mail came
// in; a fiber the pass already went by runs in the next pass.
TEST(scheduler_t, a_pass_resumes_ready_fibers_in_start_order) {
    constexpr int go = 1000;
    struct case_t {
        const char* name;
        int poster;
        std::vector<int> targets;
        std::vector<int> expected;
    } cases[] = {
        {"mail ahead of the poster, posted in reverse", 0, {3, 2, 1}, {0, 1, 2, 3}},
        {"mail behind the poster waits for the next pass", 2, {0, 3}, {2, 3, 0}},
        {"mixed: ahead first, then the rest in start order", 1, {0, 3, 2}, {1, 2, 3, 0}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        scheduler_t s;
        std::vector<int> trace;
        std::vector<fiber_t*> fibers;
        std::atomic<int> started{0}, received{0};
        for (int i = 0; i < 4; ++i) {
            fibers.push_back(spawn(
                                 s,
                                 [&, i] {
                                     ++started;
                                     while (msg_ref_t m = receive(true)) {
                                         trace.push_back(i);
                                         if (int_of(m) == go)
                                             for (int t : c.targets)
                                                 post(fibers[size_t(t)], int_msg(t));
                                         ++received;
                                     }
                                 },
                                 std::to_string(i).c_str())
                                 .load()
                                 .get());
        }
        std::thread driver([&] {
            ASSERT_TRUE(::test::wait_until([&] { return started == 4; }));
            post(fibers[size_t(c.poster)], int_msg(go));
            EXPECT_TRUE(::test::wait_until([&] { return received == int(c.expected.size()); }));
            s.request_quit(1);
        });
        EXPECT_EQ(s.run(), 1);
        driver.join();
        EXPECT_EQ(trace, c.expected);
    }
}

// Among idle fibers, mail by each road resumes the fiber it reaches exactly
// once and no other: a queue that loses a wake-up hangs the fiber, one that
// queues twice or visits the idle ones shows in the resume count.
TEST(scheduler_t, mail_by_every_road_resumes_its_idle_fiber_once_and_no_other) {
    constexpr int idle = 100;
    struct case_t {
        const char* name;
        void (*send)(scheduler_t&, fiber_t* target, base::wake_pipe_t& pipe);
    } cases[] = {
        {"post from another thread",
         [](scheduler_t&, fiber_t* target, base::wake_pipe_t&) { post(target, int_msg(1)); }},
        {"call on the loop",
         [](scheduler_t& s, fiber_t* target, base::wake_pipe_t&) {
             s.invoke([target] { post(target, int_msg(1)); });
         }},
        {"timer",
         [](scheduler_t& s, fiber_t* target, base::wake_pipe_t&) { s.add_timer(target, 0); }},
        {"descriptor event",
         [](scheduler_t& s, fiber_t* target, base::wake_pipe_t& pipe) {
             s.invoke([&s, &pipe, target] {
                 s.watch_fd(
                     &pipe, 1,
                     [&s, &pipe, target](uint32_t) {
                         s.unwatch_fd(&pipe);
                         post(target, int_msg(1));
                     },
                     "pipe");
             });
             pipe.signal();
         }},
        {"a fiber's post to a sibling",
         [](scheduler_t& s, fiber_t* target, base::wake_pipe_t&) {
             spawn(
                 s, [target] { post(target, int_msg(1)); }, "sender");
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        scheduler_t s;
        base::wake_pipe_t pipe;
        std::vector<std::atomic<int>> got(idle + 1);
        std::atomic<int> started{0};
        std::vector<fiber_t*> fibers;
        for (int i = 0; i <= idle; ++i)
            fibers.push_back(spawn(
                                 s,
                                 [&, i] {
                                     ++started;
                                     while (receive(true))
                                         ++got[size_t(i)];
                                 },
                                 "idle")
                                 .load()
                                 .get());
        fiber_t* target = fibers[idle / 2];
        std::thread loop([&] { s.run(); });
        // Read on the loop's thread, after the run pass of the iteration
        // before has resumed everything it was going to.
        auto settled_resumes = [&] {
            std::atomic<int64_t> seen{-1};
            s.invoke([&] { seen = int64_t(s.resumes()); });
            EXPECT_TRUE(::test::wait_until([&] { return seen >= 0; }));
            return uint64_t(seen.load());
        };
        ASSERT_TRUE(::test::wait_until([&] { return started == idle + 1; }));
        const uint64_t before = settled_resumes();
        c.send(s, target, pipe);
        EXPECT_TRUE(::test::wait_until([&] { return got[idle / 2] == 1; }));
        const uint64_t sender = std::string(c.name) == "a fiber's post to a sibling" ? 1 : 0;
        EXPECT_EQ(settled_resumes() - before, 1 + sender);
        for (int i = 0; i <= idle; ++i)
            EXPECT_EQ(got[size_t(i)], i == idle / 2 ? 1 : 0) << i;
        s.request_quit(1);
        loop.join();
    }
}

// A fiber that gets mail as it runs and then ends, or joins a child, left
// the active list: its queue entry must not resume it. Resuming the ended
// one ends the process; resuming the joiner ends its join before the
// child did.
TEST(scheduler_t, a_fiber_queued_as_it_ends_or_joins_is_not_resumed_out_of_turn) {
    scheduler_t s;
    bool child_ended_first = false;
    int kept = -1;
    spawn(
        s, [] { post(current(), int_msg(1)); }, "ends with mail");
    spawn(
        s,
        [&] {
            post(current(), int_msg(7));
            fiber_ref_t child = spawn_child(
                s,
                [] {
                    receive(true);  // the join's quit
                    // A few passes pass before it ends.
                    for (int i = 0; i < 3; ++i)
                        ASSERT_TRUE(::test::run_one_pass());
                },
                "slow child");
            join(child.get());
            child_ended_first = child->state() == state_ended;
            kept = int_of(receive(true));
        },
        "joiner");
    EXPECT_EQ(s.run(), 0);
    EXPECT_TRUE(child_ended_first);
    EXPECT_EQ(kept, 7) << "the mail it had stays for after the join";
}

// The waits the other tests build on: they must not return early (a chain
// of messages still moving, another thread not done) nor take the caller's
// mail, and they must not depend on the scheduler's clock.
TEST(fiber_waits, run_until_idle_returns_only_after_a_chain_of_messages_ended) {
    ::test::manual_clock_t clock;  // stands still: a timer not due stays
    run_in_fiber(
        [&](scheduler_t& s) {
            fiber_t* self = current();
            std::vector<int> got;
            auto relay = [](fiber_t* to) {
                while (msg_ref_t m = receive(true))
                    post(to, int_msg(int_of(m)));
            };
            fiber_ref_t last = spawn_child(
                s,
                [&] {
                    while (msg_ref_t m = receive(true))
                        got.push_back(int_of(m));
                },
                "last");
            fiber_ref_t middle = spawn_child(
                s, [&] { relay(last.get()); }, "middle");
            fiber_ref_t first = spawn_child(
                s, [&] { relay(middle.get()); }, "first");
            timer_t not_due;
            not_due.start(1000);
            post(self, int_msg(99));
            for (int i = 1; i <= 5; ++i)
                post(first.get(), int_msg(i));
            ASSERT_TRUE(::test::run_until_idle());
            EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
            EXPECT_TRUE(not_due.is_running());
            EXPECT_EQ(take_ints(self), std::vector<int>{99}) << "the caller's mail stays";
            for (fiber_ref_t* f : {&first, &middle, &last})
                post(f->get(), new quit_msg_t());
        },
        &clock);
}

TEST(fiber_waits, fiber_wait_until_sees_other_threads_and_gives_up_at_the_ceiling) {
    ::test::manual_clock_t clock;
    run_in_fiber(
        [&](scheduler_t&) {
            std::atomic<bool> done{false};
            std::thread worker([&] {
                ::test::pause_ms(30);
                done = true;
            });
            EXPECT_TRUE(::test::fiber_wait_until([&] { return done.load(); }));
            worker.join();
            EXPECT_FALSE(::test::fiber_wait_until([] { return false; }, 50));
        },
        &clock);
}

}  // namespace
}  // namespace fiber
