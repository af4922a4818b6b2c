// The components' base: subscriptions, publication of one shared message,
// the start and stop protocol and the end of the loop on a failure.
#include "quiver/msg_publisher.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "quiver/fiber_runtime.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/support/fiber_wait.h"

namespace service {
namespace {

using ipc::test::run_in_fiber;

class ping_msg_t : public fiber::msg_impl_t<ping_msg_t> {
public:
    static constexpr const char* class_name = "ping_msg_t";
};

class seq_msg_t : public fiber::msg_impl_t<seq_msg_t, fiber::base_msg_t<int>> {
public:
    static constexpr const char* class_name = "seq_msg_t";
    using msg_impl_t::msg_impl_t;
};

class probe_t : public quiver::msg_publisher_t {
public:
    explicit probe_t(bool own_fiber, bool throw_on_message = false)
        : msg_publisher_t(own_fiber, "probe", true), throw_(throw_on_message) {}

    std::vector<std::string> events;
    bool registered_in_fiber = false;

protected:
    void on_start() override { events.push_back("start"); }
    void on_fiber_start() override {
        events.push_back("fiber_start");
        registered_in_fiber = quiver::is_fiber_apartment(fiber::current());
    }
    void on_stop_requested() override { events.push_back("stop_requested"); }
    void on_stop() override { events.push_back("stop"); }
    void on_message(const fiber::msg_ref_t&) override {
        events.push_back("message");
        if (throw_)
            throw std::runtime_error("broken");
    }

private:
    bool throw_;
};

// Spawns `n` fibers that wait for one message each and record it.
struct listeners_t {
    std::vector<fiber::fiber_ref_t> fibers;
    std::vector<int> got;  // by listener: the number of its message

    listeners_t(fiber::scheduler_t& scheduler, int n) {
        got.assign(size_t(n), -1);
        for (int i = 0; i < n; ++i)
            fibers.push_back(fiber::spawn_child(
                scheduler,
                [this, i] {
                    fiber::msg_ref_t m = fiber::receive(true);
                    if (auto* seq = fiber::msg_as<seq_msg_t>(m))
                        got[size_t(i)] = seq->value;
                },
                "listener"));
    }
    void finish() {
        for (auto& f : fibers)
            fiber::join(f.get());
    }
};

TEST(msg_publisher_t, each_subscriber_gets_one_message_in_subscription_order) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        probe_t p(false);
        listeners_t l(scheduler, 3);
        p.subscribe(l.fibers[2].get());
        p.subscribe(l.fibers[0].get());
        p.subscribe(l.fibers[0].get());  // twice: one node
        p.subscribe(l.fibers[1].get());
        EXPECT_EQ(p.subscriber_count(), 3);
        p.unsubscribe(fiber::current());  // not subscribed: nothing changes
        EXPECT_EQ(p.subscriber_count(), 3);
        int made = 0;
        p.publish([&] { return fiber::msg_ref_t(new seq_msg_t(made++)); });
        ASSERT_TRUE(::test::run_until_idle());
        l.finish();
        EXPECT_EQ(made, 3);
        EXPECT_EQ(l.got, (std::vector<int>{1, 2, 0})) << "listener 2 first, then 0, then 1";
    });
}

TEST(msg_publisher_t, without_an_own_fiber_start_and_stop_do_nothing) {
    run_in_fiber([](fiber::scheduler_t&) {
        probe_t p(false);
        p.stop();  // before start: returns at once
        p.start();
        EXPECT_FALSE(p.get_fiber());
        p.stop();
        EXPECT_TRUE(p.events.empty());
    });
}

TEST(msg_publisher_t, runs_its_loop_in_a_registered_fiber_and_stops_on_request) {
    run_in_fiber([](fiber::scheduler_t&) {
        probe_t p(true);
        p.start();
        fiber::fiber_ref_t first = p.get_fiber();
        ASSERT_TRUE(first);
        fiber::post(first.get(), fiber::msg_ref_t(new ping_msg_t));
        ASSERT_TRUE(::test::run_until_idle());
        // A second start keeps only the new fiber.
        const int32_t refs = first->ref_count();
        p.start();
        EXPECT_NE(p.get_fiber().get(), first.get());
        EXPECT_EQ(first->ref_count(), refs - 1);
        fiber::join(first.get());
        p.stop();
        EXPECT_TRUE(p.registered_in_fiber);
        // The first fiber's end and the second's start may come in either
        // order; each fiber's own events keep theirs.
        ASSERT_EQ(p.events.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(p.events.begin(), p.events.begin() + 4),
                  (std::vector<std::string>{"start", "fiber_start", "message", "start"}));
        std::vector<std::string> rest(p.events.begin() + 4, p.events.end());
        EXPECT_EQ(rest.back(), "stop") << "the second fiber ends last";
        const auto requested = std::find(rest.begin(), rest.end(), "stop_requested");
        ASSERT_NE(requested, rest.end());
        EXPECT_EQ(std::count(rest.begin(), requested, "stop"), 1) << "the first fiber ended first";
        std::sort(rest.begin(), rest.end());
        EXPECT_EQ(rest,
                  (std::vector<std::string>{"fiber_start", "stop", "stop", "stop_requested"}));
        EXPECT_FALSE(quiver::is_fiber_apartment(first.get())) << "registration ended";
    });
}

TEST(msg_publisher_t, a_throwing_handler_stops_the_component) {
    run_in_fiber([](fiber::scheduler_t&) {
        probe_t p(true, true);
        p.start();
        fiber::fiber_ref_t f = p.get_fiber();
        fiber::post(f.get(), fiber::msg_ref_t(new ping_msg_t));
        fiber::post(f.get(), fiber::msg_ref_t(new ping_msg_t));
        ASSERT_TRUE(::test::run_until_idle());
        p.stop();
        EXPECT_EQ(p.events, (std::vector<std::string>{"start", "fiber_start", "message", "stop",
                                                      "stop_requested"}));
    });
}

TEST(msg_publisher_t, destruction_clears_the_back_reference) {
    quiver::msg_publisher_t* slot = nullptr;
    {
        auto p = std::make_unique<probe_t>(false);
        slot = p.get();
        p->set_back_ref(&slot);
    }
    EXPECT_EQ(slot, nullptr);
}

}  // namespace
}  // namespace service
