#include "base/time/timer.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/errors/exception.h"
#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"

namespace base {

namespace {

// The longest single wait of the timer thread.
constexpr int64_t max_wait_ms = 24 * 3600 * 1000;

uint64_t interval_of(uint32_t rate) {
    if (rate == 0)
        throw invalid_argument_exception_t("rate", 0);
    return static_cast<uint64_t>(1000000.0 / static_cast<double>(rate));
}

}  // namespace

// ---------------------------------------------------------------------------
// timer_t

// One per timer_t.
struct timer_core_t {
    explicit timer_core_t(timer_t* owner_timer)
        : logger("timer"), thread(closure_t(this, &timer_core_t::loop)), owner(owner_timer) {}
    void loop();

    logger_t logger;
    reactor_t reactor;
    job_thread_t thread;
    timer_t* owner;
    // Touched only on the timer thread (arm and cancel arrive as jobs).
    stopwatch_t stopwatch;    // the time base of the deadline
    int64_t deadline_us = 0;  // 0: not armed
    wake_pipe_t* target = nullptr;
};

void timer_core_t::loop() {
    logger.info("timer thread runs");
    constexpr uint32_t flags = reactor_t::flag_readable | reactor_t::flag_error;
    for (;;) {
        reactor.clear();
        reactor.add(&thread.wake_pipe(), flags, 0);
        uint32_t timeout_ms = 0;  // no limit
        if (deadline_us != 0) {
            int64_t now = stopwatch.elapsed_us();
            if (now < deadline_us) {
                // Truncated: a pass that wakes early finds the remainder and
                // waits again, at least 1 ms, so the expiry is never early.
                // A far deadline is waited for a day at a time.
                int64_t ms = (deadline_us - now) / 1000;
                timeout_ms =
                    ms < 1 ? 1 : static_cast<uint32_t>(ms < max_wait_ms ? ms : max_wait_ms);
            } else {
                if (target != nullptr)
                    target->signal();
                deadline_us = 0;
                target = nullptr;
            }
        }
        wait_result_t r = reactor.wait(timeout_ms);
        if (r == wait_error)
            logger.explode("timer thread: reactor wait failed");
        if (r != wait_ready)
            continue;
        reactor_t::ready_iterator_t it(reactor);
        if ((it.result() & reactor_t::flag_error) != 0)
            logger.explode("timer thread: error or hang-up on its wake pipe");
        if (!thread.run_jobs()) {
            logger.info("timer thread ends");
            return;
        }
    }
}

timer_t::timer_t() : logger_("timer"), core_(std::make_unique<timer_core_t>(this)) {
    core_->thread.start("timr");
}

timer_t::~timer_t() { core_->thread.stop(); }

bool timer_t::arm(uint64_t delay_us) {
    timer_core_t* c = core_.get();
    c->thread.invoke([c, delay_us] {
        // A deadline of 0 means "not armed": keep an immediate one at 1.
        // A delay past the signed range saturates: it never fires.
        int64_t now = c->stopwatch.elapsed_us();
        int64_t d = delay_us >= static_cast<uint64_t>(INT64_MAX - now)
                        ? INT64_MAX
                        : now + static_cast<int64_t>(delay_us);
        c->deadline_us = d == 0 ? 1 : d;
        c->target = &c->owner->pipe_;
    });
    return true;
}

bool timer_t::cancel() {
    timer_core_t* c = core_.get();
    c->thread.invoke([c] {
        c->deadline_us = 0;
        c->target = nullptr;
    });
    return true;
}

wait_result_t timer_t::wait() { return pipe_.wait(); }

bool timer_t::is_valid() const { return pipe_.is_valid(); }

int timer_t::fd() const { return pipe_.fd(); }

void timer_t::reset(uint32_t index) { pipe_.reset(index); }

void timer_t::resize(uint32_t count) { pipe_.resize(count); }

int timer_t::fd_at(uint32_t index) const { return pipe_.fd_at(index); }

void timer_t::steer(int32_t index) { pipe_.steer(index); }

// ---------------------------------------------------------------------------
// periodic_timer_t

periodic_timer_t::periodic_timer_t(thread_pool_t& pool, uint32_t rate, const closure_t& callable)
    : startable_t(pool),
      handler_(pool, timer_, handler_callback_t(this, &periodic_timer_t::tick)),
      interval_us_(interval_of(rate)),
      rate_(rate),
      callable_(callable),
      tick_watch_(std::make_unique<stopwatch_t>()) {}

periodic_timer_t::~periodic_timer_t() = default;

void periodic_timer_t::on_start() { handler_.start(); }

void periodic_timer_t::on_stop() { handler_.stop(); }

void periodic_timer_t::start_ticking() {
    mutex_guard_t guard(mutex_);
    running_ = true;
    timer_.arm(interval_us_);
}

void periodic_timer_t::stop_ticking() {
    mutex_guard_t guard(mutex_);
    running_ = false;
    timer_.cancel();
}

void periodic_timer_t::set_rate(uint32_t rate) {
    uint64_t interval = interval_of(rate);
    mutex_guard_t guard(mutex_);
    rate_ = rate;
    interval_us_ = interval;
}

uint32_t periodic_timer_t::rate() const {
    mutex_guard_t guard(mutex_);
    return rate_;
}

uint64_t periodic_timer_t::interval_us() const {
    mutex_guard_t guard(mutex_);
    return interval_us_;
}

bool periodic_timer_t::is_ticking() const {
    mutex_guard_t guard(mutex_);
    return running_;
}

void periodic_timer_t::tick(uint32_t*) {
    mutex_.lock();
    if (!running_) {
        mutex_.unlock();
        return;
    }
    tick_watch_->restart();
    mutex_.unlock();
    // Without the mutex, so stop_ticking from another thread does not wait
    // for the call.
    callable_();
    mutex_.lock();
    if (running_) {
        int64_t elapsed = tick_watch_->elapsed_us();
        uint64_t next = elapsed >= 0 && static_cast<uint64_t>(elapsed) < interval_us_
                            ? interval_us_ - static_cast<uint64_t>(elapsed)
                            : 1;
        timer_.arm(next);
    }
    mutex_.unlock();
}

// ---------------------------------------------------------------------------
// posix_timer_t

// Expiry threads find their timer through a registry keyed by a number, not
// by pointer: an expiry may already be on its way when the timer is
// deleted, and must then find nothing rather than freed memory.
struct kernel_timer_t {
    logger_t logger{"posix_timer"};
    closure_t callable;  // run at expiry; empty while stopped
    std::recursive_mutex mutex;
    bool destroyed = false;
    ::timer_t id{};
    uint64_t key = 0;
};

namespace {

struct kernel_registry_t {
    std::mutex mutex;
    uint64_t next_key = 1;
    std::unordered_map<uint64_t, std::shared_ptr<void>> timers;
};

kernel_registry_t& kernel_registry() {
    static kernel_registry_t* registry = new kernel_registry_t;  // outlives late expiries
    return *registry;
}

}  // namespace

posix_timer_t::period_t posix_timer_t::split(uint64_t period_us) {
    return period_t{static_cast<int64_t>(period_us / 1000000),
                    static_cast<int64_t>((period_us % 1000000) * 1000)};
}

posix_timer_t::posix_timer_t(const closure_t& callable)
    : kernel_(std::make_shared<kernel_timer_t>()), callable_(callable) {
    kernel_registry_t& reg = kernel_registry();
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        kernel_->key = reg.next_key++;
        reg.timers.emplace(kernel_->key, kernel_);
    }
    sigevent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.sigev_notify = SIGEV_THREAD;
    ev.sigev_value.sival_ptr = reinterpret_cast<void*>(static_cast<uintptr_t>(kernel_->key));
    ev.sigev_notify_function = [](sigval value) {
        uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value.sival_ptr));
        std::shared_ptr<kernel_timer_t> kt;
        {
            kernel_registry_t& r = kernel_registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            auto it = r.timers.find(key);
            if (it == r.timers.end())
                return;
            kt = std::static_pointer_cast<kernel_timer_t>(it->second);
        }
        closure_t run;
        {
            // Never overlaps a start, stop or destruction in progress.
            std::lock_guard<std::recursive_mutex> lock(kt->mutex);
            if (kt->destroyed)
                return;
            run = kt->callable;
        }
        run.call_if_set();
    };
    ev.sigev_notify_attributes = nullptr;
    if (timer_create(CLOCK_BOOTTIME, &ev, &kernel_->id) != 0)
        kernel_->logger.explode("timer_create failed (errno %d)", errno);
}

