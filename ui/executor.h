// ui/executor.h: how work reaches the GUI thread. gui_context_t records the
// thread that runs the GTK main loop and owns the executor; gui_executor_t
// runs closures there from one GLib idle source; ui_dispatcher_t is the
// handle through which a window lets other threads reach it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "base/log/log.h"
#include "base/threads/callback.h"
#include "base/threads/executor.h"
#include "base/threads/lock.h"

namespace ui {

class gui_context_t;

// Closures run on the GUI thread, one at a time, in post order. Any thread
// may post, invoke or cancel.
class gui_executor_t : public base::executor_t {
public:
    explicit gui_executor_t(gui_context_t& context);
    // Removes the pending idle sources; queued closures are destroyed unrun.
    ~gui_executor_t() override;

    // Queues a copy of `job` for `owner` (may be null) and returns at once.
    // One drain runs what was queued when it began and what its closures
    // post; closures other threads add meanwhile run in the next drain of
    // the same idle source, after the main loop's other sources. A drain
    // also yields after a slice of time (the rest runs in the next one,
    // still in post order), so a long queue cannot hold the GUI thread.
    // False after close(): the job is not kept.
    bool post(const base::closure_t& job, const void* owner) override;
    // On the GUI thread: runs `job` at once. Elsewhere: runs it on the GUI
    // thread and returns after it ran. After close(), or when close() or
    // drop_owner of its owner comes first, returns without running it.
    void invoke(const base::closure_t& job) override;
    // drop_owner.
    void cancel(const void* owner) override;

    // Destroys unrun the queued closures posted for `owner` or bound to it
    // (and a waiting cross-thread invoke for it). From another thread it
    // waits for the closure that is running.
    void drop_owner(const void* owner);
    // Invoke recording `owner` for drop_owner; with `attached`, only while
    // it is not 0 (tested as post_if tests it).
    void invoke_for(const base::closure_t& job, const void* owner,
                    const std::atomic<int32_t>* attached = nullptr);
    // Posts only while *attached is not 0, tested under the queue lock so
    // that a detach (which clears it under the same lock) orders after.
    bool post_if(const base::closure_t& job, const void* owner,
                 const std::atomic<int32_t>& attached);

    // Refuses all later work, drops the queue, removes the idle sources and
    // wakes a waiting invoker (whose closure does not run). Idempotent;
    // called first by the application's destructor, on the GUI thread.
    void close();
    bool is_closed() const;
    // Whether the caller runs on the GUI thread.
    bool is_gui_thread() const;

    // Queue lock shared with the dispatchers' detach.
    base::recursive_mutex_t& queue_lock() { return queue_lock_; }

    // For tests: the most idle sources ever pending at once (1 when the
    // single-source rule holds) and how many were scheduled in all.
    uint32_t max_pending_sources() const;
    uint64_t sources_scheduled() const;

private:
    struct entry_t {
        base::closure_t job;
        const void* owner;
    };
    struct invoke_state_t;

    static int drain(void* self);
    static int run_invoked(void* self);
    bool append_locked(const base::closure_t& job, const void* owner);
    void end_pending_invoke(base::closure_t& out);

    base::logger_t log_;
    gui_context_t& context_;
    base::recursive_mutex_t run_lock_;  // taken before queue_lock_
    base::recursive_mutex_t queue_lock_;
    std::deque<entry_t> queue_;               // guarded by queue_lock_
    uint32_t idle_source_ = 0;                // guarded by queue_lock_; 0: none pending
    std::atomic<bool> closed_{false};         // written under queue_lock_
    size_t drain_budget_ = 0;                 // guarded by queue_lock_
    bool draining_ = false;                   // guarded by queue_lock_
    uint32_t pending_ = 0, max_pending_ = 0;  // guarded by queue_lock_
    uint64_t scheduled_ = 0;                  // guarded by queue_lock_
    std::unique_ptr<invoke_state_t> invoke_;
};

// The first base of the GUI application: the GUI thread and its executor.
class gui_context_t {
public:
    // The calling thread becomes the GUI thread.
    gui_context_t();
    gui_context_t(const gui_context_t&) = delete;
    gui_context_t& operator=(const gui_context_t&) = delete;
    virtual ~gui_context_t();

    virtual bool is_gui_thread() const;
    int32_t gui_thread() const { return gui_thread_; }
    gui_executor_t& executor() { return executor_; }

    bool post(const base::closure_t& job) { return executor_.post(job, nullptr); }
    void invoke(const base::closure_t& job) { executor_.invoke(job); }

private:
    int32_t gui_thread_;
    gui_executor_t executor_;
};

// A window's handle for other threads. Owners attach it as the last step of
// their construction and detach it as the first step of their destruction;
// after detach no closure for the owner runs.
struct ui_dispatcher_t {
    base::logger_t log{"ui_dispatcher"};
    gui_executor_t* executor = nullptr;
    const void* owner = nullptr;
    std::atomic<int32_t> attached{0};

    ui_dispatcher_t() = default;
    ui_dispatcher_t(gui_executor_t& executor, const void* owner);
    ui_dispatcher_t(const ui_dispatcher_t&) = delete;
    ui_dispatcher_t& operator=(const ui_dispatcher_t&) = delete;
    // Detaches.
    ~ui_dispatcher_t();
};

void ui_dispatcher_init(ui_dispatcher_t& d, gui_executor_t& executor, const void* owner);
// Returns the previous state (0 or 1).
int32_t ui_dispatcher_attach(ui_dispatcher_t& d);
bool ui_dispatcher_is_attached(const ui_dispatcher_t& d);
// Hands `job` to the GUI thread when attached; a detached handle drops it
// with a debug line. `job` must be bound to the owner or be posted with
// `caller_owner` equal to the owner, else the process ends (explode).
void ui_dispatcher_post(ui_dispatcher_t& d, const base::closure_t& job, const void* caller_owner);
// Like post, and waits until the job ran (or was dropped by a detach).
void ui_dispatcher_invoke(ui_dispatcher_t& d, const base::closure_t& job, const void* caller_owner);
// Refuses new work and drops the owner's queued work, on the GUI thread
// (synchronously). Any thread; idempotent.
void ui_dispatcher_detach(ui_dispatcher_t& d);
void ui_dispatcher_destroy(ui_dispatcher_t& d);

// The GTK main loop for roles outside this layer. gui_open_display is
// false when there is no display to open; gui_quit_main_loop ends the
// innermost gui_run_main_loop.
bool gui_open_display();
void gui_run_main_loop();
void gui_quit_main_loop();

}  // namespace ui
