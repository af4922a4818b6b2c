// base/threads/thread_pool.h: the worker pool of a GUI process: the control thread
// "ctrl", N workers "wrk0".."wrkN-1" that wait on the handles of pooled
// handlers, one real-time worker "wrkN", and the worker-state table that
// steers each signal of a shared pipe set to one worker.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "base/threads/callback.h"
#include "base/threads/pipe.h"

namespace base {

class executor_t;
class job_thread_t;
class pooled_handler_t;
class thread_pool_t;

// One state per worker: idle (waiting for events), busy (running a handler
// or jobs) or blocked (busy, but waiting inside a handler for another
// thread). Any thread may call; an index >= count is ignored (reads yield
// false / idle). The pool publishes its table as the process-wide pipe
// picker, so a signal of a resized pipe set wakes the worker pick() names.
class worker_state_table_t : public pipe_picker_t {
public:
    static constexpr int32_t state_idle = 0;
    static constexpr int32_t state_busy = 1;
    static constexpr int32_t state_blocked = 2;

    // The random source of pick; default: the C library's rand.
    using rand_source_t = callback_t<int()>;

    explicit worker_state_table_t(uint32_t count);
    ~worker_state_table_t() override;

    uint32_t count() const { return count_; }
    void set_busy(uint32_t index);
    void set_idle(uint32_t index);
    // flag: blocked, else busy.
    void set_blocked(uint32_t index, bool flag);
    bool is_blocked(uint32_t index) const;
    int32_t state(uint32_t index) const;

    // The first idle worker; when every worker is blocked, a warning and a
    // random index; otherwise up to 2 x count random draws, stopping at the
    // first blocked worker, and the last draw's index. 0 on an empty table.
    uint32_t pick() override;

    // For tests: replaces the random source (empty: rand again).
    void set_rand_source(const rand_source_t& source);

private:
    uint32_t draw();

    logger_t logger_;
    uint32_t count_;
    mutable std::mutex mutex_;
    std::vector<int32_t> states_;
    rand_source_t rand_;
};

// A worker: a job thread whose loop waits on its own wake pipe and on the
// handles attached to it and calls their handlers. Created and destroyed by
// the pool.
class worker_t {
public:
    static constexpr int kind_normal = 0;
    static constexpr int kind_dedicated = 2;  // SCHED_RR priority 10

    // Starts its thread "wrk<index>" at once.
    worker_t(thread_pool_t& pool, int32_t index, int kind);
    worker_t(const worker_t&) = delete;
    worker_t& operator=(const worker_t&) = delete;
    // Runs the queued jobs, then ends the thread.
    ~worker_t();

    int32_t index() const { return index_; }
    thread_pool_t& pool() const { return *pool_; }
    job_thread_t& thread() { return *thread_; }

    // Queue an attach / detach of `handler` on the worker's own thread
    // (synchronously); the loop applies it before its next wait, and from
    // the return of detach_handler on the handler is not called again.
    void attach_handler(pooled_handler_t* handler);
    void detach_handler(pooled_handler_t* handler);
    // How many handlers are attached (after the pending changes); for tests.
    uint32_t handler_count();

    // The worker dispatching on this thread (null elsewhere).
    static worker_t* current();
    void set_blocked(bool flag);
    bool is_blocked() const;

    // Marks the current worker blocked while it lives and busy again
    // afterwards; for waits inside a handler. Does nothing off a worker.
    class blocking_scope_t {
    public:
        blocking_scope_t();
        blocking_scope_t(const blocking_scope_t&) = delete;
        blocking_scope_t& operator=(const blocking_scope_t&) = delete;
        ~blocking_scope_t();

    private:
        worker_t* worker_;
    };

private:
    struct state_t;  // registry, pending changes, reactor
    void loop();

    int32_t index_;
    logger_t logger_;
    thread_pool_t* pool_;
    worker_state_table_t* table_;
    std::unique_ptr<state_t> state_;
    std::unique_ptr<job_thread_t> thread_;
};

// One per GUI process. start, stop and destruction belong to the owner's
// thread; the rest may be called from any thread unless stated.
class thread_pool_t {
public:
    static constexpr int32_t state_stopped = 0;
    static constexpr int32_t state_started = 1;

    // min(2 x processors, 16) for the full roles, 1 for the small ones.
    static uint32_t default_worker_count(bool full_role);

    // `worker_count` >= 1. Publishes the worker-state table as the process's
    // pipe picker. Builds the control thread without starting it.
    explicit thread_pool_t(uint32_t worker_count);
    thread_pool_t(const thread_pool_t&) = delete;
    thread_pool_t& operator=(const thread_pool_t&) = delete;
    // Stops a pool that is still started (its threads would otherwise
    // outlive it), then withdraws the published table.
    ~thread_pool_t();

    // Starts "ctrl", the workers and the dedicated worker. Nothing when
    // started.
    void start();
    // Stops "ctrl" (its queued jobs run first), then the dedicated worker
    // and the workers. Not on one of the pool's own threads.
    void stop();
    int32_t state() const;

    bool is_ctrl_thread() const;
    // At once on the control thread, otherwise posted to it. Dropped when
    // the control thread does not run.
    void run_on_ctrl(const closure_t& job);
    // Returns after the control thread has run every job posted before the
    // call (at once on the control thread or when it does not run). On one
    // of the pool's workers: level explode.
    void sync();
    executor_t& ctrl_executor();

    // Control thread only (otherwise level explode). attach: one worker
    // picked by the table (an index without a worker throws
    // invalid_argument_exception_t "index"), the dedicated worker, or every
    // worker in index order; the handle is first resized to N channels,
    // except for the dedicated worker, whose handle keeps one channel.
    void attach(pooled_handler_t* handler);
    void detach(pooled_handler_t* handler);

    // Posts a copy of `job` to every worker; once all of them ran it, the
    // completion callables given so far run (on the last worker).
    void broadcast(const closure_t& job, const closure_t& completion);

    uint32_t worker_count() const { return worker_count_; }
    // Worker `index` (index < worker_count) while started, else null.
    worker_t* worker(uint32_t index) const;
    worker_t* dedicated_worker() const;
    worker_state_table_t& state_table() { return *table_; }
    job_thread_t& ctrl_thread() { return *ctrl_; }

private:
    struct broadcast_t;

    logger_t logger_;
    uint32_t worker_count_;
    std::unique_ptr<job_thread_t> ctrl_;
    std::unique_ptr<executor_t> ctrl_executor_;
    int32_t state_ = state_stopped;
    std::vector<std::unique_ptr<worker_t>> workers_;
    std::unique_ptr<worker_t> dedicated_;
    std::unique_ptr<broadcast_t> broadcast_;
    std::unique_ptr<worker_state_table_t> table_;
};

// The table of the process's pool (null when there is none).
worker_state_table_t* published_worker_state_table();

}  // namespace base
