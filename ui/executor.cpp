// ui/executor.cpp: the GUI thread's executor and the dispatcher handles.
#include "ui/executor.h"

#include <mutex>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>

namespace ui {

namespace {
// How long one drain may run closures before the main loop gets its turn.
constexpr gint64 drain_slice_us = 10000;
}  // namespace

// A cross-thread invoke in flight. One invoker at a time (`serial`). The
// waiter's semaphore is posted exactly once per invoke, by whoever ends the
// pending state: the GUI thread after running the job, drop_owner or
// close. The GUI thread takes the job out of `slot`, so the slot holds no
// bound object once its closure ran.
struct gui_executor_t::invoke_state_t {
    std::mutex serial;
    std::mutex mutex;
    base::semaphore_t done{0};
    base::closure_t slot;         // guarded by mutex
    const void* owner = nullptr;  // guarded by mutex
    bool pending = false;         // a job waits for the GUI thread (not yet taken)
    uint32_t source = 0;          // idle source of the pending job
};

gui_executor_t::gui_executor_t(gui_context_t& context)
    : log_("gui_executor"), context_(context), invoke_(std::make_unique<invoke_state_t>()) {}

gui_executor_t::~gui_executor_t() { close(); }

bool gui_executor_t::append_locked(const base::closure_t& job, const void* owner) {
    if (closed_)
        return false;
    queue_.push_back(entry_t{job, owner});
    // What a running closure posts runs in the same drain.
    if (draining_ && context_.is_gui_thread())
        ++drain_budget_;
    if (idle_source_ == 0) {
        idle_source_ = g_idle_add(&gui_executor_t::drain, this);
        ++scheduled_;
        if (++pending_ > max_pending_)
            max_pending_ = pending_;
    }
    return true;
}

bool gui_executor_t::post(const base::closure_t& job, const void* owner) {
    base::mutex_guard_t guard(queue_lock_);
    return append_locked(job, owner);
}

bool gui_executor_t::post_if(const base::closure_t& job, const void* owner,
                             const std::atomic<int32_t>& attached) {
    base::mutex_guard_t guard(queue_lock_);
    if (attached.load(std::memory_order_acquire) == 0)
        return false;
    return append_locked(job, owner);
}

int gui_executor_t::drain(void* self) {
    auto* ex = static_cast<gui_executor_t*>(self);
    ex->run_lock_.lock();
    ex->queue_lock_.lock();
    // Runs what was queued when the drain began (and what its closures
    // post), not what other threads keep adding meanwhile: a worker that
    // posts faster than the closures run must not hold the GUI thread here.
    // The count alone is no bound: such a worker grows the queue during
    // each drain, so the next one would start longer still. A time slice
    // ends the drain too.
    const gint64 slice_end = g_get_monotonic_time() + drain_slice_us;
    ex->drain_budget_ = ex->queue_.size();
    ex->draining_ = true;
    while (!ex->queue_.empty() && ex->drain_budget_ > 0) {
        --ex->drain_budget_;
        entry_t entry = std::move(ex->queue_.front());
        ex->queue_.pop_front();
        ex->queue_lock_.unlock();
        entry.job.call_if_set();
        entry.job.reset();
        // Lets a drop_owner of another thread in between two closures.
        ex->run_lock_.unlock();
        ex->run_lock_.lock();
        ex->queue_lock_.lock();
        if (g_get_monotonic_time() >= slice_end)
            break;
    }
    ex->draining_ = false;
    // Still work queued: the same source runs again after the main loop has
    // served its other sources. Else it ends, cleared under the queue lock,
    // and the next post schedules a new one.
    const bool again = !ex->queue_.empty() && !ex->closed_.load(std::memory_order_relaxed);
    if (!again && ex->idle_source_ != 0) {
        ex->idle_source_ = 0;
        --ex->pending_;
    }
    ex->queue_lock_.unlock();
    ex->run_lock_.unlock();
    return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void gui_executor_t::invoke(const base::closure_t& job) { invoke_for(job, nullptr, nullptr); }

void gui_executor_t::invoke_for(const base::closure_t& job, const void* owner,
                                const std::atomic<int32_t>* attached) {
    if (closed_.load(std::memory_order_acquire))
        return;
    if (context_.is_gui_thread()) {
        job.call_if_set();
        return;
    }
    invoke_state_t& s = *invoke_;
    std::lock_guard<std::mutex> serial(s.serial);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A detach clears `attached` under the queue lock and then drops
        // the owner's pending invoke: either it sees this one or this one
        // sees the detach.
        base::mutex_guard_t guard(queue_lock_);
        if (closed_.load(std::memory_order_relaxed) ||
            (attached && attached->load(std::memory_order_acquire) == 0))
            return;
        s.slot = job;
        s.owner = owner;
        s.pending = true;
        s.source = g_idle_add(&gui_executor_t::run_invoked, this);
    }
    s.done.wait();
}

int gui_executor_t::run_invoked(void* self) {
    auto* ex = static_cast<gui_executor_t*>(self);
    invoke_state_t& s = *ex->invoke_;
    base::closure_t job;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.source = 0;
        if (!s.pending)
            return G_SOURCE_REMOVE;  // dropped meanwhile
        job = std::move(s.slot);
        s.slot.reset();
        s.owner = nullptr;
        s.pending = false;  // running: drop_owner and close leave it alone
    }
    job.call_if_set();
    job.reset();
    s.done.post();
    return G_SOURCE_REMOVE;
}

