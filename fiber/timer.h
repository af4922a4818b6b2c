// fiber/timer.h: timers owned by fibers. Their expiry arrives in the
// owning fiber's mailbox as an expired_msg_t, converted from the
// scheduler's timer_msg_t by the timer's receive filter.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "fiber/msg.h"

namespace fiber {

class fiber_t;
class scheduler_t;

// A one-shot timer. Used only by the fiber it is bound to: its filter
// runs in that fiber's poll, and stop purges that fiber's mailbox.
class timer_t : public filter_t {
public:
    // Field 0: the timer.
    class expired_msg_t : public msg_impl_t<expired_msg_t, base_msg_t<timer_t*>> {
    public:
        static constexpr const char* class_name = "expired_msg_t";
        using msg_impl_t::msg_impl_t;
    };

    // With `bind_now`, binds to the current fiber.
    explicit timer_t(bool bind_now = true);
    timer_t(const timer_t&) = delete;
    timer_t& operator=(const timer_t&) = delete;
    // Stops and unbinds; destroying a bound timer on another fiber is
    // logged at level explode.
    ~timer_t() override;

    // Binds to the current fiber (level explode outside one) and installs
    // the receive filter.
    void bind();
    void detach();
    // Restarts when running. `milliseconds` from now.
    void start(uint32_t milliseconds);
    // Cancels the queued timer and drops an expiry not yet received.
    void stop();
    bool is_running() const { return pending_ != 0; }
    uint32_t pending_id() const { return pending_; }
    fiber_t* bound_fiber() const { return fiber_; }

    msg_ref_t filter(const msg_ref_t& message) override;

protected:
    virtual msg_ref_t make_expired();
    virtual uint32_t expired_type_id() const;
    // Queues the scheduler timer; `milliseconds` is final.
    void queue(uint32_t milliseconds);
    void unbind_checked(const char* what);

    base::logger_t logger_;
    fiber_t* fiber_ = nullptr;
    scheduler_t* scheduler_ = nullptr;
    uint32_t pending_ = 0;
};

// Forgets the fiber after removing the filter.
void timer_detach(timer_t& timer);

struct backoff_set_t {
    uint32_t extra;  // ms added to every start
    uint32_t step;   // s added per attempt
    uint32_t base;   // base of the exponential term
    uint32_t cap;    // ms upper bound of the delay
};

// The five parameter sets of the system.
struct backoff_params_t {
    backoff_params_t();
    backoff_set_t sets[5];
};

// A timer whose delay grows with an attempt counter:
// min(cap, ms + extra + attempt*step*1000 + floor(base^attempt*1000)).
class backoff_timer_t : public timer_t {
public:
    class expired_msg_t : public msg_impl_t<expired_msg_t, base_msg_t<timer_t*>> {
    public:
        static constexpr const char* class_name = "expired_msg_t";
        using msg_impl_t::msg_impl_t;
    };

    static constexpr uint32_t default_cap = 625000;

    explicit backoff_timer_t(bool bind_now = true);
    backoff_timer_t(uint32_t extra, uint32_t step, uint32_t base, uint32_t cap,
                    bool bind_now = true);
    backoff_timer_t(const backoff_set_t& set, bool bind_now = true);
    ~backoff_timer_t() override;

    // Starts (restarts) with the grown delay; the counter grows when a
    // growth term is not 0.
    void start(uint32_t milliseconds);
    void reset() { attempt_ = 0; }
    void step_back() {
        if (attempt_ > 0)
            --attempt_;
    }
    // The delay start() would use now, without starting.
    uint32_t delay_for(uint32_t milliseconds) const;
    uint32_t attempt() const { return attempt_; }
    // The delay of the last start, in milliseconds.
    uint32_t last_delay() const { return last_delay_; }

protected:
    msg_ref_t make_expired() override;
    uint32_t expired_type_id() const override;

private:
    uint32_t extra_ = 0;
    uint32_t step_ = 0;
    uint32_t base_ = 0;
    uint32_t cap_ = default_cap;
    uint32_t attempt_ = 0;
    uint32_t last_delay_ = 0;
};

// Waits `milliseconds` in the current fiber (level explode outside one).
// True when the time passed; false when a quit request came first (the
// queued timer then stays and its message is ignored later). Other
// messages that arrive meanwhile stay in the mailbox in order.
bool sleep(uint32_t milliseconds);
bool sleep_on(fiber_t* fiber, uint32_t milliseconds);

}  // namespace fiber
