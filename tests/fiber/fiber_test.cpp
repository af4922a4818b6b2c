#include "fiber/fiber.h"

#include <signal.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "fiber/contain.h"
#include "fiber/internal/access.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "tests/fiber/fiber_fixture.h"
#include "tests/support/fiber_wait.h"

namespace fiber {
namespace {

using test::int_msg;
using test::int_of;
using test::run_in_fiber;

TEST(fiber_t, describe_gives_id_name_and_parent) {
    run_in_fiber([](scheduler_t& s) {
        fiber_t* self = current();
        fiber_ref_t unnamed = spawn_child(
            s, [] {}, "");
        fiber_ref_t named = spawn_child(
            s, [] {}, "dns");
        const std::string self_text = std::to_string(self->id()) + " 'test'";
        struct case_t {
            const char* name;
            fiber_t* fiber;
            bool with_parent;
            std::string expected;
        } cases[] = {
            {"root, no parent to show", self, true, self_text},
            {"empty name", unnamed.get(), false, std::to_string(unnamed->id())},
            {"named", named.get(), false, std::to_string(named->id()) + " 'dns'"},
            {"child with parent", named.get(), true,
             std::to_string(named->id()) + " 'dns' (parent: " + self_text + ")"},
        };
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(describe(c.fiber, c.with_parent).c_str(), c.expected);
        }
    });
}

// The child outlives its parent's object; describing it must not read a
// freed parent.
TEST(fiber_t, ended_child_outliving_its_parent_still_describes_it) {
    fiber_ref_t child;
    uint32_t parent_id = 0;
    {
        scheduler_t s;
        spawn(
            s,
            [&] {
                parent_id = current()->id();
                child = spawn_child(
                    s, [] {}, "kid");
            },
            "p");
        EXPECT_EQ(s.run(), 0);
    }
    ASSERT_TRUE(child);
    EXPECT_EQ(child->state(), uint32_t(state_ended));
    EXPECT_EQ(
        describe(child.get(), true).c_str(),
        std::to_string(child->id()) + " 'kid' (parent: " + std::to_string(parent_id) + " 'p')");
}

TEST(fiber_t, ids_are_unique_and_increasing) {
    scheduler_t s;
    auto a = spawn(
        s, [] {}, "a");
    auto b = spawn_fn(
        s, [] {}, "b");
    EXPECT_LT(a.load()->id(), b.load()->id());
    EXPECT_GE(a.load()->id(), 1u);
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(a.load()->state(), uint32_t(state_ended));
}

// A ping-pong of N messages must finish inside one run pass whatever the
// order of the two fibers in the active list: a call queued at the start
// runs in the next loop iteration and must already see every message.
TEST(fiber_t, two_fibers_exchange_messages_in_order_within_one_pass) {
    constexpr int n = 500;
    for (bool ping_first : {true, false}) {
        SCOPED_TRACE(ping_first ? "ping spawned first" : "pong spawned first");
        scheduler_t s;
        std::vector<int> seen_by_ping, seen_by_pong;
        int seen_when_call_ran = -1;
        base::locked_ref_ptr_t<fiber_t> ping, pong;
        // Keeps the loop going until the call has run.
        auto keeper = spawn(
            s, [] { receive(true); }, "keeper");
        auto pong_body = [&] {
            for (int i = 0; i < n; ++i) {
                msg_ref_t m = receive(true);
                seen_by_pong.push_back(int_of(m));
                post(ping.load().get(), int_msg(i));
            }
        };
        auto ping_body = [&] {
            s.invoke([&] {
                seen_when_call_ran = int(seen_by_ping.size());
                post(keeper.load().get(), int_msg(0));
            });
            for (int i = 0; i < n; ++i) {
                post(pong.load().get(), int_msg(i));
                seen_by_ping.push_back(int_of(receive(true)));
            }
        };
        if (ping_first) {
            ping = spawn(s, ping_body, "ping");
            pong = spawn(s, pong_body, "pong");
        } else {
            pong = spawn(s, pong_body, "pong");
            ping = spawn(s, ping_body, "ping");
        }
        EXPECT_EQ(s.run(), 0);
        ASSERT_EQ(seen_by_ping.size(), size_t(n));
        ASSERT_EQ(seen_by_pong.size(), size_t(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(seen_by_ping[i], i);
            EXPECT_EQ(seen_by_pong[i], i);
        }
        EXPECT_EQ(seen_when_call_ran, n);
    }
}

TEST(fiber_t, messages_posted_from_another_thread_arrive_in_order) {
    std::vector<int> got;
    run_in_fiber([&](scheduler_t&) {
        fiber_t* self = current();
        std::thread producer([self] {
            for (int i = 0; i < 10; ++i)
                post(self, int_msg(i));
        });
        for (int i = 0; i < 10; ++i)
            got.push_back(int_of(receive(true)));
        producer.join();
    });
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A spawned fiber waits for the next loop iteration's adoption: a call
// queued right after the spawn (run before adoption in that iteration)
// comes first.
TEST(fiber_t, spawned_fiber_runs_only_after_adoption) {
    for (bool from_thread : {false, true}) {
        SCOPED_TRACE(from_thread ? "spawned from another thread" : "spawned from a fiber");
        std::vector<std::string> trace;
        run_in_fiber([&](scheduler_t& s) {
            fiber_t* self = current();
            auto body = [&, self] {
                trace.push_back("child runs");
                post(self, int_msg(1));
            };
            if (from_thread) {
                std::thread([&] {
                    spawn(s, body, "late");
                    s.invoke([&] { trace.push_back("call"); });
                }).join();
            } else {
                spawn(s, body, "late");
                s.invoke([&] { trace.push_back("call"); });
                trace.push_back("spawner continues");
            }
            receive(true);
        });
        std::vector<std::string> expected = {"call", "child runs"};
        if (!from_thread)
            expected.insert(expected.begin(), "spawner continues");
        EXPECT_EQ(trace, expected);
    }
}

TEST(fiber_t, log_context_is_the_running_fibers_id) {
    std::vector<int32_t> seen;
    uint32_t ids[2] = {0, 0};
    scheduler_t s;
    for (int k = 0; k < 2; ++k)
        spawn(
            s,
            [&, k] {
                ids[k] = current()->id();
                seen.push_back(base::log_get_thread_number());
                post(current(), int_msg(0));
                yield(current(), true);
                seen.push_back(base::log_get_thread_number());
            },
            "");
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(base::log_get_thread_number(), 0);
    EXPECT_EQ(seen, (std::vector<int32_t>{int32_t(ids[0]), int32_t(ids[1]), int32_t(ids[0]),
                                          int32_t(ids[1])}));
}

TEST(fiber_t, loop_ends_with_code_zero_when_the_last_fiber_ends) {
    scheduler_t s;
    bool ran = false;
    spawn(
        s, [&] { ran = true; }, "short");
    EXPECT_EQ(s.run(), 0);
    EXPECT_TRUE(ran);
    EXPECT_NE(s.thread_id(), 0);
}

// A body that records every quit it gets and ends after `quits` of them.
auto quit_counter(std::vector<std::string>& trace, const char* who, int quits) {
    return [&trace, who, quits] {
        for (int got = 0; got < quits;) {
            msg_ref_t m = receive(false);
            if (m && m->is<quit_msg_t>()) {
                ++got;
                trace.push_back(std::string(who) + " quit");
            }
        }
        trace.push_back(std::string(who) + " ends");
    };
}

TEST(fiber_t, parent_end_quits_children_one_after_the_other) {
    std::vector<std::string> trace;
    fiber_ref_t parent;
    scheduler_t s;
    spawn(
        s,
        [&] {
            parent = fiber_ref_t(current());
            spawn_child(s, quit_counter(trace, "first", 1), "first");
            spawn_child(s, quit_counter(trace, "second", 1), "second");
            post(current(), int_msg(0));
            receive(true);  // the children are adopted and waiting by now
            trace.push_back("parent body returns");
        },
        "parent");
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"parent body returns", "first quit", "first ends",
                                               "second quit", "second ends"}));
    EXPECT_EQ(parent->state(), uint32_t(state_ended));
}

