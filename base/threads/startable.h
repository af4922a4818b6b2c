// base/threads/startable.h: objects with a start/stop life cycle that runs on the
// pool's control thread "ctrl", and the pooled handler that attaches a
// waitable handle and a callable to the pool's workers while it is started.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"

namespace base {

class thread_pool_t;
class reactor_handler_t;

// Life cycle: stopped -> starting -> started -> stopping -> stopped.
// start and stop run only on the owning pool's control thread; a call from
// another thread, a start while stopping, a stop while starting and the
// destruction of an object that is not stopped are logged at level explode
// (the process ends). on_start and on_stop run without the object's mutex.
class startable_t {
public:
    static constexpr int32_t state_stopped = 0;
    static constexpr int32_t state_starting = 1;
    static constexpr int32_t state_started = 2;
    static constexpr int32_t state_stopping = 3;

    // `pool` is borrowed: it must outlive the object.
    explicit startable_t(thread_pool_t& pool);
    startable_t(const startable_t&) = delete;
    startable_t& operator=(const startable_t&) = delete;
    virtual ~startable_t();

    // From stopped: runs on_start and ends started. Started or starting:
    // nothing. Control thread only.
    void start();
    // From started: runs on_stop and ends stopped. Stopped or stopping:
    // nothing. Control thread only.
    void stop();
    // start / stop on the control thread: at once when called there,
    // otherwise queued (the queued call is bound to this object, so
    // cancelling the control thread's jobs of this object drops it).
    void start_async();
    void stop_async();

    int32_t state() const;
    thread_pool_t& pool() const { return *owner_; }

protected:
    virtual void on_start() = 0;
    virtual void on_stop() = 0;

private:
    thread_pool_t* owner_;
    mutable recursive_mutex_t mutex_;
    int32_t state_ = state_stopped;
    logger_t logger_;
};

// Called on a pool worker with a pointer to the event code (always 1,
// readable).
using handler_callback_t = callback_t<void(uint32_t*)>;

// While started, `handle` is watched by the pool's workers and the callable
// runs on the worker that saw it readable, one call at a time per worker:
// attached to all workers (default), to one worker picked by the worker-state
// table (one-worker mode: one event after each start, then it leaves the
// worker), or to the dedicated real-time worker.
class pooled_handler_t : public startable_t {
public:
    // `handle` is borrowed and must outlive the started period; the
    // callable is copied.
    pooled_handler_t(thread_pool_t& pool, reactor_handler_t& handle,
                     const handler_callback_t& callable, bool one_worker = false,
                     bool dedicated_worker = false);
    ~pooled_handler_t() override;

    reactor_handler_t& handle() const { return *handle_; }
    const handler_callback_t& callable() const { return callable_; }
    bool is_one_worker() const { return one_worker_; }
    bool is_dedicated_worker() const { return dedicated_worker_; }

protected:
    void on_start() override;  // thread_pool_t::attach(this)
    void on_stop() override;   // thread_pool_t::detach(this)

private:
    logger_t logger_;
    reactor_handler_t* handle_;
    handler_callback_t callable_;
    bool one_worker_;
    bool dedicated_worker_;
};

}  // namespace base