posix_timer_t::~posix_timer_t() {
    stop();
    {
        kernel_registry_t& reg = kernel_registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.timers.erase(kernel_->key);
    }
    std::lock_guard<std::recursive_mutex> lock(kernel_->mutex);
    kernel_->destroyed = true;
    timer_delete(kernel_->id);
    kernel_->callable = nullptr;
}

void posix_timer_t::start(uint64_t period_us) {
    mutex_guard_t guard(mutex_);
    // A zero period would disarm the system timer: stop instead.
    if (period_us == 0) {
        stop();
        return;
    }
    running_ = true;
    period_t p = split(period_us);
    itimerspec setting;
    setting.it_interval.tv_sec = static_cast<time_t>(p.seconds);
    setting.it_interval.tv_nsec = static_cast<long>(p.nanoseconds);
    setting.it_value = setting.it_interval;
    std::lock_guard<std::recursive_mutex> lock(kernel_->mutex);
    kernel_->callable = callable_;
    if (timer_settime(kernel_->id, 0, &setting, nullptr) != 0)
        kernel_->logger.error("timer_settime failed (errno %d)", errno);
}

void posix_timer_t::stop() {
    mutex_guard_t guard(mutex_);
    running_ = false;
    itimerspec setting;
    std::memset(&setting, 0, sizeof setting);
    std::lock_guard<std::recursive_mutex> lock(kernel_->mutex);
    timer_settime(kernel_->id, 0, &setting, nullptr);
    kernel_->callable = nullptr;
}

bool posix_timer_t::is_running() const {
    mutex_guard_t guard(mutex_);
    return running_;
}

posix_timer_t::period_t posix_timer_t::armed_interval() const {
    itimerspec setting;
    std::memset(&setting, 0, sizeof setting);
    std::lock_guard<std::recursive_mutex> lock(kernel_->mutex);
    timer_gettime(kernel_->id, &setting);
    return period_t{static_cast<int64_t>(setting.it_interval.tv_sec),
                    static_cast<int64_t>(setting.it_interval.tv_nsec)};
}

}  // namespace base