TEST(fiber_t, two_joiners_of_one_fiber_both_resume) {
    std::vector<std::string> trace;
    scheduler_t s;
    auto target = spawn(s, quit_counter(trace, "target", 2), "target");
    for (const char* who : {"j1", "j2"}) {
        spawn(
            s,
            [&, who] {
                join(target.load().get());
                trace.push_back(std::string(who) + " resumed");
                // Its own quit_done_msg_t was consumed by the join.
                EXPECT_FALSE(has_mail(current()));
            },
            who);
    }
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"target quit", "target quit", "target ends",
                                               "j1 resumed", "j2 resumed"}));
}

TEST(fiber_t, join_returns_at_once_for_an_ended_fiber_and_for_itself) {
    run_in_fiber([](scheduler_t& s) {
        fiber_ref_t child = spawn_child(
            s, [] {}, "quick");
        post(current(), int_msg(0));
        ASSERT_TRUE(::test::fiber_wait_until([&] { return child->state() == state_ended; }));
        join(child.get());
        join(current());
        // Neither join consumed the message posted above.
        EXPECT_EQ(int_of(receive(true)), 0);
        EXPECT_FALSE(has_mail(current()));
    });
}

TEST(fiber_t, throw_on_quit_unwinds_the_joined_fiber_and_tells_watchers) {
    std::vector<std::string> trace;
    scheduler_t s;
    auto target = spawn(
        s,
        [&] {
            struct unwound_t {
                std::vector<std::string>& t;
                ~unwound_t() { t.push_back("target unwound"); }
            } guard{trace};
            throw_on_quit();
            for (;;)
                receive(true);
        },
        "target");
    spawn(
        s,
        [&] {
            monitor_t watch(target.load().get());
            msg_ref_t m = receive(true);
            ASSERT_TRUE(m && m->is<quit_info_msg_t>());
            EXPECT_EQ(msg_field0<fiber_t*>(*m), target.load().get());
            trace.push_back("watcher told");
        },
        "watcher");
    spawn(
        s,
        [&] {
            join(target.load().get());
            trace.push_back("joiner resumed");
        },
        "joiner");
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(trace,
              (std::vector<std::string>{"target unwound", "watcher told", "joiner resumed"}));
}

