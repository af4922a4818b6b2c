#include "base/threads/job_thread.h"

#include <deque>
#include <mutex>
#include <utility>

#include "base/threads/lock.h"
#include "base/threads/pipe.h"
#include "base/threads/reactor.h"

namespace base {

namespace {

// The job thread whose body runs on this thread (null elsewhere): a cheap
// own-thread test for invoke, without a system call.
thread_local const job_thread_t* tls_job_thread = nullptr;

struct job_t {
    closure_t fn;
    const void* target = nullptr;
    bool sync = false;  // the trampoline of an invoke in progress
    bool stop = false;  // the stop request
};

}  // namespace

struct job_thread_t::state_t {
    closure_t body;                  // the owner's loop
    mutable std::mutex queue_mutex;  // held only to insert or remove jobs
    std::deque<job_t> jobs;
    bool stop_flag = false;
    // Set when the loop reported its end with the queue empty; posts are
    // refused from then on, so nothing accepted is ever left unrun.
    bool closed = true;
    recursive_mutex_t invoke_mutex;  // serialises synchronous callers
    semaphore_t invoke_done{0};
    closure_t invoke_slot;
    wake_pipe_t wake;
};

job_thread_t::job_thread_t()
    : thread_t(closure_t(this, &job_thread_t::run_body)),
      logger_("job_thread"),
      state_(std::make_unique<state_t>()) {
    state_->body = closure_t(this, &job_thread_t::plain_loop);
}

job_thread_t::job_thread_t(const closure_t& body)
    : thread_t(closure_t(this, &job_thread_t::run_body)),
      logger_("job_thread"),
      state_(std::make_unique<state_t>()) {
    if (!body.is_set())
        logger_.explode("job thread constructed with an empty body");
    state_->body = body;
}

job_thread_t::~job_thread_t() {
    stop();
    if (is_running())
        logger_.explode("job thread destroyed while its thread runs");
    // Jobs still queued (posted after the end was reported cannot happen;
    // these are only jobs of a thread never started) are destroyed unrun
    // with the state.
}

void job_thread_t::start(const char* name) {
    if (is_running())
        return;
    {
        std::lock_guard<std::mutex> lock(state_->queue_mutex);
        state_->stop_flag = false;
        state_->closed = false;
    }
    thread_t::start(name);
}

void job_thread_t::run_body() {
    tls_job_thread = this;
    state_->body();
    tls_job_thread = nullptr;
    // A body that returned without draining the queue: close it, and let any
    // synchronous caller go rather than wait for ever.
    std::deque<job_t> left;
    {
        std::lock_guard<std::mutex> lock(state_->queue_mutex);
        state_->closed = true;
        left.swap(state_->jobs);
    }
    for (job_t& job : left)
        if (job.sync)
            state_->invoke_done.post();
}

void job_thread_t::plain_loop() {
    reactor_t reactor;
    reactor.add(&state_->wake, reactor_t::flag_readable | reactor_t::flag_error, 0);
    for (;;) {
        wait_result_t r = reactor.wait(0);
        if (r == wait_error)
            logger_.explode("job thread wait failed");
        if (r != wait_ready)
            continue;
        reactor_t::ready_iterator_t it(reactor);
        if (it.valid() && (it.result() & reactor_t::flag_error) != 0)
            logger_.explode("error or hang-up on the job thread's wake pipe");
        if (!run_jobs())
            break;
    }
    logger_.info("job thread ends");
}

bool job_thread_t::post(const closure_t& job, const void* target) {
    job_t entry{job, target, false, false};
    bool was_empty;
    {
        std::lock_guard<std::mutex> lock(state_->queue_mutex);
        if (state_->closed || !is_running())
            return false;
        was_empty = state_->jobs.empty();
        state_->jobs.push_back(std::move(entry));
    }
    // A non-empty queue is being drained or has a wake-up pending; the
    // drainer re-checks the queue under the lock before it sleeps.
    if (was_empty)
        wake();
    return true;
}

void job_thread_t::wake() { state_->wake.signal(); }

void job_thread_t::invoke(const closure_t& job) {
    if (tls_job_thread == this) {
        job();
        return;
    }
    mutex_guard_t guard(state_->invoke_mutex);
    state_->invoke_slot = job;
    bool was_empty;
    {
        std::lock_guard<std::mutex> lock(state_->queue_mutex);
        if (state_->closed || !is_running()) {
            state_->invoke_slot = nullptr;
            return;
        }
        was_empty = state_->jobs.empty();
        state_->jobs.push_back(job_t{closure_t(), nullptr, true, false});
    }
    if (was_empty)
        wake();
    state_->invoke_done.wait();
    state_->invoke_slot = nullptr;
}

void job_thread_t::cancel(const void* target) {
    std::deque<job_t> dropped;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(state_->queue_mutex);
    auto& jobs = state_->jobs;
    for (auto it = jobs.begin(); it != jobs.end();) {
        bool match = !it->sync && !it->stop && (it->target == target || it->fn.is_target(target));
        if (match) {
            dropped.push_back(std::move(*it));
            it = jobs.erase(it);
        } else {
            ++it;
        }
    }
}

void job_thread_t::stop() {
    bool need_wake = false;
    {
        std::lock_guard<std::mutex> lock(state_->queue_mutex);
        if (!state_->closed && is_running()) {
            need_wake = state_->jobs.empty();
            state_->jobs.push_back(job_t{closure_t(), nullptr, false, true});
        }
    }
    if (need_wake)
        wake();
    join();
}

bool job_thread_t::run_jobs() {
    std::unique_lock<std::mutex> lock(state_->queue_mutex);
    while (!state_->jobs.empty()) {
        job_t job = std::move(state_->jobs.front());
        state_->jobs.pop_front();
        lock.unlock();
        if (job.stop) {
            // Only this thread reads the flag, so no lock is needed for it.
            state_->stop_flag = true;
        } else if (job.sync) {
            state_->invoke_slot();
            state_->invoke_done.post();
        } else {
            job.fn();
        }
        job.fn = nullptr;  // the job's captures die before the lock is taken
        lock.lock();
        if (state_->stop_flag && state_->jobs.empty()) {
            state_->closed = true;
            return false;
        }
    }
    return true;
}

wake_pipe_t& job_thread_t::wake_pipe() { return state_->wake; }

size_t job_thread_t::queued_count() const {
    std::lock_guard<std::mutex> lock(state_->queue_mutex);
    return state_->jobs.size();
}

job_thread_executor_t::job_thread_executor_t(job_thread_t& thread) : thread_(&thread) {}

job_thread_executor_t::~job_thread_executor_t() = default;

bool job_thread_executor_t::post(const closure_t& job, const void* target) {
    return thread_->post(job, target);
}

void job_thread_executor_t::invoke(const closure_t& job) { thread_->invoke(job); }

void job_thread_executor_t::cancel(const void* target) { thread_->cancel(target); }

executor_t::~executor_t() = default;

}  // namespace base
