// fiber/scheduler.h: the fiber scheduler. One thread runs its loop: it
// waits in its reactor, fires timers, serves descriptor watches, runs
// calls queued by other threads, adopts new fibers and resumes every fiber
// that has something to do.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "fiber/fiber.h"

namespace base {
class clock_source_t;
class reactor_handler_t;
}  // namespace base

namespace fiber {

using call_t = base::callback_t<>;
// Ready flags of the reactor: 1 readable, 2 writable, 4 error or hang-up.
using watch_callback_t = base::callback_t<void(uint32_t)>;
using key_callback_t = base::callback_t<void(base::reactor_handler_t*)>;

// How modify_fd changes a watch's requested flags.
enum class fd_modify_t : uint32_t {
    keep_only = 0,  // keeps only the given flags
    add = 1,        // adds the given flags
    replace = 2,    // sets exactly the given flags
};

class scheduler_t {
public:
    // `clock`: where the timer queue reads the time (borrowed; must outlive
    // the scheduler); null: CLOCK_BOOTTIME. A test passes a manual clock and
    // calls wake() after moving it, so that due timers fire.
    explicit scheduler_t(const base::clock_source_t* clock = nullptr);
    scheduler_t(const scheduler_t&) = delete;
    scheduler_t& operator=(const scheduler_t&) = delete;
    // Drops every list, timer, call and watch (calls still queued never
    // run). Must not run while run() does.
    ~scheduler_t();

    // Runs the loop on the calling thread until a quit request (after one
    // quit pass) or until no fiber is left. Either way the calls queued
    // until then run first. Returns the quit code.
    int32_t run();

    // Any thread. The first non-zero code is kept; a later different
    // non-zero code is logged as an error.
    void request_quit(int32_t code);
    void request_quit();
    int32_t quit_code() const { return quit_code_.load(std::memory_order_acquire); }

    bool is_own_thread() const;
    // Kernel thread id of the thread in run(); 0 before.
    int32_t thread_id() const { return thread_id_.load(std::memory_order_acquire); }
    // Any thread: makes the loop leave its wait.
    void wake();
    // Loop iterations so far (one per reactor wait); any thread.
    uint64_t iterations() const { return iterations_.load(std::memory_order_acquire); }
    // Fibers resumed so far; a test that sees no fiber but its own resumed
    // over a whole pass knows the loop has nothing left to do.
    uint64_t resumes() const { return resumes_.load(std::memory_order_acquire); }

    // Timer queue, any thread. Ids are never 0; `fiber` is held until the
    // timer fires or is cancelled.
    uint32_t add_timer(fiber_t* fiber, uint32_t milliseconds);
    bool cancel_timer(uint32_t timer_id);
    // The queue's clock: milliseconds of the clock source since
    // construction, plus what skip_ahead added. Any thread.
    uint64_t now_ms() const;
    // Any thread: moves the queue's clock `milliseconds` ahead, so that
    // every timer due within that time fires on the loop's next pass, in
    // deadline order. Lets tests run timers of minutes at once.
    void skip_ahead(uint64_t milliseconds);

    // Descriptor watches, scheduler thread only (level explode otherwise).
    // `handle` is borrowed until unwatch_fd; the callback runs on the
    // scheduler thread with the ready flags. Watching a watched handle
    // replaces its callback and its requested flags (one entry per handle).
    void watch_fd(base::reactor_handler_t* handle, uint32_t flags, watch_callback_t callback,
                  const char* name);
    // False when `handle` is not watched.
    bool modify_fd(base::reactor_handler_t* handle, uint32_t value, fd_modify_t mode);
    void unwatch_fd(base::reactor_handler_t* handle);
    // Keyed watchers: the key is the handle, watched for readability.
    void watch_key(base::reactor_handler_t* key, key_callback_t callable);
    void unwatch_key(base::reactor_handler_t* key);

    // Any thread: runs `call` on the scheduler thread in the loop's next
    // iteration, in queuing order. An empty call queues nothing but still
    // wakes the loop.
    void invoke(call_t call);
    void post_from_thread(fiber_t* fiber, const msg_ref_t& message);

private:
    friend struct internal::fiber_access_t;

    // Loop steps and fiber bookkeeping, reached by the rest of the fiber
    // layer through internal::fiber_access_t.
    void register_fiber(fiber_t* fiber);
    // Moves spawned fibers to the active list, in spawning order.
    void adopt_new();
    // Resumes ready fibers until a pass finds nothing to do. A pass runs
    // the fibers of the ready queue in run order; a fiber queued behind the
    // pass's cursor (or still holding mail when it yields) runs in the next.
    void run_ready();
    // Appends to the active list and queues the fiber when it is new or
    // has mail; takes it out of the list (and so out of the queue).
    void make_active(fiber_ref_t fiber);
    void leave_active(fiber_t* fiber);
    // Queues an active fiber for a run pass; once at a time.
    void mark_ready(fiber_t* fiber);
    // Scheduler thread: joins the children of `fiber`, one at a time.
    void fiber_ended(fiber_t* fiber);
    fiber_ref_t find_child(fiber_t* fiber);
    // Scheduler thread: a quit_msg_t to every root fiber, one run pass.
    void quit_all();
    void fire_timers();
    uint32_t next_timer_id();
    // 0: no timer; else milliseconds to the first deadline, at least 1.
    uint32_t next_timeout();
    bool serve_fd_events();
    void run_calls();
    bool has_calls() const;

    struct state_t;  // in scheduler.cpp

    base::logger_t logger_;
    std::atomic<int32_t> thread_id_{0};
    std::atomic<int32_t> quit_code_{0};
    std::atomic<uint64_t> iterations_{0};
    std::atomic<uint64_t> resumes_{0};
    fiber_ref_t join_slot_;
    std::unique_ptr<state_t> state_;
};

}  // namespace fiber
