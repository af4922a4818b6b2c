#include "base/threads/pipe.h"

#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/reactor.h"
#include "tests/support/wait.h"

namespace base {
namespace {

constexpr uint32_t rd = reactor_t::flag_readable;
constexpr uint32_t er = reactor_t::flag_error;

// Bytes waiting in a descriptor.
int pending(int fd) {
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// A picker the test steers.
struct fixed_picker_t : pipe_picker_t {
    uint32_t index = 0;
    int calls = 0;
    uint32_t pick() override {
        ++calls;
        return index;
    }
};

TEST(pipe_set_t, two_signals_give_one_ready_report_and_reset_consumes_it) {
    pipe_set_t set;
    set.signal();
    set.signal();
    EXPECT_EQ(pending(set.fd()), 1);  // never more than one byte
    EXPECT_TRUE(set.is_signalled(0));

    reactor_t reactor;
    reactor.add(&set, rd | er, 7);
    ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    reactor_t::ready_iterator_t it(reactor);
    EXPECT_EQ(it.key(), 7u);
    EXPECT_EQ(it.result(), rd);
    EXPECT_FALSE(set.is_signalled(0));  // the reactor's reset took it
    EXPECT_EQ(pending(set.fd()), 0);
    EXPECT_EQ(reactor.wait(20), wait_timeout);

    set.signal();  // signalling works again after the reset
    EXPECT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    EXPECT_EQ(reactor.wait(20), wait_timeout);
}

TEST(pipe_set_t, resize_keeps_the_pending_byte_on_entry_0) {
    pipe_set_t set;
    EXPECT_FALSE(set.is_multi());
    int first = set.fd();
    EXPECT_EQ(set.fd_at(7), first);  // not resized: entry 0 whatever the index
    set.signal();
    set.resize(4);
    EXPECT_TRUE(set.is_multi());
    ASSERT_EQ(set.count(), 4u);
    EXPECT_EQ(set.fd(), first);
    EXPECT_EQ(set.fd_at(0), first);
    EXPECT_TRUE(set.is_signalled(0));
    EXPECT_EQ(pending(first), 1);
    for (uint32_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(set.is_signalled(i));
        EXPECT_NE(set.fd_at(i), first);
        EXPECT_EQ(pending(set.fd_at(i)), 0);
    }
    set.resize(2);  // never shrinks
    EXPECT_EQ(set.count(), 4u);
    set.reset(9);  // beyond the end: the last entry, unsignalled
    EXPECT_TRUE(set.is_signalled(0));
    set.reset(0);
    EXPECT_FALSE(set.is_signalled(0));
    EXPECT_EQ(pending(first), 0);
}

TEST(pipe_set_t, a_multi_signal_wakes_only_the_picked_worker) {
    struct case_t {
        const char* name;
        bool install;  // else: no picker anywhere
        uint32_t picked;
        uint32_t woken;
    };
    const case_t cases[] = {
        {"no picker: entry 0", false, 0, 0},
        {"picker says 2", true, 2, 2},
        {"picker says 0", true, 0, 0},
        {"out of range: last entry", true, 11, 3},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        pipe_set_t set;
        set.resize(4);
        fixed_picker_t picker;
        picker.index = c.picked;
        if (c.install)
            set.set_picker(&picker);
        set.signal();
        // One reactor per worker, each watching its own pipe.
        for (uint32_t w = 0; w < 4; ++w) {
            reactor_t reactor(w);
            reactor.add(&set, rd | er, w);
            EXPECT_EQ(reactor.wait(w == c.woken ? 1000 : 10),
                      w == c.woken ? wait_ready : wait_timeout)
                << w;
        }
    }
}

TEST(pipe_set_t, the_process_wide_picker_is_used_until_a_set_has_its_own) {
    fixed_picker_t global, own;
    global.index = 1;
    own.index = 3;
    set_pipe_picker(&global);
    EXPECT_EQ(get_pipe_picker(), &global);
    pipe_set_t single, multi;
    multi.resize(4);
    single.signal();  // one entry: no pick
    EXPECT_EQ(global.calls, 0);
    multi.signal();
    EXPECT_TRUE(multi.is_signalled(1));
    multi.set_picker(&own);
    multi.signal();
    EXPECT_TRUE(multi.is_signalled(3));
    set_pipe_picker(nullptr);
    EXPECT_EQ(global.calls, 1);
}

TEST(pipe_set_t, steering_overrides_the_picker_and_moves_a_pending_byte) {
    pipe_set_t set;
    set.resize(4);
    fixed_picker_t picker;
    picker.index = 1;
    set.set_picker(&picker);
    set.signal();
    ASSERT_TRUE(set.is_signalled(1));

    // The byte moves to the steered entry: a worker watching only entry 2
    // sees it, the one watching entry 1 no longer does.
    set.steer(2);
    EXPECT_FALSE(set.is_signalled(1));
    EXPECT_EQ(pending(set.fd_at(1)), 0);
    EXPECT_TRUE(set.is_signalled(2));
    EXPECT_EQ(pending(set.fd_at(2)), 1);
    reactor_t reactor(2);
    reactor.add(&set, rd | er, 0);
    EXPECT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    EXPECT_FALSE(set.is_signalled(2));

    // While steered the picker is not asked.
    const int calls = picker.calls;
    set.signal();
    set.signal();
    EXPECT_EQ(picker.calls, calls);
    EXPECT_TRUE(set.is_signalled(2));
    EXPECT_EQ(pending(set.fd_at(2)), 1);

    // Past the end: the last entry; nothing pending elsewhere adds no byte.
    set.steer(9);
    EXPECT_TRUE(set.is_signalled(3));
    EXPECT_FALSE(set.is_signalled(2));
    set.steer(9);
    EXPECT_EQ(pending(set.fd_at(3)), 1);

    // -1: the picker chooses again and the pending byte stays put.
    set.steer(-1);
    EXPECT_TRUE(set.is_signalled(3));
    set.signal();
    EXPECT_TRUE(set.is_signalled(1));
    EXPECT_EQ(picker.calls, calls + 1);

    // A single-entry set ignores steering.
    pipe_set_t single;
    single.steer(3);
    single.signal();
    EXPECT_TRUE(single.is_signalled(0));
}

TEST(pipe_set_t, concurrent_signals_keep_at_most_one_byte_per_pipe) {
    pipe_set_t set;
    std::atomic<bool> stop{false};
    std::vector<std::thread> signallers;
    for (int i = 0; i < 4; ++i)
        signallers.emplace_back([&] {
            while (!stop.load())
                set.signal();
        });
    reactor_t reactor;
    reactor.add(&set, rd | er, 0);
    int wakes = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
        ++wakes;
        EXPECT_LE(pending(set.fd()), 1);
    }
    stop = true;
    for (std::thread& t : signallers)
        t.join();
    EXPECT_EQ(wakes, 200);
    EXPECT_LE(pending(set.fd()), 1);
    EXPECT_EQ(pending(set.fd()) == 1, set.is_signalled(0));
}

TEST(wake_pipe_t, waits_time_out_or_consume_one_signal) {
    wake_pipe_t event;
    EXPECT_TRUE(event.is_valid());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(event.wait_for(30), wait_timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));

    event.signal();
    event.signal();
    EXPECT_EQ(event.wait_for(1000), wait_ready);
    EXPECT_EQ(event.wait_for(10), wait_timeout);  // both signals were one

    // Without time-out, woken from another thread.
    std::thread later([&event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.signal();
    });
    EXPECT_EQ(event.wait(), wait_ready);
    later.join();
    EXPECT_EQ(event.wait_for(10), wait_timeout);
}

TEST(pipe_set_t, misuse_ends_the_process) {
    struct case_t {
        const char* name;
        void (*run)();
    };
    const case_t cases[] = {
        {"wait",
         [] {
             pipe_set_t s;
             (void)s.wait();
         }},
        {"wait_for",
         [] {
             pipe_set_t s;
             (void)s.wait_for(10);
         }},
        {"fd_at past the resized count",
         [] {
             pipe_set_t s;
             s.resize(3);
             (void)s.fd_at(3);
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), "");
    }
}

}  // namespace
}  // namespace base