// The quit that reaches the joiner first is consumed and the join goes on;
// other messages stay in the mailbox in order.
TEST(fiber_t, joiner_without_throw_on_quit_keeps_waiting_through_a_quit) {
    std::vector<std::string> trace;
    scheduler_t s;
    auto target = spawn(
        s,
        [&] {
            receive(true);  // the join's quit
            fiber::sleep(20);
            trace.push_back("target ends");
        },
        "target");
    spawn(
        s,
        [&] {
            post(current(), new quit_msg_t());
            post(current(), int_msg(5));
            join(target.load().get());
            trace.push_back("join returned");
            EXPECT_EQ(int_of(receive(true)), 5);
            EXPECT_FALSE(has_mail(current()));
        },
        "joiner");
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"target ends", "join returned"}));
}

TEST(fiber_t, child_guard_joins_children_at_scope_end) {
    std::vector<std::string> trace;
    run_in_fiber([&](scheduler_t& s) {
        {
            child_guard_t guard;
            spawn_child(s, quit_counter(trace, "child", 1), "child");
            fiber::sleep(5);
        }
        trace.push_back("after guard");
    });
    EXPECT_EQ(trace, (std::vector<std::string>{"child quit", "child ends", "after guard"}));
}

TEST(fiber_t, join_and_reset_empties_the_holder) {
    run_in_fiber([](scheduler_t& s) {
        base::locked_ref_ptr_t<fiber_t> holder;
        holder.assign(spawn_child(
                          s, [] { receive(true); }, "c")
                          .get());
        join_and_reset(holder);
        EXPECT_FALSE(holder.load());
        join_and_reset_noexcept(holder);  // empty: nothing to do
    });
}

