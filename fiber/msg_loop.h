// fiber/msg_loop.h: a plain thread that other threads hand closures to:
// posted and synchronously sent closures, a periodic timer closure, and
// closures run when watched waitables become readable.
#pragma once

#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/threads/callback.h"

namespace base {
class reactor_handler_t;
}

namespace fiber {

// Every call may come from any thread; closures run only on the loop
// thread, one at a time. An exception thrown by a closure is not caught.
class msg_loop_t {
public:
    // Builds everything; the thread is not started.
    msg_loop_t();
    msg_loop_t(const msg_loop_t&) = delete;
    msg_loop_t& operator=(const msg_loop_t&) = delete;
    // Stops the loop if it still runs; pending closures are dropped unrun.
    virtual ~msg_loop_t();

    // Queues `closure` under `tag` (an opaque value, usually the poster) and
    // returns at once. On a stopped loop it waits for the next start.
    virtual void post(const base::closure_t& closure, const void* tag = nullptr);
    // The same for work that must not wait behind long loop work (a key on
    // its way to the screen): it runs before the posted closures, and also
    // at the points where such work calls run_urgent().
    void post_urgent(const base::closure_t& closure, const void* tag = nullptr);
    // On the loop thread: runs the urgent closures queued now and tells
    // whether there were any. Long loop work calls it where nothing it holds
    // is in the way of those closures. Elsewhere it does nothing.
    bool run_urgent();
    // Runs `closure` on the loop thread and returns after it ran; senders
    // are served one at a time. On the loop thread it runs at once; on a
    // loop that does not run it returns at once without running it.
    virtual void send(const base::closure_t& closure);
    // Runs `closure` at once on the calling thread in the loop thread's
    // place when that thread waits with nothing queued (posted or urgent):
    // is_own_thread() is true for the caller meanwhile, and the loop thread
    // takes no work until it returns. False, nothing run, when the loop is
    // busy, has closures waiting, does not run, or the caller is the loop
    // thread. A loop with an after-pass closure then runs one pass of its
    // own, so that closure still follows the work on the loop thread.
    bool run_here_if_idle(const base::closure_t& closure);
    // Drops the posted closures of `tag` that have not run yet.
    virtual void cancel(const void* tag);
    // Starts the loop thread under `name` and returns once it runs. A second
    // start does nothing.
    virtual void start(const char* name);
    // Ends the loop after the pass in which it sees the request and joins
    // the thread. Nothing when not running. Not from the loop thread.
    virtual void stop();

    // Runs `closure` about every `interval_ms` milliseconds (also while
    // nothing else happens); replaces an earlier timer. Waits for a timer
    // closure that is running.
    void set_timer(int32_t interval_ms, const base::closure_t& closure);
    void clear_timer();
    // Runs `closure` on the loop thread at the end of every pass, after
    // what the pass ran (closures, watches, the timer) and before the loop
    // waits again. Set before start.
    void set_after_pass(const base::closure_t& closure);
    // Runs `closure` on the loop thread whenever `waitable` is readable (or
    // reports an error or hang-up, so that its owner can notice and
    // unwatch). `waitable` is borrowed until unwatch. Waits for a watch
    // closure that is running.
    void watch(base::reactor_handler_t* waitable, const base::closure_t& closure);
    // Forgets every watch of `waitable`; it is no longer waited for.
    void unwatch(base::reactor_handler_t* waitable);

    bool is_own_thread() const;
    bool is_running() const;

private:
    struct state_t;
    void run();

    base::logger_t logger_;
    std::unique_ptr<state_t> state_;
};

}  // namespace fiber
