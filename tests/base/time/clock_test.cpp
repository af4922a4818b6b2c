#include "base/time/clock.h"
#include "tests/support/wait.h"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

class manual_clock_t : public clock_source_t {
public:
    int64_t now_us() const override { return now_; }
    void advance_ms(int64_t ms) { now_ += ms * 1000; }
    void advance_us(int64_t us) { now_ += us; }

private:
    int64_t now_ = 5000000000;  // arbitrary, far from zero
};

TEST(stopwatch_t, measures_from_start_restart_or_set_elapsed) {
    manual_clock_t clock;
    stopwatch_t watch(&clock);
    EXPECT_EQ(watch.elapsed_us(), 0);
    clock.advance_us(1234);
    EXPECT_EQ(watch.elapsed_us(), 1234);
    watch.set_elapsed(10000000);
    clock.advance_us(5);
    EXPECT_EQ(watch.elapsed_us(), 10000005);
    watch.restart();
    EXPECT_EQ(watch.elapsed_us(), 0);
}

TEST(stopwatch_t, system_clock_runs_forward_in_microseconds) {
    stopwatch_t watch;
    EXPECT_TRUE(watch.uses_boottime());
    ::test::pause_ms(20);  // real time the clock must see
    const int64_t elapsed = watch.elapsed_us();
    EXPECT_GE(elapsed, 20000);
    EXPECT_LT(elapsed, 10000000);
}

TEST(rate_counter_t, reports_the_count_of_the_last_closed_window) {
    manual_clock_t clock;
    rate_counter_t counter(&clock);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(counter.tick(), 0u);
        clock.advance_ms(30);  // 30 ticks in 900 ms
    }
    clock.advance_us(99999);  // 999999 us: the window is still open
    EXPECT_EQ(counter.tick(), 0u);
    clock.advance_us(1);  // exactly one second closes it
    EXPECT_EQ(counter.tick(), 31u);
    EXPECT_EQ(counter.rate(), 31u);

    // The closing tick opened the next window with a count of 1.
    clock.advance_ms(500);
    EXPECT_EQ(counter.tick(), 31u);
    clock.advance_ms(500);
    EXPECT_EQ(counter.tick(), 2u);

    // A long quiet spell: the next event closes a window holding one.
    clock.advance_ms(60000);
    EXPECT_EQ(counter.tick(), 1u);
}

TEST(rate_clock_t, changes_of_rate_and_pause_never_make_it_jump) {
    manual_clock_t clock;
    rate_clock_t rc(false, &clock);
    EXPECT_EQ(rc.now(), 0u);
    rc.set_rate(2.0);
    clock.advance_ms(1500);
    EXPECT_EQ(rc.now(), 3000u);
    rc.set_rate(1.0);
    EXPECT_EQ(rc.now(), 3000u);
    clock.advance_ms(500);
    EXPECT_EQ(rc.now(), 3500u);

    rc.pause();
    EXPECT_TRUE(rc.paused());
    clock.advance_ms(10000);
    EXPECT_EQ(rc.now(), 3500u);
    rc.resume();
    EXPECT_EQ(rc.now(), 3500u);
    clock.advance_ms(250);
    EXPECT_EQ(rc.now(), 3750u);

    rc.set_rate(0.5);
    clock.advance_ms(1000);
    EXPECT_EQ(rc.now(), 4250u);
    EXPECT_EQ(rc.rate(), 0.5);
}

TEST(rate_clock_t, set_and_reset_choose_the_base) {
    manual_clock_t clock;
    rate_clock_t rc(true, &clock);
    clock.advance_ms(100);
    EXPECT_EQ(rc.now(), 0u);

    // set keeps the paused state.
    rc.set(7000);
    clock.advance_ms(100);
    EXPECT_EQ(rc.now(), 7000u);
    rc.resume();
    clock.advance_ms(100);
    EXPECT_EQ(rc.now(), 7100u);
    rc.set(1000);
    clock.advance_ms(1);
    EXPECT_EQ(rc.now(), 1001u);

    rc.pause();
    rc.reset();
    EXPECT_FALSE(rc.paused());
    clock.advance_ms(40);
    EXPECT_EQ(rc.now(), 40u);

    // Below zero reads 0, not a wrapped value.
    rc.set(-500);
    EXPECT_EQ(rc.now(), 0u);
    clock.advance_ms(600);
    EXPECT_EQ(rc.now(), 100u);
}

TEST(clock_conversions, seconds_and_timevals_to_microseconds) {
    EXPECT_EQ(seconds_to_us(0), 0);
    EXPECT_EQ(seconds_to_us(4295), 4295000000);  // past 32 bits
    timeval tv{};
    tv.tv_sec = 3;
    tv.tv_usec = 999999;
    EXPECT_EQ(timeval_to_us(tv), 3999999);
}

TEST(timespec_to_us, conversions_truncate_below_the_unit) {
    timespec ts{};
    us_to_timespec(1500000, ts);
    EXPECT_EQ(ts.tv_sec, 1);
    EXPECT_EQ(ts.tv_nsec, 500000000);
    EXPECT_EQ(timespec_to_us(timespec{2, 999}), 2000000u);
    EXPECT_EQ(timespec_to_us(timespec{0, 1999}), 1u);
    EXPECT_EQ(us_to_seconds(1999999), 1u);
    // Beyond 2^32 seconds the value must not be cut to 32 bits.
    const uint64_t far = (uint64_t(1) << 33) * 1000000 + 7;
    us_to_timespec(far, ts);
    EXPECT_EQ(timespec_to_us(ts), far);
}

TEST(monotonic_ms, advances_with_sleep) {
    uint64_t a = monotonic_ms();
    uint64_t wall = now_us();
    ::test::pause_ms(20);  // real time the clock must see
    uint64_t b = monotonic_ms();
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 5000u);
    EXPECT_GE(now_us() - wall, 19000u);
}

TEST(sleep_ms, sleeps_at_least_the_time_and_never_for_a_negative_count) {
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    sleep_ms(20);
    sleep_ms(-1);  // returns at once
    clock_gettime(CLOCK_MONOTONIC, &after);
    double ms =
        double(after.tv_sec - before.tv_sec) * 1e3 + double(after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_GE(ms, 20.0);
    EXPECT_LT(ms, 5000.0);
}

TEST(sleep_ms, a_handled_signal_does_not_cut_the_sleep_short) {
    // A handler without SA_RESTART makes the sleep's system call return
    // early with EINTR; the sleep must go on for the rest.
    struct sigaction action {
    }, old{};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    const pthread_t sleeper = pthread_self();
    std::thread interrupter([sleeper] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pthread_kill(sleeper, SIGUSR1);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    sleep_ms(100);
    const auto slept = std::chrono::steady_clock::now() - start;
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(slept, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace base
