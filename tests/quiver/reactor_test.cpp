#include "quiver/executor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/clock.h"
#include "quiver/except.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/support/wait.h"

namespace quiver {
namespace {

class manual_clock_t final : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    void advance_ms(int64_t ms) { now += ms * 1000; }
    int64_t now = 1000000;
};

// Records the order timers fire in; returns `next` from on_timer (or throws).
class timer_log_t final : public object_t<i_timer_handler_t> {
public:
    timer_log_t(std::vector<uint64_t>* log, uint32_t next, bool fail = false)
        : log_(log), next_(next), fail_(fail) {
        ++test::live_objects();
    }
    ~timer_log_t() override { --test::live_objects(); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_timer_handler_t::iid || id == iid_base)
            return answer(static_cast<i_timer_handler_t*>(this));
        return nullptr;
    }
    uint32_t on_timer(uint64_t id, uint32_t) override {
        log_->push_back(id);
        if (fail_)
            throw except_t(e_fail);
        return next_;
    }

private:
    std::vector<uint64_t>* log_;
    uint32_t next_;
    bool fail_;
};

iface_ptr_t<i_timer_handler_t> timer(std::vector<uint64_t>* log, uint32_t next, bool fail = false) {
    return iface_ptr_t<i_timer_handler_t>(new timer_log_t(log, next, fail));
}

// Counts handle_event calls; may run an action inside one.
class handler_t final : public object_t<i_event_handler_t> {
public:
    handler_t() { ++test::live_objects(); }
    ~handler_t() override { --test::live_objects(); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_event_handler_t::iid || id == iid_base)
            return answer(static_cast<i_event_handler_t*>(this));
        return nullptr;
    }
    void handle_event(const iface_ptr_t<i_reactor_source_t>& source) override {
        ++calls;
        last = source.peek();
        if (action)
            action();
    }
    int calls = 0;
    i_reactor_source_t* last = nullptr;
    std::function<void()> action;
};

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

class reactor_test_t : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(test::live_objects(), 0); }
};

TEST_F(reactor_test_t, timers_fire_in_deadline_order_with_ties_after_the_head) {
    manual_clock_t clock;
    iface_ptr_t<reactor_t> reactor(new reactor_t(&clock));
    std::vector<uint64_t> fired;
    for (int i = 0; i < 3; ++i)
        reactor->add_timer(10, timer(&fired, 0));
    clock.advance_ms(10);
    reactor->run_due_timers();
    EXPECT_EQ(fired, (std::vector<uint64_t>{1, 3, 2}));
    EXPECT_EQ(reactor->core().timer_count(), 0u);
    EXPECT_THROW(reactor->add_timer(1, {}), except_t);
}

TEST_F(reactor_test_t, timer_delays_and_repeats) {
    manual_clock_t clock;
    iface_ptr_t<reactor_t> reactor(new reactor_t(&clock));
    std::vector<uint64_t> fired;
    EXPECT_EQ(reactor->next_timer_delay(), 0u);
    const uint64_t repeating = reactor->add_timer(1, timer(&fired, 1));
    EXPECT_EQ(reactor->next_timer_delay(), 1u);
    clock.advance_ms(50);
    EXPECT_EQ(reactor->next_timer_delay(), 1u) << "overdue waits 1 ms, never 0 (no limit)";
    reactor->run_due_timers();
    reactor->run_due_timers();  // same instant: the rescheduled timer is not due again
    EXPECT_EQ(fired.size(), 1u);
    clock.advance_ms(1);
    reactor->run_due_timers();
    EXPECT_EQ(fired.size(), 2u);
    reactor->remove_timer(repeating);
    reactor->remove_timer(12345);  // unknown id: nothing
    EXPECT_EQ(reactor->core().timer_count(), 0u);
}