// Ends a pending invoke unrun (the caller holds s.mutex); its job is moved
// to `out` so it is destroyed after the lock.
void gui_executor_t::end_pending_invoke(base::closure_t& out) {
    invoke_state_t& s = *invoke_;
    if (!s.pending)
        return;
    out = std::move(s.slot);
    s.slot.reset();
    s.owner = nullptr;
    s.pending = false;
    s.done.post();
}

void gui_executor_t::cancel(const void* owner) { drop_owner(owner); }

void gui_executor_t::drop_owner(const void* owner) {
    std::vector<entry_t> dropped;  // destroyed after the locks are dropped
    run_lock_.lock();
    queue_lock_.lock();
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->owner == owner || it->job.is_target(owner)) {
            dropped.push_back(std::move(*it));
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    queue_lock_.unlock();
    run_lock_.unlock();

    invoke_state_t& s = *invoke_;
    base::closure_t job;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.pending && (s.owner == owner || s.slot.is_target(owner)))
        end_pending_invoke(job);
}

void gui_executor_t::close() {
    std::deque<entry_t> dropped;
    {
        base::mutex_guard_t guard(queue_lock_);
        closed_.store(true, std::memory_order_release);
        dropped.swap(queue_);
        if (idle_source_ != 0) {
            g_source_remove(idle_source_);
            idle_source_ = 0;
            --pending_;
        }
    }
    invoke_state_t& s = *invoke_;
    base::closure_t job;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.source != 0) {
        g_source_remove(s.source);
        s.source = 0;
    }
    end_pending_invoke(job);
}

bool gui_executor_t::is_gui_thread() const { return context_.is_gui_thread(); }

bool gui_executor_t::is_closed() const { return closed_.load(std::memory_order_acquire); }

uint32_t gui_executor_t::max_pending_sources() const {
    base::mutex_guard_t guard(const_cast<base::recursive_mutex_t&>(queue_lock_));
    return max_pending_;
}

uint64_t gui_executor_t::sources_scheduled() const {
    base::mutex_guard_t guard(const_cast<base::recursive_mutex_t&>(queue_lock_));
    return scheduled_;
}

// --- gui_context_t -------------------------------------------------------

gui_context_t::gui_context_t() : gui_thread_(base::current_thread_id()), executor_(*this) {}

gui_context_t::~gui_context_t() = default;

bool gui_context_t::is_gui_thread() const { return base::current_thread_id() == gui_thread_; }

// --- ui_dispatcher_t -----------------------------------------------------

ui_dispatcher_t::ui_dispatcher_t(gui_executor_t& ex, const void* own) : executor(&ex), owner(own) {}

ui_dispatcher_t::~ui_dispatcher_t() { ui_dispatcher_detach(*this); }

void ui_dispatcher_init(ui_dispatcher_t& d, gui_executor_t& executor, const void* owner) {
    d.executor = &executor;
    d.owner = owner;
    d.attached.store(0, std::memory_order_release);
}

int32_t ui_dispatcher_attach(ui_dispatcher_t& d) {
    return d.attached.exchange(1, std::memory_order_acq_rel);
}

bool ui_dispatcher_is_attached(const ui_dispatcher_t& d) {
    return d.attached.load(std::memory_order_acquire) != 0;
}

namespace {

// Whether `job` may run for the dispatcher's owner; a foreign closure is a
// programming error that ends the process.
void check_owner(const ui_dispatcher_t& d, const base::closure_t& job, const void* caller_owner) {
    if (d.owner != nullptr && job.is_target(d.owner))
        return;
    if (caller_owner == d.owner)
        return;
    d.log.explode("closure for %p handed to the dispatcher of %p (caller's owner %p)", job.target(),
                  d.owner, caller_owner);
}

}  // namespace

void ui_dispatcher_post(ui_dispatcher_t& d, const base::closure_t& job, const void* caller_owner) {
    if (!ui_dispatcher_is_attached(d) || d.executor == nullptr) {
        d.log.debug("post to a detached dispatcher dropped");
        return;
    }
    check_owner(d, job, caller_owner);
    if (!d.executor->post_if(job, d.owner, d.attached))
        d.log.debug("post to a detached dispatcher dropped");
}

void ui_dispatcher_invoke(ui_dispatcher_t& d, const base::closure_t& job,
                          const void* caller_owner) {
    if (!ui_dispatcher_is_attached(d) || d.executor == nullptr) {
        d.log.debug("invoke on a detached dispatcher dropped");
        return;
    }
    check_owner(d, job, caller_owner);
    d.executor->invoke_for(job, d.owner, &d.attached);
}

void ui_dispatcher_detach(ui_dispatcher_t& d) {
    if (d.executor == nullptr)
        return;
    int32_t was;
    {
        base::mutex_guard_t guard(d.executor->queue_lock());
        was = d.attached.exchange(0, std::memory_order_acq_rel);
    }
    if (was == 0)
        return;
    gui_executor_t* ex = d.executor;
    const void* owner = d.owner;
    // On the GUI thread directly; elsewhere it waits for the closure that
    // runs now, so none of the owner's runs after this returns.
    if (ex->is_closed())
        return;
    ex->invoke([ex, owner] { ex->drop_owner(owner); });
}

void ui_dispatcher_destroy(ui_dispatcher_t& d) { ui_dispatcher_detach(d); }

bool gui_open_display() { return gtk_init_check(nullptr, nullptr); }

void gui_run_main_loop() { gtk_main(); }

void gui_quit_main_loop() { gtk_main_quit(); }

}  // namespace ui
