#include "base/time/clock.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>

namespace base {
namespace {

int64_t read_us(clockid_t clock, bool& ok) {
    timespec ts;
    ok = clock_gettime(clock, &ts) == 0;
    return ok ? int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 : 0;
}

}  // namespace

clock_source_t::~clock_source_t() = default;

stopwatch_t::stopwatch_t(const clock_source_t* source) : source_(source) {
    if (!source_)
        read_us(CLOCK_BOOTTIME, boottime_);
    start_us_ = now_us();
}

int64_t stopwatch_t::now_us() const {
    if (source_)
        return source_->now_us();
    bool ok;
    return read_us(boottime_ ? CLOCK_BOOTTIME : CLOCK_REALTIME, ok);
}

void stopwatch_t::restart() { start_us_ = now_us(); }

int64_t stopwatch_t::elapsed_us() const { return now_us() - start_us_; }

void stopwatch_t::set_elapsed(int64_t elapsed_us) { start_us_ = now_us() - elapsed_us; }

rate_counter_t::rate_counter_t(const clock_source_t* source) : stopwatch_(source) {}

uint32_t rate_counter_t::tick() {
    if (double(stopwatch_.elapsed_us()) / 1000000.0 >= 1.0) {
        // The event that closes a window opens the next one.
        rate_ = count_;
        stopwatch_.restart();
        count_ = 1;
    } else {
        ++count_;
    }
    return rate_;
}

rate_clock_t::rate_clock_t(bool paused, const clock_source_t* source)
    : stopwatch_(source), paused_(paused ? 1 : 0) {}

uint64_t rate_clock_t::now() const {
    if (paused_)
        return base_ms_ < 0 ? 0 : uint64_t(base_ms_);
    const double value = double(base_ms_) + double(stopwatch_.elapsed_us()) / 1000.0 * rate_;
    // A clock set below zero (or a wall clock stepping back) reads 0, not a
    // wrapped huge value.
    return value <= 0 ? 0 : uint64_t(value);
}

void rate_clock_t::fold() {
    if (!paused_)
        base_ms_ += int64_t(double(stopwatch_.elapsed_us()) / 1000.0 * rate_);
    stopwatch_.restart();
}

void rate_clock_t::set_rate(double rate) {
    fold();
    rate_ = rate;
}

void rate_clock_t::set_paused(bool paused) {
    fold();
    paused_ = paused ? 1 : 0;
}

void rate_clock_t::reset() {
    base_ms_ = 0;
    stopwatch_.restart();
    paused_ = 0;
}

void rate_clock_t::set(int64_t value_ms) {
    base_ms_ = value_ms;
    stopwatch_.restart();
}

uint64_t now_us() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
}

uint64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

uint64_t monotonic_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void sleep_ms(int32_t milliseconds) {
    // A negative count would wrap to an hour-long sleep.
    if (milliseconds <= 0)
        return;
    // A signal handled meanwhile must not cut the sleep short.
    timespec pause{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

uint64_t timespec_to_us(const struct timespec& ts) {
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void us_to_timespec(uint64_t us, struct timespec& out) {
    out.tv_sec = time_t(us / 1000000u);
    out.tv_nsec = long((us % 1000000u) * 1000u);
}

uint64_t us_to_seconds(uint64_t us) { return us / 1000000u; }

int64_t seconds_to_us(int64_t seconds) { return seconds * 1000000; }

int64_t timeval_to_us(const timeval& tv) { return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec; }

}  // namespace base
