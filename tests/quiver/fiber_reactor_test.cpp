#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "quiver/except.h"
#include "quiver/executor.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/support/wait.h"

namespace quiver {
namespace {

class tick_t final : public object_t<i_timer_handler_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_timer_handler_t::iid || id == iid_base)
            return answer(static_cast<i_timer_handler_t*>(this));
        return nullptr;
    }
    uint32_t on_timer(uint64_t, uint32_t) override {
        ++fired;
        return 0;
    }
    int fired = 0;
};

class count_handler_t final : public object_t<i_event_handler_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_event_handler_t::iid || id == iid_base)
            return answer(static_cast<i_event_handler_t*>(this));
        return nullptr;
    }
    void handle_event(const iface_ptr_t<i_reactor_source_t>&) override { ++calls; }
    int calls = 0;
};

class note_msg_t : public fiber::msg_impl_t<note_msg_t> {
public:
    static constexpr const char* class_name = "note_msg_t";
};

TEST(fiber_reactor_t, cannot_be_made_outside_a_fiber) {
    try {
        fiber_reactor_t outside;
        ADD_FAILURE() << "made outside a fiber";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), e_fail);
    }
}

TEST(fiber_reactor_t, waits_without_blocking_the_other_fibers) {
    int other_ran = 0;
    test::run_in_fiber([&](fiber::scheduler_t& scheduler) {
        iface_ptr_t<fiber_reactor_t> reactor(new fiber_reactor_t());
        iface_ptr_t<count_handler_t> handler(new count_handler_t());
        // The other fiber rings this once it has run and slept three times.
        iface_ptr_t<fiber_event_t> other_done(new fiber_event_t());
        iface_ptr_t<i_reactor_source_t> source(other_done.peek());
        reactor->add_source(source);
        reactor->subscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));
        fiber::spawn(
            scheduler,
            [&] {
                while (other_ran < 3) {
                    ++other_ran;
                    fiber::sleep(1);
                }
                other_done->set();
            },
            "other");
        iface_ptr_t<tick_t> tick(new tick_t());
        // Read before arming: a thread preempted in between must not make
        // the timer look early.
        const auto start = std::chrono::steady_clock::now();
        reactor->add_timer(20, iface_ptr_t<i_timer_handler_t>(tick.peek()));
        // On a loaded machine the other fiber's sleeps may outlast the
        // timer: either may come first (or both in one turn, the due timer
        // running before the dispatch), all while this fiber waits.
        std::vector<uint32_t> results;
        while ((tick->fired == 0 || handler->calls == 0) && results.size() < 4)
            results.push_back(reactor->run_once(0));
        EXPECT_EQ(std::count(results.begin(), results.end(), uint32_t(run_dispatched)), 1);
        EXPECT_EQ(std::count(results.begin(), results.end(), uint32_t(run_dispatched)) +
                      std::count(results.begin(), results.end(), uint32_t(run_timed_out)),
                  std::ptrdiff_t(results.size()));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
        EXPECT_EQ(tick->fired, 1);
        EXPECT_EQ(handler->calls, 1);
        EXPECT_EQ(other_ran, 3) << "the other fiber ran meanwhile";
        reactor->close();
    });
}

TEST(fiber_reactor_t, hands_foreign_messages_and_quits_to_the_owner) {
    test::run_in_fiber([&](fiber::scheduler_t&) {
        iface_ptr_t<fiber_reactor_t> reactor(new fiber_reactor_t());
        fiber::post(fiber::current(), fiber::msg_ref_t(new note_msg_t()));
        EXPECT_EQ(reactor->run_once(0), uint32_t(run_message));
        fiber::msg_ref_t kept = reactor->take_message();
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->is<note_msg_t>());
        EXPECT_FALSE(reactor->take_message()) << "handed over once";

        // The fiber library's own quit ends the loop and stays for the owner.
        fiber::post(fiber::current(), fiber::msg_ref_t(new fiber::quit_msg_t()));
        EXPECT_EQ(reactor->run_once(0), uint32_t(run_woken));
        kept = reactor->take_message();
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->is<fiber::quit_msg_t>());
        reactor->close();
    });
}

TEST(fiber_reactor_t, events_and_wakeups_from_other_threads_reach_the_fiber) {
    test::run_in_fiber([&](fiber::scheduler_t&) {
        iface_ptr_t<fiber_reactor_t> reactor(new fiber_reactor_t());
        iface_ptr_t<count_handler_t> handler(new count_handler_t());
        iface_ptr_t<fiber_event_t> fiber_event(new fiber_event_t());
        iface_ptr_t<pipe_event_t> pipe(new pipe_event_t());
        for (i_reactor_source_t* s : {static_cast<i_reactor_source_t*>(fiber_event.peek()),
                                      static_cast<i_reactor_source_t*>(pipe.peek())}) {
            iface_ptr_t<i_reactor_source_t> source(s);
            reactor->add_source(source);
            reactor->subscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));
        }
        std::thread([&] { fiber_event->set(); }).join();
        EXPECT_EQ(reactor->run_once(0), uint32_t(run_dispatched));
        std::thread([&] { pipe->set(); }).join();
        EXPECT_EQ(reactor->run_once(0), uint32_t(run_dispatched));
        EXPECT_EQ(handler->calls, 2);
        EXPECT_EQ(pipe->pending(), 0) << "the scheduler consumed the signal once";

        std::thread waker([&] {
            ::test::pause_ms(10);  // most likely into the wait; before it is served too
            reactor->wakeup();
        });
        reactor->wait_for_wakeup();
        waker.join();
        reactor->wakeup();
        reactor->wait_for_wakeup();  // a wake-up before the wait ends it at once
        reactor->close();
    });
}

}  // namespace
}  // namespace quiver