// A server's fiber per client that throws ends alone: its watcher hears of
// the end, a sibling goes on, the loop ends normally.
TEST(fiber_t, a_fiber_that_contains_exceptions_ends_alone_when_its_body_throws) {
    std::vector<std::string> trace;
    scheduler_t s;
    auto thrower = spawn(
        s,
        [&] {
            contain_exceptions();
            EXPECT_TRUE(contains_exceptions(current()));
            trace.push_back("thrower throws");
            throw std::runtime_error("a bad frame");
        },
        "thrower");
    spawn(
        s,
        [&] {
            join(thrower.load().get());
            trace.push_back("joiner resumed");
            fiber::sleep(1);
            trace.push_back("sibling goes on");
        },
        "sibling");
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(trace,
              (std::vector<std::string>{"thrower throws", "joiner resumed", "sibling goes on"}));
    EXPECT_EQ(thrower.load()->state(), state_ended);
}

TEST(fiber_t, an_exception_leaving_any_other_fiber_ends_the_process) {
    const std::function<void()> throwers[] = {
        [] { throw std::runtime_error("std exception"); },
        [] { throw base::exception_t(); },
    };
    for (const std::function<void()>& body : throwers)
        EXPECT_DEATH(run_in_fiber([&](scheduler_t&) { body(); }), "");
}

// Misuse that ends the process.
TEST(fiber_t, misuse_explodes) {
    struct case_t {
        const char* name;
        void (*run)();
        const char* line;
    } cases[] = {
        {"spawn_child outside a fiber",
         [] {
             scheduler_t s;
             spawn_child(
                 s, [] {}, "orphan");
         },
         "spawn_child"},
        {"yield outside a fiber", [] { yield_current(false); }, "yield outside a fiber"},
        {"throw_on_quit outside a fiber", [] { throw_on_quit(); }, "throw_on_quit outside"},
        {"receive outside a fiber", [] { receive(true); }, "receive outside a fiber"},
        {"child guard outside a fiber", [] { child_guard_t guard; }, "child guard"},
        {"stash outside a fiber", [] { msg_stash_t stash; }, "current fiber"},
        {"sleep outside a fiber", [] { fiber::sleep(1); }, "sleep outside a fiber"},
        {"join off the scheduler thread",
         [] {
             scheduler_t s;
             auto f = spawn(
                 s, [] {}, "f");
             join(f.load().get());
         },
         "off its scheduler thread"},
        {"fiber_ended off the scheduler thread",
         [] {
             scheduler_t s;
             auto f = spawn(
                 s, [] {}, "f");
             internal::fiber_access_t::fiber_ended(s, f.load().get());
         },
         "off the scheduler thread"},
        {"quit_all off the scheduler thread",
         [] {
             scheduler_t s;
             internal::fiber_access_t::quit_all(s);
         },
         "off the scheduler thread"},
        {"resuming the current fiber",
         [] { run_in_fiber([](scheduler_t&) { resume(current()); }); }, "resumes itself"},
        {"yield of a fiber that is not running",
         [] {
             run_in_fiber([](scheduler_t& s) {
                 fiber_ref_t other = spawn_child(
                     s, [] {}, "other");
                 yield(other.get(), false);
             });
         },
         "not running"},
        {"base exception escaping a body",
         [] { run_in_fiber([](scheduler_t&) { throw base::invalid_state_exception_t("boom"); }); },
         "boom"},
        {"posting a message that is still in a mailbox",
         [] {
             run_in_fiber([](scheduler_t& s) {
                 fiber_ref_t other = spawn_child(
                     s, [] { receive(true); }, "other");
                 msg_ref_t m = int_msg(1);
                 post(current(), m);
                 post(current(), int_msg(2));
                 post(other.get(), m);
             });
         },
         "already in a mailbox"},
        {"posting the same message twice to one fiber",
         [] {
             run_in_fiber([](scheduler_t&) {
                 msg_ref_t m = int_msg(1);
                 post(current(), m);
                 post(current(), m);
             });
         },
         "already in a mailbox"},
        {"quit exception without throw_on_quit",
         [] { run_in_fiber([](scheduler_t&) { throw quit_exception_t(); }); },
         "An unknown error occurred"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), c.line);
    }
}

}  // namespace
}  // namespace fiber
