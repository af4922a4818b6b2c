// base/time/clock.h: clock readings and time-unit conversions, the microsecond
// stopwatch on CLOCK_BOOTTIME, the per-second rate counter and the
// pausable, rate-scaled clock built on it.
#pragma once

#include <cstdint>

struct timespec;
struct timeval;

namespace base {

// Wall clock in microseconds since 1970-01-01 00:00:00 UTC (gettimeofday).
uint64_t now_us();
// Milliseconds of CLOCK_BOOTTIME: keeps counting through suspend and never
// jumps with the wall clock.
uint64_t monotonic_ms();
// Microseconds of CLOCK_MONOTONIC, for deadlines finer than a millisecond.
uint64_t monotonic_us();
// Sleeps the calling thread; nothing for 0 or a negative count.
void sleep_ms(int32_t milliseconds);

int64_t seconds_to_us(int64_t seconds);
int64_t timeval_to_us(const timeval& tv);  // seconds × 1000000 + microseconds
uint64_t timespec_to_us(const timespec& ts);
void us_to_timespec(uint64_t us, timespec& out);
uint64_t us_to_seconds(uint64_t us);

// Where a stopwatch reads the time. The system clock is used when none is
// given; tests pass a manual one. Must outlive the stopwatches using it.
class clock_source_t {
public:
    virtual ~clock_source_t();
    // Microseconds on a clock that does not jump.
    virtual int64_t now_us() const = 0;
};

// Microseconds since start. Reads CLOCK_BOOTTIME (which keeps counting
// through suspend), or CLOCK_REALTIME when that clock is missing (then the
// readings jump with the system time). Not locked: one owner at a time.
class stopwatch_t {
public:
    explicit stopwatch_t(const clock_source_t* source = nullptr);  // started now

    void restart();
    int64_t elapsed_us() const;
    // Makes elapsed_us() continue from `elapsed_us`.
    void set_elapsed(int64_t elapsed_us);
    bool uses_boottime() const { return boottime_; }

private:
    int64_t now_us() const;

    int64_t start_us_ = 0;
    bool boottime_ = true;
    const clock_source_t* source_;
};

// Counts events per second. Windows are not aligned to the wall clock: each
// starts at the first event after the previous one ran out.
class rate_counter_t {
public:
    explicit rate_counter_t(const clock_source_t* source = nullptr);

    // Counts one event; returns the rate of the last completed window.
    uint32_t tick();
    uint32_t rate() const { return rate_; }

private:
    stopwatch_t stopwatch_;
    uint32_t count_ = 0;
    uint32_t rate_ = 0;
};

// A millisecond clock that can be paused, set, and run faster or slower
// than real time (rate 1.0). A change of rate or of the paused state folds
// the time run so far into the base, so the reading never jumps.
class rate_clock_t {
public:
    explicit rate_clock_t(bool paused = false, const clock_source_t* source = nullptr);

    // The base while paused, else base + elapsed ms × rate (never below 0).
    uint64_t now() const;
    void set_rate(double rate);
    void set_paused(bool paused);
    void pause() { set_paused(true); }
    void resume() { set_paused(false); }
    // Base 0, running.
    void reset();
    // Base = `value`; the paused state stays.
    void set(int64_t value_ms);
    double rate() const { return rate_; }
    bool paused() const { return paused_ != 0; }

private:
    void fold();

    stopwatch_t stopwatch_;
    int64_t base_ms_ = 0;
    double rate_ = 1.0;
    int32_t paused_ = 0;
};

}  // namespace base
