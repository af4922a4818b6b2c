#include "base/time/timer.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/threads/executor.h"
#include "base/threads/lock.h"
#include "base/threads/reactor.h"
#include "base/threads/thread_pool.h"
#include "tests/support/wait.h"

namespace base {
namespace {

using clock_type = std::chrono::steady_clock;

int64_t ms_since(clock_type::time_point t0) {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - t0).count() /
           1000;
}

int64_t us_since(clock_type::time_point t0) {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - t0).count();
}

// Waits on the timer like a worker would, at most `ms`.
wait_result_t wait_on(timer_t& timer, uint32_t ms) {
    reactor_t reactor;
    reactor.add(&timer, reactor_t::flag_readable | reactor_t::flag_error, 1);
    return reactor.wait(ms);
}

// Whether the timer's descriptor turns readable within `ms`; the expiry
// stays for the next wait.
bool signalled_within(const timer_t& timer, int ms) {
    pollfd p{timer.fd(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

using test::pause_ms;
using test::wait_until;

TEST(timer_t, fires_no_earlier_than_the_delay) {
    timer_t timer;
    for (uint64_t delay : {uint64_t{2500}, uint64_t{0}, uint64_t{1}, uint64_t{30000}}) {
        SCOPED_TRACE(delay);
        auto t0 = clock_type::now();
        ASSERT_TRUE(timer.arm(delay));
        ASSERT_EQ(timer.wait(), wait_ready);
        EXPECT_GE(us_since(t0), static_cast<int64_t>(delay));
        EXPECT_LT(ms_since(t0), 2000);
        // One-shot: nothing further without a new arm.
        EXPECT_EQ(wait_on(timer, 40), wait_timeout);
    }
}

TEST(timer_t, a_huge_delay_never_fires_and_the_timer_stays_usable) {
    // Delays past the stopwatch's signed range mean "not in this
    // process's lifetime": they must neither wrap to the past nor overflow.
    const uint64_t delays[] = {UINT64_MAX, uint64_t(INT64_MAX), uint64_t(INT64_MAX) - 1,
                               uint64_t(1) << 63, uint64_t(1) << 52};
    timer_t timer;
    for (uint64_t delay : delays) {
        SCOPED_TRACE(delay);
        ASSERT_TRUE(timer.arm(delay));
        EXPECT_EQ(wait_on(timer, 60), wait_timeout);
    }
    ASSERT_TRUE(timer.arm(1000));
    EXPECT_EQ(wait_on(timer, 2000), wait_ready);
}

TEST(timer_t, rearming_replaces_the_deadline_and_fires_once) {
    timer_t timer;
    auto t0 = clock_type::now();
    timer.arm(200000);
    pause_ms(100);  // half the first deadline passes before the re-arm
    timer.arm(200000);
    // The first deadline (200 ms) passes without a fire.
    EXPECT_EQ(wait_on(timer, 120), wait_timeout);
    ASSERT_EQ(wait_on(timer, 3000), wait_ready);
    EXPECT_GE(ms_since(t0), 300);
    EXPECT_LT(ms_since(t0), 3000);
    EXPECT_EQ(wait_on(timer, 100), wait_timeout);
}

TEST(timer_t, cancel_forgets_the_deadline_but_keeps_a_signalled_expiry) {
    timer_t timer;
    timer.arm(30000);
    EXPECT_TRUE(timer.cancel());
    EXPECT_EQ(wait_on(timer, 100), wait_timeout);

    timer.arm(1000);
    ASSERT_TRUE(signalled_within(timer, int(test::wait_ceiling_ms)));
    timer.cancel();
    EXPECT_EQ(wait_on(timer, 100), wait_ready);   // still readable
    EXPECT_EQ(wait_on(timer, 50), wait_timeout);  // consumed by the wait
}

TEST(timer_t, forwards_the_descriptors_of_its_pipe) {
    timer_t timer;
    EXPECT_TRUE(timer.is_valid());
    EXPECT_EQ(timer.fd_at(5), timer.fd());  // one channel before a resize
    timer.resize(3);
    EXPECT_NE(timer.fd_at(2), timer.fd_at(0));
    EXPECT_EQ(timer.fd_at(0), timer.fd());
}

TEST(periodic_timer_t, interval_is_a_truncated_millionth_of_the_rate) {
    thread_pool_t pool(1);
    struct case_t {
        uint32_t rate;
        uint64_t interval_us;
    };
    const case_t cases[] = {{25, 40000}, {3, 333333}, {1, 1000000}, {7, 142857}, {1000000, 1}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.rate);
        periodic_timer_t t(pool, c.rate, [] {});
        EXPECT_EQ(t.rate(), c.rate);
        EXPECT_EQ(t.interval_us(), c.interval_us);
        t.set_rate(25);
        EXPECT_EQ(t.interval_us(), 40000u);
    }
}

TEST(periodic_timer_t, rate_zero_is_refused) {
    thread_pool_t pool(1);
    EXPECT_THROW(periodic_timer_t(pool, 0, [] {}), invalid_argument_exception_t);
    periodic_timer_t t(pool, 10, [] {});
    EXPECT_THROW(t.set_rate(0), invalid_argument_exception_t);
    EXPECT_EQ(t.rate(), 10u);
    EXPECT_EQ(t.interval_us(), 100000u);
}

// A started pool with a periodic timer on it; stops both in order.
struct ticking_t {
    thread_pool_t pool{2};
    std::mutex mutex;
    std::vector<clock_type::time_point> ticks;
    std::function<void()> during;
    periodic_timer_t timer;

    explicit ticking_t(uint32_t rate)
        : timer(pool, rate, [this] {
              {
                  std::lock_guard<std::mutex> lock(mutex);
                  ticks.push_back(clock_type::now());
              }
              if (during)
                  during();
          }) {
        pool.start();
        pool.ctrl_executor().invoke([this] { timer.start(); });
    }
    ~ticking_t() {
        timer.stop_ticking();
        pool.ctrl_executor().invoke([this] { timer.stop(); });
        pool.stop();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return ticks.size();
    }
};

TEST(periodic_timer_t, period_runs_from_call_start_to_call_start) {
    // 200 ms ticks with 150 ms calls: re-armed with the remainder they stay
    // about 200 ms apart, a whole period after each call would make 350; the
    // wide gap keeps a loaded machine from blurring the two.
    ticking_t t(5);
    t.during = [] { pause_ms(150); };  // a call that takes most of a period
    auto t0 = clock_type::now();
    t.timer.start_ticking();
    ASSERT_TRUE(wait_until([&] { return t.count() >= 6; }));
    t.timer.stop_ticking();
    std::lock_guard<std::mutex> lock(t.mutex);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(t.ticks[0] - t0).count(),
              200000);
    for (size_t i = 1; i < t.ticks.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(t.ticks[i] - t.ticks[i - 1])
                      .count(),
                  199000);
    auto span =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.ticks[5] - t.ticks[0]).count();
    EXPECT_LT(span / 5, 275);
}

