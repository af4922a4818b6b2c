// base/time/timer.h: waitable one-shot timers (each with its own "timr"
// thread), the fixed-rate periodic timer that ticks on the pool's workers,
// and the operating-system periodic timer whose callback runs on a thread
// of the C library.
#pragma once

#include <cstdint>
#include <memory>

#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "base/threads/pipe.h"
#include "base/threads/reactor.h"
#include "base/threads/startable.h"

namespace base {

class stopwatch_t;
class thread_pool_t;
struct timer_core_t;    // timer thread, reactor, deadline
struct kernel_timer_t;  // shared with expiries in flight

// Becomes readable when its deadline passes, so a pool worker or any
// reactor loop can wait for it beside other descriptors. Never fires before
// the deadline; granularity is a millisecond. The expiry stays readable
// until a reactor (or wait) consumes it.
class timer_t : public reactor_handler_t {
public:
    // Starts the timer's thread "timr".
    timer_t();
    // Stops and joins the timer thread.
    ~timer_t() override;

    // Sets the deadline `delay_us` microseconds from now, replacing any
    // earlier one (which then never fires); a delay beyond the clock's
    // range never fires. Any thread; returns after the deadline is in
    // place. Always true.
    bool arm(uint64_t delay_us);
    // Forgets the deadline. An expiry already signalled stays readable.
    // Any thread. Always true.
    bool cancel();

    // Blocks until the timer fires (the expiry is consumed).
    wait_result_t wait() override;
    // wait_for is not supported (the base logs it at level explode).
    bool is_valid() const override;
    int fd() const override;
    void reset(uint32_t index) override;
    void resize(uint32_t count) override;
    int fd_at(uint32_t index) const override;
    void steer(int32_t index) override;

private:
    friend struct timer_core_t;
    logger_t logger_;
    wake_pipe_t pipe_;
    std::unique_ptr<timer_core_t> core_;
};

// Calls a callable `rate` times per second on the pool's workers while it
// is started and ticking. The period runs from the start of one call to
// the start of the next; a call longer than the period is followed at once;
// late ticks are not made up. Consecutive ticks do not overlap.
class periodic_timer_t : public startable_t {
public:
    // `rate` ticks per second, at least 1 (0 throws
    // invalid_argument_exception_t "rate"). `pool` is borrowed.
    periodic_timer_t(thread_pool_t& pool, uint32_t rate, const closure_t& callable);
    // Must be stopped (startable rule).
    ~periodic_timer_t() override;

    // Any thread. start_ticking arms the first tick one interval ahead;
    // stop_ticking cancels the next one (a call in progress finishes and
    // is not followed by another).
    void start_ticking();
    void stop_ticking();
    // Takes effect at the next re-arm. 0 throws
    // invalid_argument_exception_t "rate".
    void set_rate(uint32_t rate);
    uint32_t rate() const;
    // 1000000 / rate, truncated.
    uint64_t interval_us() const;
    bool is_ticking() const;

protected:
    void on_start() override;  // attaches the timer to every worker
    void on_stop() override;

private:
    void tick(uint32_t* code);

    timer_t timer_;
    pooled_handler_t handler_;
    uint64_t interval_us_;
    uint32_t rate_;
    closure_t callable_;
    std::unique_ptr<stopwatch_t> tick_watch_;  // the current tick, under the mutex
    mutable recursive_mutex_t mutex_;
    bool running_ = false;
};

// A periodic timer of the operating system (CLOCK_BOOTTIME); each expiry
// runs the callable on a thread the C library creates, so callers marshal
// to their own thread. After stop an expiry already being delivered may
// still run the callable once; none follows.
class posix_timer_t {
public:
    // A period split for the operating system.
    struct period_t {
        int64_t seconds;
        int64_t nanoseconds;
    };
    static period_t split(uint64_t period_us);

    // timer_create failing is logged at level explode.
    explicit posix_timer_t(const closure_t& callable);
    posix_timer_t(const posix_timer_t&) = delete;
    posix_timer_t& operator=(const posix_timer_t&) = delete;
    // Disarms; an expiry in progress keeps the internals alive until it
    // returns.
    virtual ~posix_timer_t();

    // First expiry after `period_us`, then every `period_us`. A period of
    // 0 stops the timer.
    void start(uint64_t period_us);
    void stop();
    bool is_running() const;
    // The repeat interval the operating system holds (zero when disarmed).
    period_t armed_interval() const;

private:
    std::shared_ptr<kernel_timer_t> kernel_;
    mutable recursive_mutex_t mutex_;
    bool running_ = false;
    closure_t callable_;
};

}  // namespace base
