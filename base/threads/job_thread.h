// base/threads/job_thread.h: a named thread with a first-in-first-out job queue, a
// synchronous call and a wake pipe that its loop watches; and the executor
// that forwards to one.
#pragma once

#include <cstddef>
#include <memory>

#include "base/log/log.h"
#include "base/threads/callback.h"
#include "base/threads/executor.h"
#include "base/threads/thread.h"

namespace base {

class wake_pipe_t;

// Jobs run strictly in posting order, one at a time, on the job thread.
// post, invoke and cancel may be called from any thread; no lock of the
// queue is held while a job runs, so a job may post to its own thread.
class job_thread_t : public thread_t {
public:
    // A plain job thread: its loop waits on the wake pipe and runs the jobs
    // until stop.
    job_thread_t();
    // `body` is the owner's loop: it watches wake_pipe() (flags readable |
    // errors) and calls run_jobs when it is readable, and returns once
    // run_jobs reported the end.
    explicit job_thread_t(const closure_t& body);
    // Stops the thread (queued jobs run first) and drops nothing that ran.
    // Destroying a job thread from its own thread explodes.
    ~job_thread_t() override;

    // Starts the thread under `name` (read before start returns) and opens
    // the queue; a job thread that was stopped may be started again.
    void start(const char* name);

    // Queues a copy of `job` for `target` (may be null) and wakes the
    // thread. False, with nothing queued, when the thread does not run or
    // its queue has been closed by the end of its loop.
    [[nodiscard]] bool post(const closure_t& job, const void* target = nullptr);
    // Signals the wake pipe (one byte at most is outstanding).
    virtual void wake();
    // Runs `job` on the job thread and returns after it ran. On the job
    // thread itself it runs at once. Callers from other threads are served
    // one at a time. On a thread that does not run (or whose loop ended
    // before taking the call) it returns at once without running `job`.
    void invoke(const closure_t& job);
    // Drops, unrun, the queued jobs posted for `target` or whose callable is
    // bound to `target`; null drops the jobs posted without a target. A job
    // already taken out of the queue is not affected; synchronous calls in
    // progress are never dropped.
    void cancel(const void* target);
    // Posts the stop request (jobs queued before it run first) and joins
    // the thread. On a thread that does not run it returns at once. Calling
    // it on the job thread itself explodes.
    void stop();

    // For owner loops: runs the queued jobs in order until the queue is
    // empty; false when the stop request has run and the queue drained (the
    // loop must then end; the queue stays closed until the next start).
    bool run_jobs();
    // The pipe the owner's loop watches (key of its choice).
    wake_pipe_t& wake_pipe();
    // Jobs queued and not yet taken out.
    size_t queued_count() const;

    const logger_t& logger() const { return logger_; }

private:
    struct state_t;  // queue, invoke slot; in job_thread.cpp
    void plain_loop();
    void run_body();

    logger_t logger_;
    std::unique_ptr<state_t> state_;
};

// Forwards the executor interface to one job thread (borrowed: it must
// outlive the executor).
class job_thread_executor_t : public executor_t {
public:
    explicit job_thread_executor_t(job_thread_t& thread);
    ~job_thread_executor_t() override;

    [[nodiscard]] bool post(const closure_t& job, const void* target) override;
    void invoke(const closure_t& job) override;
    void cancel(const void* target) override;

private:
    job_thread_t* thread_;
};

}  // namespace base
