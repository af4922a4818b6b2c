// base/threads/executor.h: the small interface through which components hand work to
// a thread without knowing which kind it is (a job thread, or the GUI
// thread's executor on the GTK main loop).
#pragma once

#include "base/threads/callback.h"

namespace base {

class executor_t {
public:
    executor_t() = default;
    executor_t(const executor_t&) = delete;
    executor_t& operator=(const executor_t&) = delete;
    virtual ~executor_t();

    // Queues `job` to run later on the executor's thread, in posting order.
    // `target` (may be null) names the object the job works for, so that
    // cancel can drop it. False when the executor no longer accepts work
    // (the job is then destroyed unrun).
    [[nodiscard]] virtual bool post(const closure_t& job, const void* target) = 0;
    // Runs `job` on the executor's thread and returns after it ran; on that
    // thread itself it runs at once.
    virtual void invoke(const closure_t& job) = 0;
    // Drops, unrun, the queued jobs posted for `target` or bound to it;
    // null drops the jobs posted without a target.
    virtual void cancel(const void* target) = 0;
};

}  // namespace base