TEST(periodic_timer_t, stop_ticking_during_a_call_ends_the_ticks) {
    ticking_t t(100);  // 10 ms
    semaphore_t entered(0), release(0);
    t.during = [&] {
        entered.post();
        release.wait();
    };
    t.timer.start_ticking();
    entered.wait();
    // Does not wait for the running call.
    t.timer.stop_ticking();
    EXPECT_FALSE(t.timer.is_ticking());
    release.post();
    pause_ms(80);  // a quiet period of several periods: no further tick
    EXPECT_EQ(t.count(), 1u);
    t.during = nullptr;

    // Ticking again after a stop works.
    t.timer.start_ticking();
    ASSERT_TRUE(wait_until([&] { return t.count() >= 3; }));
}

TEST(posix_timer_t, splits_the_period_into_seconds_and_nanoseconds) {
    struct case_t {
        uint64_t us;
        int64_t s, ns;
    };
    const case_t cases[] = {
        {1500000, 1, 500000000}, {999999, 0, 999999000}, {2000000, 2, 0}, {1, 0, 1000}, {0, 0, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.us);
        posix_timer_t::period_t p = posix_timer_t::split(c.us);
        EXPECT_EQ(p.seconds, c.s);
        EXPECT_EQ(p.nanoseconds, c.ns);
    }
    posix_timer_t t([] {});
    t.start(1500000);
    EXPECT_TRUE(t.is_running());
    posix_timer_t::period_t armed = t.armed_interval();
    EXPECT_EQ(armed.seconds, 1);
    EXPECT_EQ(armed.nanoseconds, 500000000);
    t.stop();
    EXPECT_FALSE(t.is_running());
    EXPECT_EQ(t.armed_interval().seconds, 0);
    EXPECT_EQ(t.armed_interval().nanoseconds, 0);
}

TEST(posix_timer_t, fires_every_period_until_stopped) {
#if defined(QX_TSAN)
    // The C library starts expiry threads behind the thread sanitizer's
    // back, and it crashes in them (google/sanitizers#1612).
    GTEST_SKIP() << "SIGEV_THREAD expiries do not run under the thread sanitizer";
#endif
    std::atomic<int> fired{0};
    std::atomic<int64_t> first_us{-1};
    auto t0 = clock_type::now();
    posix_timer_t t([&] {
        int64_t expected = -1;
        first_us.compare_exchange_strong(expected, us_since(t0));
        ++fired;
    });
    t.start(20000);
    ASSERT_TRUE(wait_until([&] { return fired.load() >= 3; }));
    EXPECT_GE(first_us.load(), 20000);
    t.stop();
    // An expiry already on its way may still run once.
    pause_ms(30);
    int after_stop = fired.load();
    pause_ms(80);  // a quiet period of four periods
    EXPECT_EQ(fired.load(), after_stop);
}

TEST(posix_timer_t, a_zero_period_disarms_and_is_not_running) {
    std::atomic<int> calls{0};
    posix_timer_t timer(closure_t([&] { ++calls; }));
    timer.start(0);
    EXPECT_FALSE(timer.is_running());
    timer.start(100000);
    EXPECT_TRUE(timer.is_running());
    timer.start(0);
    EXPECT_FALSE(timer.is_running());
    EXPECT_EQ(timer.armed_interval().seconds, 0);
    EXPECT_EQ(timer.armed_interval().nanoseconds, 0);
    pause_ms(250);  // a quiet period past the 100 ms once armed
    EXPECT_EQ(calls.load(), 0);
}

TEST(posix_timer_t, destruction_during_rapid_expiries_is_safe) {
#if defined(QX_TSAN)
    // The C library starts expiry threads behind the thread sanitizer's
    // back, and it crashes in them (google/sanitizers#1612).
    GTEST_SKIP() << "SIGEV_THREAD expiries do not run under the thread sanitizer";
#endif
    // Expiries every 100 us race with the destruction; under the address
    // sanitizer a late expiry touching freed memory fails the test.
    std::atomic<int> fired{0};
    for (int i = 0; i < 20; ++i) {
        auto* t = new posix_timer_t([&] { ++fired; });
        t->start(100);
        pause_ms(2);  // some expiries run before the destruction
        delete t;
    }
    pause_ms(20);  // late expiries would touch freed memory now
    EXPECT_GT(fired.load(), 0);
}

}  // namespace
}  // namespace base
