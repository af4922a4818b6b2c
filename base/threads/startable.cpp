#include "base/threads/startable.h"

#include "base/threads/reactor.h"
#include "base/threads/thread_pool.h"

namespace base {

startable_t::startable_t(thread_pool_t& pool) : owner_(&pool), logger_("startable") {}

startable_t::~startable_t() {
    int32_t s = state();
    if (s != state_stopped)
        logger_.explode("startable destroyed in state %d (not stopped)", s);
}

void startable_t::start() {
    if (!owner_->is_ctrl_thread())
        logger_.explode("start called off the control thread");
    mutex_.lock();
    if (state_ == state_stopping)
        logger_.explode("start called while stopping");
    if (state_ == state_stopped) {
        state_ = state_starting;
        mutex_.unlock();
        on_start();
        mutex_.lock();
        state_ = state_started;
    }
    mutex_.unlock();
}

void startable_t::stop() {
    if (!owner_->is_ctrl_thread())
        logger_.explode("stop called off the control thread");
    mutex_.lock();
    if (state_ == state_starting)
        logger_.explode("stop called while starting");
    if (state_ == state_started) {
        state_ = state_stopping;
        mutex_.unlock();
        on_stop();
        mutex_.lock();
        state_ = state_stopped;
    }
    mutex_.unlock();
}

void startable_t::start_async() { owner_->run_on_ctrl(closure_t(this, &startable_t::start)); }

void startable_t::stop_async() { owner_->run_on_ctrl(closure_t(this, &startable_t::stop)); }

int32_t startable_t::state() const {
    mutex_guard_t guard(mutex_);
    return state_;
}

pooled_handler_t::pooled_handler_t(thread_pool_t& pool, reactor_handler_t& handle,
                                   const handler_callback_t& callable, bool one_worker,
                                   bool dedicated_worker)
    : startable_t(pool),
      logger_("pooled_handler"),
      handle_(&handle),
      callable_(callable),
      one_worker_(one_worker),
      dedicated_worker_(dedicated_worker) {}

pooled_handler_t::~pooled_handler_t() = default;

void pooled_handler_t::on_start() { pool().attach(this); }

void pooled_handler_t::on_stop() { pool().detach(this); }

}  // namespace base