TEST_F(reactor_test_t, a_throwing_timer_is_dropped_and_the_others_go_back) {
    manual_clock_t clock;
    iface_ptr_t<reactor_t> reactor(new reactor_t(&clock));
    std::vector<uint64_t> fired;
    reactor->add_timer(5, timer(&fired, 7));
    reactor->add_timer(6, timer(&fired, 0, true));
    reactor->add_timer(50, timer(&fired, 0));
    clock.advance_ms(10);
    EXPECT_THROW(reactor->run_due_timers(), except_t);
    EXPECT_EQ(fired, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(reactor->core().timer_count(), 2u) << "timer 1 rescheduled, timer 3 untouched";
    clock.advance_ms(7);
    reactor->run_due_timers();
    EXPECT_EQ(fired.back(), 1u);
}

// The wait ends with the timer, far before the wait's own bound: a loaded
// machine may be late by much, never by half of it.
TEST_F(reactor_test_t, run_once_waits_for_a_timer_on_the_real_clock) {
    iface_ptr_t<reactor_t> reactor(new reactor_t());
    std::vector<uint64_t> fired;
    // Before the timer: its 10 ms count from the add.
    const auto start = std::chrono::steady_clock::now();
    reactor->add_timer(10, timer(&fired, 0));
    EXPECT_EQ(reactor->run_once(20000), uint32_t(run_timed_out));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_GE(waited, std::chrono::milliseconds(9));
    EXPECT_LT(waited, std::chrono::milliseconds(10000));
}

TEST_F(reactor_test_t, a_pipe_event_set_twice_is_dispatched_once) {
    iface_ptr_t<reactor_t> reactor(new reactor_t());
    iface_ptr_t<pipe_event_t> event(new pipe_event_t());
    iface_ptr_t<i_reactor_source_t> source(event.peek());
    iface_ptr_t<handler_t> handler(new handler_t());
    reactor->add_source(source);
    reactor->subscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));
    reactor->subscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));  // once
    event->set();
    event->set();
    EXPECT_EQ(event->pending(), 1);
    EXPECT_EQ(reactor->run_once(0), uint32_t(run_dispatched));
    EXPECT_EQ(handler->calls, 1);
    EXPECT_EQ(handler->last, source.peek());
    EXPECT_EQ(reactor->current_source(), source);
    EXPECT_FALSE(readable(event->get_handle())) << "one reset cleared it";
    event->reset();  // nothing pending: returns at once
    EXPECT_EQ(reactor->run_once(5), uint32_t(run_timed_out));
    reactor->unsubscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));
    EXPECT_EQ(reactor->core().subscription_count(), 0u);
    reactor->remove_source(source);
    reactor->close();
}

// A counter that only ever grows, as another process's doorbell: watched
// edge-triggered it needs no read, each signal being one dispatch.
class counter_source_t final : public object_t<i_reactor_source_t>, public edge_source_t {
public:
    explicit counter_source_t(bool edge)
        : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), edge_(edge) {
        ++test::live_objects();
    }
    ~counter_source_t() override {
        close(fd_);
        --test::live_objects();
    }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_reactor_source_t::iid || id == iid_base)
            return answer(static_cast<i_reactor_source_t*>(this));
        return nullptr;
    }
    int get_handle() override { return fd_; }
    void reset() override { ++resets; }  // leaves the count: stays readable
    bool is_valid() override { return fd_ >= 0; }
    bool edge_allowed() const override { return edge_; }
    void claim() override { ++claims; }
    void signal() {
        const uint64_t one = 1;
        EXPECT_EQ(write(fd_, &one, sizeof(one)), ssize_t(sizeof(one)));
    }
    int resets = 0;
    int claims = 0;

private:
    int fd_;
    bool edge_;
};

TEST_F(reactor_test_t, an_edge_source_is_dispatched_once_per_signal_without_a_read) {
    struct row_t {
        bool edge;
        int dispatches_without_signal;  // of three waits after one signal
    };
    for (const row_t row : {row_t{true, 1}, row_t{false, 3}}) {
        SCOPED_TRACE(row.edge ? "edge allowed" : "level");
        iface_ptr_t<reactor_t> reactor(new reactor_t());
        iface_ptr_t<counter_source_t> counter(new counter_source_t(row.edge));
        iface_ptr_t<i_reactor_source_t> source(counter.peek());
        iface_ptr_t<handler_t> handler(new handler_t());
        reactor->add_source(source);
        reactor->subscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));
        counter->signal();
        for (int i = 0; i < 3; ++i)
            (void)reactor->run_once(5);
        EXPECT_EQ(handler->calls, row.dispatches_without_signal);
        if (row.edge) {
            // The count was never read, yet each later signal is an edge.
            for (int i = 0; i < 2; ++i) {
                counter->signal();
                EXPECT_EQ(reactor->run_once(1000), uint32_t(run_dispatched));
            }
            EXPECT_EQ(reactor->run_once(5), uint32_t(run_timed_out));
            EXPECT_EQ(handler->calls, 3);
            EXPECT_EQ(counter->claims, 3);
            EXPECT_EQ(counter->resets, 0);
        } else {
            EXPECT_EQ(counter->resets, 3);
            EXPECT_EQ(counter->claims, 0);
        }
        reactor->remove_source(source);
        reactor->close();
    }
}

TEST_F(reactor_test_t, a_subscriber_may_change_the_reactor_from_inside_its_call) {
    iface_ptr_t<reactor_t> reactor(new reactor_t());
    iface_ptr_t<pipe_event_t> event(new pipe_event_t());
    iface_ptr_t<i_reactor_source_t> source(event.peek());
    iface_ptr_t<handler_t> handler(new handler_t());
    std::vector<uint64_t> fired;
    handler->action = [&] {
        reactor->unsubscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));
        reactor->add_timer(1, timer(&fired, 0));
    };
    reactor->add_source(source);
    reactor->subscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));
    event->set();
    EXPECT_EQ(reactor->run_once(0), uint32_t(run_dispatched));
    event->set();
    EXPECT_EQ(reactor->run_once(0), uint32_t(run_dispatched));
    EXPECT_EQ(handler->calls, 1);
    if (fired.empty()) {
        EXPECT_EQ(reactor->run_once(0), uint32_t(run_timed_out));
    }
    EXPECT_EQ(fired.size(), 1u) << "the timer added inside fired on a later pass";
    handler->action = nullptr;
    reactor->close();
}

