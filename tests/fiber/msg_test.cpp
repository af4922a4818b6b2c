#include "fiber/msg.h"

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "tests/fiber/fiber_fixture.h"

namespace fiber {
namespace {

using test::int_msg;
using test::int_msg_t;
using test::int_of;
using test::run_in_fiber;
using test::take_ints;

class plain_msg_t : public msg_t {};

TEST(msg_t, names_and_kinds_follow_the_class_hierarchy) {
    fiber_t* no_fiber = nullptr;
    struct case_t {
        const char* name;
        msg_ref_t message;
        const char* expected_name;
        std::vector<uint32_t> kinds;
        std::vector<uint32_t> not_kinds;
    } cases[] = {
        {"plain", new plain_msg_t, "[unknown]", {msg_t::type_id()}, {quit_msg_t::type_id()}},
        {"quit",
         new quit_msg_t,
         "quit_msg_t",
         {quit_msg_t::type_id(), msg_t::type_id()},
         {quit_done_msg_t::type_id()}},
        {"base over int",
         new base_msg_t<int>(3),
         "base_msg_t",
         {base_msg_t<int>::type_id(), msg_t::type_id()},
         {base_msg_t<fiber_t*>::type_id(), int_msg_t::type_id()}},
        {"quit info",
         new quit_info_msg_t(no_fiber),
         "quit_info_msg_t",
         {quit_info_msg_t::type_id(), base_msg_t<fiber_t*>::type_id(), msg_t::type_id()},
         {base_msg_t<int>::type_id(), quit_msg_t::type_id()}},
        {"timer",
         new timer_msg_t(4),
         "timer_msg_t",
         {timer_msg_t::type_id(), base_msg_t<uint32_t>::type_id()},
         {quit_info_msg_t::type_id()}},
        {"timer expiry",
         new timer_t::expired_msg_t(nullptr),
         "expired_msg_t",
         {timer_t::expired_msg_t::type_id()},
         {backoff_timer_t::expired_msg_t::type_id()}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(msg_name(c.message.get()).c_str(), c.expected_name);
        for (uint32_t id : c.kinds)
            EXPECT_TRUE(c.message->is_kind_of(id)) << id;
        for (uint32_t id : c.not_kinds)
            EXPECT_FALSE(c.message->is_kind_of(id)) << id;
    }
    EXPECT_STREQ(msg_name(nullptr).c_str(), "[null]");
    EXPECT_EQ(plain_msg_t().field(0), nullptr);
    base_msg_t<int> m(42);
    EXPECT_EQ(msg_field0<int>(m), 42);
    EXPECT_EQ(m.field(1), nullptr);
}

template <int N>
class fresh_msg_t : public msg_impl_t<fresh_msg_t<N>> {
public:
    static constexpr const char* class_name = "fresh_msg_t";
};

TEST(msg_t, threads_racing_for_a_new_class_get_one_id) {
    std::atomic<bool> go{false};
    std::vector<uint32_t> ids(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            ids[i] = fresh_msg_t<1>::type_id();
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    for (uint32_t id : ids)
        EXPECT_EQ(id, ids[0]);
    EXPECT_NE(ids[0], 0u);
    EXPECT_NE(fresh_msg_t<2>::type_id(), ids[0]);
}

TEST(msg_t, dropping_a_long_chain_does_not_recurse) {
    msg_queue_t q;
    for (int i = 0; i < 1000000; ++i)
        q.push(int_msg(i));
    msg_ref_t head = q.head();
    q.init();  // forgets the chain without releasing it
    head.reset();
}

TEST(msg_t, set_next_holds_a_reference_and_ignores_the_same_link) {
    msg_ref_t a = int_msg(1), b = int_msg(2);
    a->set_next(b);
    EXPECT_EQ(b->ref_count(), 2);
    a->set_next(b);
    EXPECT_EQ(b->ref_count(), 2);
    a->set_next(nullptr);
    EXPECT_EQ(b->ref_count(), 1);
}

std::vector<int> ints_of_queue(msg_queue_t& q) {
    std::vector<int> out;
    while (msg_ref_t m = q.pop()) {
        EXPECT_FALSE(m->next());
        out.push_back(int_of(m));
    }
    return out;
}

TEST(msg_queue_t, push_pop_front_and_assign_keep_order_and_count) {
    msg_queue_t q;
    EXPECT_FALSE(q.pop());
    q.push(int_msg(1));
    EXPECT_EQ(q.count(), 1u);
    EXPECT_EQ(int_of(q.pop()), 1);
    EXPECT_FALSE(q.head());
    EXPECT_EQ(q.tail(), nullptr);
    EXPECT_EQ(q.count(), 0u);

    q.push(int_msg(2));
    q.push(int_msg(3));
    q.push_front(int_msg(1));
    EXPECT_EQ(q.count(), 3u);
    EXPECT_EQ(ints_of_queue(q), (std::vector<int>{1, 2, 3}));

    msg_ref_t chain = int_msg(7);
    chain->set_next(int_msg(8));
    chain->next()->set_next(int_msg(9));
    q.push(int_msg(0));
    q.assign(chain);
    EXPECT_EQ(q.count(), 3u);
    EXPECT_EQ(int_of(msg_ref_t(q.tail())), 9);
    q.push(int_msg(10));
    EXPECT_EQ(ints_of_queue(q), (std::vector<int>{7, 8, 9, 10}));

    q.push(int_msg(1));
    q.push(int_msg(2));
    q.clear();
    EXPECT_EQ(q.count(), 0u);
    EXPECT_FALSE(q.pop());
}

TEST(msg_queue_t, drain_to_posts_in_order_behind_the_mailbox) {
    run_in_fiber([](scheduler_t&) {
        post(current(), int_msg(0));
        msg_queue_t q;
        q.push(int_msg(1));
        q.push(int_msg(2));
        q.drain_to(current());
        EXPECT_EQ(q.count(), 0u);
        EXPECT_EQ(take_ints(current()), (std::vector<int>{0, 1, 2}));
    });
}

TEST(msg_stash_t, destruction_posts_stashed_messages_behind_the_mailbox) {
    run_in_fiber([](scheduler_t&) {
        {
            msg_stash_t stash;
            stash.stash(int_msg(1));      // A
            stash.stash(int_msg(2));      // B
            post(current(), int_msg(3));  // C
        }
        EXPECT_EQ(take_ints(current()), (std::vector<int>{3, 1, 2}));
        msg_stash_t stash(current());
        stash.stash(int_msg(4));
        stash.flush();
        EXPECT_EQ(stash.count(), 0u);
        EXPECT_EQ(take_ints(current()), (std::vector<int>{4}));
    });
}

// Returns what the test asks for, for ints only.
struct scripted_filter_t : filter_t {
    // value -> replacement: -1 swallows, 100 returns a chain 100,101,102,
    // anything else passes.
    msg_ref_t filter(const msg_ref_t& m) override {
        seen.push_back(int_of(m));
        int v = int_of(m);
        if (v == -1 || v == 99)
            return {};
        if (v == 100) {
            msg_ref_t chain = int_msg(100);
            chain->set_next(int_msg(101));
            chain->next()->set_next(int_msg(102));
            return chain;
        }
        return m;
    }
    std::vector<int> seen;
};

TEST(msg_t, poll_runs_filters_in_order) {
    struct case_t {
        const char* name;
        std::vector<int> mailbox;
        int first;              // what poll returns, -1 for none
        std::vector<int> left;  // the mailbox afterwards
    } cases[] = {
        {"empty", {}, -1, {}},
        {"passes", {5, 6}, 5, {6}},
        {"swallowed, next one taken", {99, 6, 7}, 6, {7}},
        {"last one swallowed", {99}, -1, {}},
        {"chain goes back to the front", {100, 6}, 100, {101, 102, 6}},
        {"chain into an empty mailbox", {100}, 100, {101, 102}},
    };
    run_in_fiber([&](scheduler_t&) {
        fiber_t* self = current();
        scripted_filter_t first;
        scripted_filter_t second;
        add_filter(self, &first);
        add_filter(self, &second);
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            for (int v : c.mailbox)
                post(self, int_msg(v));
            EXPECT_EQ(int_of(poll(self, true)), c.first);
            EXPECT_EQ(take_ints(self), c.left);
            // The second filter sees only what the first let through.
            EXPECT_EQ(second.seen, c.first == -1 ? std::vector<int>{} : std::vector<int>{c.first});
            first.seen.clear();
            second.seen.clear();
        }
        // After the chain is put back, a tail append lands behind it.
        post(self, int_msg(100));
        poll(self, true);
        post(self, int_msg(7));
        EXPECT_EQ(take_ints(self), (std::vector<int>{101, 102, 7}));
        remove_filter(self, &first);
        remove_filter(self, &first);  // absent: nothing
        remove_filter(self, &second);
        post(self, int_msg(99));
        EXPECT_EQ(int_of(poll(self, true)), 99);
    });
}

TEST(msg_t, receive_reports_a_quit_as_the_fiber_and_caller_chose) {
    struct case_t {
        const char* name;
        bool throw_on_quit;
        bool quit_returns_null;
        const char* expected;  // "exception", "none" or "quit"
    } cases[] = {
        {"plain, null", false, true, "none"},
        {"plain, message", false, false, "quit"},
        {"throwing, null asked", true, true, "exception"},
        {"throwing, message asked", true, false, "exception"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome;
        bool left_mail = true;
        run_in_fiber([&](scheduler_t&) {
            if (c.throw_on_quit)
                throw_on_quit();
            post(current(), new quit_msg_t());
            try {
                msg_ref_t m = receive(c.quit_returns_null);
                outcome = !m ? "none" : m->is<quit_msg_t>() ? "quit" : "other";
            } catch (const quit_exception_t& e) {
                outcome = "exception";
                EXPECT_STREQ(e.what(), "An unknown error occurred.");
            }
            left_mail = has_mail(current());
        });
        EXPECT_EQ(outcome, c.expected);
        EXPECT_FALSE(left_mail);
    }
}

TEST(msg_t, filter_that_swallows_everything_makes_receive_wait_again) {
    run_in_fiber([](scheduler_t& s) {
        fiber_t* self = current();
        scripted_filter_t f;
        add_filter(self, &f);
        post(self, int_msg(99));
        s.invoke([self] { post(self, int_msg(5)); });
        EXPECT_EQ(int_of(receive(true)), 5);
        remove_filter(self, &f);
    });
}

TEST(msg_t, drain_and_clear_empty_the_mailbox) {
    run_in_fiber([](scheduler_t&) {
        fiber_t* self = current();
        scripted_filter_t f;
        add_filter(self, &f);
        for (int v : {1, 99, 2})
            post(self, int_msg(v));
        drain(self);
        EXPECT_FALSE(has_mail(self));
        EXPECT_EQ(f.seen, (std::vector<int>{1, 99, 2}));
        f.seen.clear();
        for (int v : {1, 2})
            post(self, int_msg(v));
        clear_mailbox(self);
        EXPECT_FALSE(has_mail(self));
        EXPECT_TRUE(f.seen.empty());
        post(self, int_msg(3));  // the tail was reset too
        EXPECT_EQ(take_ints(self), (std::vector<int>{3}));
        remove_filter(self, &f);
    });
}

TEST(msg_t, a_message_taken_out_of_a_mailbox_may_be_posted_again) {
    run_in_fiber([](scheduler_t&) {
        fiber_t* self = current();
        msg_ref_t m = int_msg(7);
        // Received, drained, cleared: each ends its time in the mailbox.
        post(self, m);
        EXPECT_EQ(receive(true).get(), m.get());
        post(self, m);
        drain(self);
        post(self, m);
        clear_mailbox(self);
        post(self, m);
        post(self, int_msg(8));
        EXPECT_EQ(take_ints(self), (std::vector<int>{7, 8}));
    });
}

TEST(msg_t, monitor_reports_an_end_once_and_unmonitor_purges) {
    run_in_fiber([](scheduler_t& s) {
        fiber_t* self = current();
        fiber_ref_t child = spawn_child(
            s, [] { receive(true); }, "child");
        monitor(child.get());
        monitor(child.get());  // registered once
        post(child.get(), int_msg(0));
        msg_ref_t m = receive(true);
        ASSERT_TRUE(m->is<quit_info_msg_t>());
        EXPECT_EQ(msg_field0<fiber_t*>(*m), child.get());
        EXPECT_FALSE(has_mail(self));

        // Already ended: at once.
        monitor(child.get());
        EXPECT_TRUE(has_mail(self));
        post(self, int_msg(1));
        unmonitor(child.get(), true);  // drops the quit_info_msg_t only
        EXPECT_EQ(take_ints(self), (std::vector<int>{1}));

        fiber_ref_t other = spawn_child(
            s, [] { receive(true); }, "other");
        {
            monitor_t watch(other.get());
            post(other.get(), int_msg(0));
            // other ends; its quit_info_msg_t is stashed and returned. Wait
            // for it rather than for a fixed time: a loaded machine is late.
            for (int i = 0; i < 2000 && !has_mail(self); ++i)
                fiber::sleep(5);
            EXPECT_TRUE(has_mail(self));
        }
        EXPECT_FALSE(has_mail(self));
    });
}

TEST(msg_t, stashing_a_null_message_explodes) {
    EXPECT_EXIT(run_in_fiber([](scheduler_t&) {
                    msg_stash_t stash;
                    stash.stash(nullptr);
                }),
                testing::KilledBySignal(SIGABRT), "null message");
}

}  // namespace
}  // namespace fiber
