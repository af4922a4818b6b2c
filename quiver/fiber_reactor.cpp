#include "quiver/executor.h"

#include "fiber/scheduler.h"
#include "quiver/except.h"

namespace quiver {

fiber_reactor_t::fiber_reactor_t(const base::clock_source_t* clock)
    : executor_base_t(clock),
      logger_("quiver fiber reactor"),
      scheduler_(fiber::current_scheduler()),
      fiber_(fiber::current()) {
    if (!fiber_ || !scheduler_) {
        logger_.debug("a fiber reactor is made outside a fiber");
        throw except_t(e_fail);
    }
}

fiber_reactor_t::~fiber_reactor_t() { close(); }

i_base_t* fiber_reactor_t::query_interface(const iid_t& id) {
    if (id == i_executor_t::iid || id == iid_fiber_reactor || id == iid_base)
        return answer(static_cast<i_executor_t*>(this));
    return nullptr;
}

void fiber_reactor_t::add_source(const iface_ptr_t<i_reactor_source_t>& source) {
    if (!source)
        return;
    const int fd = source->get_handle();
    if (fd < 0)
        return;  // a fiber event posts to the fiber itself
    auto it = adapters_.find(fd);
    if (it != adapters_.end()) {
        if (it->second->source() == source)
            return;
        logger_.warning("descriptor %d is watched for another source; the stale entry is replaced",
                        fd);
        scheduler_->unwatch_fd(it->second.get());
        adapters_.erase(it);
    }
    auto adapter = std::make_unique<waitable_adapter_t>(source);
    scheduler_->watch_fd(adapter.get(), 1,
                         fiber::watch_callback_t([this, fd](uint32_t) { on_ready(fd); }),
                         "quiver source");
    adapters_.emplace(fd, std::move(adapter));
}

void fiber_reactor_t::remove_source(const iface_ptr_t<i_reactor_source_t>& source) {
    if (!source)
        return;
    const int fd = source->get_handle();
    auto it = adapters_.find(fd);
    if (fd < 0 || it == adapters_.end() || !(it->second->source() == source))
        return;
    scheduler_->unwatch_fd(it->second.get());
    adapters_.erase(it);
}

void fiber_reactor_t::on_ready(int fd) {
    // The scheduler's reactor already consumed the signal through the
    // adapter; the fiber hears of it in order with its other mail.
    auto it = adapters_.find(fd);
    if (it != adapters_.end())
        fiber::post(fiber_.get(), fiber::msg_ref_t(new signal_msg_t(it->second->source())));
}

uint32_t fiber_reactor_t::run_once(uint32_t timeout_ms) {
    core_.clear_current();
    // Only this fiber stores a kept message: an empty one needs no lock,
    // and a pass without one (nearly every pass) takes none.
    if (pending_) {
        fiber::msg_ref_t kept;
        {
            base::spinlock_guard_t guard(pending_lock_);
            kept = std::move(pending_);
        }
    }

    // The scheduler's clock may see a timer due a little before this
    // reactor's does: a bound that ran out before any timer is due waits
    // again, unless the caller's own time-out is over.
    const uint64_t started = timeout_ms ? core_.now_ms() : 0;
    fiber::msg_ref_t message;
    bool signal = false;
    for (;;) {
        uint32_t bound = timeout_ms;
        if (timeout_ms) {
            const uint64_t spent = core_.now_ms() - started;
            bound = spent >= timeout_ms ? 1 : uint32_t(timeout_ms - spent);
        }
        const uint32_t next = core_.next_timer_delay();
        if (next && (!bound || next < bound))
            bound = next;
        uint32_t bound_timer = 0;
        if (bound) {
            bound_timer = scheduler_->add_timer(fiber_.get(), bound);
            armed_.insert(bound_timer);
        }
        try {
            message = fiber::receive_from(fiber_.get(), false);
        } catch (...) {
            if (bound_timer && scheduler_->cancel_timer(bound_timer))
                armed_.erase(bound_timer);
            throw;
        }
        if (bound_timer && scheduler_->cancel_timer(bound_timer))
            armed_.erase(bound_timer);
        // A wake-up signal, the usual message, is told apart first.
        signal = message && message->is<signal_msg_t>();
        if (!message || signal || !message->is<fiber::timer_msg_t>() ||
            !armed_.count(fiber::msg_field0<uint32_t>(*message)))
            break;
        armed_.erase(fiber::msg_field0<uint32_t>(*message));
        const bool timed_out = timeout_ms && core_.now_ms() - started >= timeout_ms;
        if (timed_out || core_.timer_due() || core_.timer_count() == 0) {
            core_.run_due_timers();
            return run_timed_out;
        }
    }

    if (signal) {
        core_.run_due_timers();
        // The message holds the source for as long as the dispatch runs.
        core_.dispatch(static_cast<signal_msg_t*>(message.get())->source);
        return run_dispatched;
    }
    if (message && message->is<quit_msg_t>()) {
        wake_posted_.store(false, std::memory_order_release);
        return run_woken;
    }
    if (!message || message->is<fiber::quit_msg_t>()) {
        // The fiber was asked to quit: the loop ends, and the request stays
        // for the fiber's owner to see.
        base::spinlock_guard_t guard(pending_lock_);
        pending_ = message ? message : fiber::msg_ref_t(new fiber::quit_msg_t());
        return run_woken;
    }
    core_.run_due_timers();
    base::spinlock_guard_t guard(pending_lock_);
    pending_ = std::move(message);
    return run_message;
}

void fiber_reactor_t::close() {
    for (auto& [fd, adapter] : adapters_)
        scheduler_->unwatch_fd(adapter.get());
    adapters_.clear();
    core_.clear();
    for (uint32_t id : armed_)
        scheduler_->cancel_timer(id);
    armed_.clear();
    base::spinlock_guard_t guard(pending_lock_);
    pending_.reset();
}

void fiber_reactor_t::wait_for_wakeup() {
    for (;;) {
        const uint32_t result = run_once(0);
        if (result == run_woken || result == run_message)
            return;
    }
}

void fiber_reactor_t::wakeup() {
    // One wake message in flight at a time, like the pipe's one byte.
    if (!wake_posted_.exchange(true, std::memory_order_acq_rel))
        fiber::post(fiber_.get(), fiber::msg_ref_t(new quit_msg_t()));
}

bool fiber_reactor_t::dispatch(const fiber::msg_ref_t& message) {
    if (!message || !message->is<signal_msg_t>())
        return false;
    core_.clear_current();
    core_.run_due_timers();
    core_.dispatch(static_cast<signal_msg_t*>(message.get())->source);
    return true;
}

fiber::msg_ref_t fiber_reactor_t::take_message() {
    base::spinlock_guard_t guard(pending_lock_);
    return std::move(pending_);
}

}  // namespace quiver
