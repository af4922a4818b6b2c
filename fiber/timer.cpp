// fiber/timer.cpp: fiber timers, back-off timers and sleeping.
#include "fiber/timer.h"

#include <cmath>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"

namespace fiber {

timer_t::timer_t(bool bind_now) : logger_("fiber timer") {
    if (bind_now)
        bind();
}

timer_t::~timer_t() { unbind_checked("timer"); }

void timer_t::unbind_checked(const char* what) {
    if (!fiber_)
        return;
    if (current() != fiber_)
        logger_.explode("%s of fiber %u destroyed on another fiber", what, fiber_->id());
    stop();
    remove_filter(fiber_, this);
    fiber_ = nullptr;
    scheduler_ = nullptr;
}

void timer_t::bind() {
    fiber_ = current();
    scheduler_ = current_scheduler();
    if (!fiber_ || !scheduler_)
        logger_.explode("a timer binds outside a fiber");
    add_filter(fiber_, this);
}

void timer_t::detach() {
    if (!fiber_)
        return;
    remove_filter(fiber_, this);
    fiber_ = nullptr;
    scheduler_ = nullptr;
}

void timer_detach(timer_t& timer) { timer.detach(); }

void timer_t::queue(uint32_t milliseconds) {
    if (!fiber_)
        logger_.explode("start of an unbound timer");
    pending_ = scheduler_->add_timer(fiber_, milliseconds);
}

void timer_t::start(uint32_t milliseconds) {
    if (pending_ != 0)
        stop();
    queue(milliseconds);
}

void timer_t::stop() {
    if (pending_ == 0)
        return;
    scheduler_->cancel_timer(pending_);
    pending_ = 0;
    // An expiry converted but not yet received must not arrive after stop.
    purge_mailbox(fiber_, expired_type_id(), this);
}

msg_ref_t timer_t::filter(const msg_ref_t& message) {
    if (pending_ != 0 && message->is<timer_msg_t>() && msg_field0<uint32_t>(*message) == pending_) {
        pending_ = 0;
        return make_expired();
    }
    return message;
}

msg_ref_t timer_t::make_expired() { return new expired_msg_t(this); }

uint32_t timer_t::expired_type_id() const { return expired_msg_t::type_id(); }

// Back-off

backoff_params_t::backoff_params_t()
    : sets{{500, 0, 0, 625000},
           {300000, 0, 0, 300000},
           {0, 5, 0, 625000},
           {0, 0, 5, 625000},
           {0, 0, 5, 625000}} {}

backoff_timer_t::backoff_timer_t(bool bind_now) : timer_t(bind_now) {}

backoff_timer_t::backoff_timer_t(uint32_t extra, uint32_t step, uint32_t base, uint32_t cap,
                                 bool bind_now)
    : timer_t(bind_now), extra_(extra), step_(step), base_(base), cap_(cap) {}

backoff_timer_t::backoff_timer_t(const backoff_set_t& set, bool bind_now)
    : backoff_timer_t(set.extra, set.step, set.base, set.cap, bind_now) {}

backoff_timer_t::~backoff_timer_t() {
    // Here, while the derived expiry class still exists for the purge.
    unbind_checked("back-off timer");
}

namespace {

struct growth_t {
    double linear;
    double exponential;
};

growth_t growth(uint32_t attempt, uint32_t step, uint32_t base) {
    return {double(attempt) * double(step) * 1000.0,
            std::floor(std::pow(double(float(base)), double(attempt)) * 1000.0)};
}

}  // namespace

uint32_t backoff_timer_t::delay_for(uint32_t milliseconds) const {
    growth_t g = growth(attempt_, step_, base_);
    // In floating point, so that no term wraps and the cap holds for every
    // attempt count.
    double total = double(milliseconds) + double(extra_) + g.linear + g.exponential;
    return total >= double(cap_) ? cap_ : uint32_t(total);
}

void backoff_timer_t::start(uint32_t milliseconds) {
    if (pending_ != 0)
        stop();
    growth_t g = growth(attempt_, step_, base_);
    last_delay_ = delay_for(milliseconds);
    if (g.linear != 0 || g.exponential != 0)
        ++attempt_;
    queue(last_delay_);
}

msg_ref_t backoff_timer_t::make_expired() { return new expired_msg_t(this); }

uint32_t backoff_timer_t::expired_type_id() const { return expired_msg_t::type_id(); }

// Sleeping

bool sleep(uint32_t milliseconds) {
    fiber_t* self = current();
    if (!self)
        base::logger_t("fiber sleep").explode("sleep outside a fiber");
    return sleep_on(self, milliseconds);
}

bool sleep_on(fiber_t* fiber, uint32_t milliseconds) {
    const uint32_t id = fiber->scheduler()->add_timer(fiber, milliseconds);
    bool passed = false;
    msg_stash_t others;
    while (msg_ref_t m = receive(true)) {
        if (m->is<timer_msg_t>() && msg_field0<uint32_t>(*m) == id) {
            passed = true;
            break;
        }
        others.stash(m);
    }
    return passed;
}

}  // namespace fiber