TEST_F(reactor_test_t, wakeup_ends_a_wait_from_another_thread_or_before_it) {
    iface_ptr_t<reactor_t> reactor(new reactor_t());
    std::thread waker([&] {
        ::test::pause_ms(20);  // most likely into the wait; before it is served too
        reactor->wakeup();
    });
    reactor->wait_for_wakeup();
    waker.join();
    EXPECT_EQ(reactor->wake_event().pending(), 0);
    EXPECT_FALSE(readable(reactor->wake_event().get_handle()));

    reactor->wakeup();
    reactor->wait_for_wakeup();  // returns at once
    EXPECT_FALSE(readable(reactor->wake_event().get_handle()));
    EXPECT_EQ(reactor->run_once(5), uint32_t(run_timed_out)) << "nothing left to wake it";
}

// A source over a descriptor the test owns.
class fd_source_t final : public object_t<i_reactor_source_t> {
public:
    explicit fd_source_t(int fd) : fd_(fd) { ++test::live_objects(); }
    ~fd_source_t() override { --test::live_objects(); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_reactor_source_t::iid || id == iid_base)
            return answer(static_cast<i_reactor_source_t*>(this));
        return nullptr;
    }
    int get_handle() override { return fd_; }
    void reset() override {
        char byte;
        if (::read(fd_, &byte, 1) < 0) {}
    }
    bool is_valid() override { return true; }

private:
    int fd_;
};

TEST_F(reactor_test_t, a_descriptor_number_given_again_is_watched_for_its_new_source) {
    iface_ptr_t<reactor_t> reactor(new reactor_t());
    iface_ptr_t<handler_t> handler(new handler_t());
    int first[2];
    ASSERT_EQ(pipe(first), 0);
    iface_ptr_t<i_reactor_source_t> stale(new fd_source_t(first[0]));
    reactor->add_source(stale);
    // Closed without remove_source; the next pipe gets the same number.
    ::close(first[0]);
    ::close(first[1]);
    int second[2];
    ASSERT_EQ(pipe(second), 0);
    ASSERT_EQ(second[0], first[0]);
    iface_ptr_t<i_reactor_source_t> fresh(new fd_source_t(second[0]));
    reactor->add_source(fresh);
    reactor->add_source(fresh);              // the same source twice: one entry
    EXPECT_EQ(reactor->source_count(), 2u);  // the wake-up event and this one
    reactor->subscribe(fresh, iface_ptr_t<i_event_handler_t>(handler.peek()));
    ASSERT_EQ(::write(second[1], "*", 1), 1);
    EXPECT_EQ(reactor->run_once(1000), uint32_t(run_dispatched));
    EXPECT_EQ(handler->calls, 1);
    reactor->close();
    ::close(second[0]);
    ::close(second[1]);
}

TEST_F(reactor_test_t, descriptor_zero_is_watched_like_any_other) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(0);
        int fds[2];
        if (pipe(fds) != 0 || fds[0] != 0)
            _exit(2);
        iface_ptr_t<reactor_t> reactor(new reactor_t());
        iface_ptr_t<i_reactor_source_t> source(new fd_source_t(0));
        iface_ptr_t<handler_t> handler(new handler_t());
        reactor->add_source(source);
        reactor->subscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));
        if (::write(fds[1], "*", 1) != 1)
            _exit(3);
        const uint32_t result = reactor->run_once(1000);
        _exit(result == run_dispatched && handler->calls == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(reactor_test_t, sets_from_two_threads_are_never_lost) {
    iface_ptr_t<pipe_event_t> event(new pipe_event_t());
    std::atomic<int> sets{0};
    std::atomic<bool> stop{false};
    std::atomic<int> drains{0};
    auto setter = [&] {
        for (int i = 0; i < 100000; ++i) {
            event->set();
            ++sets;
            // On a loaded machine both setters could finish before the
            // drainer runs once; wait for one drain so they overlap.
            while (i == 0 && drains.load() == 0)
                std::this_thread::yield();
        }
    };
    std::thread a(setter), b(setter);
    // Every set before a drain leaves the event readable afterwards
    // until it is reset: the byte and the count never disagree.
    while (sets.load() < 200000) {
        if (readable(event->get_handle())) {
            event->reset();
            ++drains;
        }
    }
    a.join();
    b.join();
    stop = true;
    if (event->pending()) {
        EXPECT_TRUE(readable(event->get_handle()));
        event->reset();
    }
    EXPECT_EQ(event->pending(), 0);
    EXPECT_FALSE(readable(event->get_handle()));
    EXPECT_GT(drains.load(), 0);
}

}  // namespace
}  // namespace quiver
