#include "backend/idle_part.h"

#include <utility>

#include "backend/backend_checks.h"
#include "base/threads/executor.h"
#include "base/threads/startable.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "base/time/timer.h"

namespace session {

idle_part_t::idle_part_t(uint32_t session_number, base::thread_pool_t& pool, idle_context_t context)
    : logger_("backend_session"),
      number_(session_number),
      pool_(pool),
      context_(std::move(context)) {}

idle_part_t::~idle_part_t() = default;

void idle_part_t::arm() {
    const uint32_t limit = context_.limit_ms();
    if (limit == 0) {
        stop();
        return;
    }
    if (!timer_) {
        timer_ = std::make_unique<base::timer_t>();
        handler_ = std::make_unique<base::pooled_handler_t>(
            pool_, *timer_, base::handler_callback_t(this, &idle_part_t::on_timer));
        base::pooled_handler_t* handler = handler_.get();
        pool_.ctrl_executor().invoke([handler] { handler->start(); });
    }
    context_.stamp();
    logger_.info("session %u ends after %u s without input", number_, limit / 1000);
    // Arming a timer that exists fails only for a delay beyond the clock.
    (void)timer_->arm(uint64_t(limit) * 1000);
}

void idle_part_t::on_timer(uint32_t*) {
    const uint32_t limit = context_.limit_ms();
    if (limit == 0)
        return;
    const uint32_t now = uint32_t(base::monotonic_ms());
    const uint32_t last = context_.last_activity_ms();
    const uint32_t wait = idle_wait_ms(now, last, limit);
    if (wait != 0) {
        (void)timer_->arm(uint64_t(wait) * 1000);
        return;
    }
    logger_.info("session %u idle for %.1f minutes: it ends", number_,
                 double(now - last) / 60000.0);
    context_.expire();
}

void idle_part_t::stop() {
    if (!handler_)
        return;
    base::pooled_handler_t* handler = handler_.get();
    pool_.ctrl_executor().invoke([handler] { handler->stop(); });
    (void)timer_->cancel();
}

}  // namespace session
