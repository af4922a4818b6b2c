// base/threads/process_watch.cpp: process watches and the shared "proc" thread.
#include "base/threads/process_watch.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "base/threads/thread.h"
#include "base/time/clock.h"

namespace base {

bool process_watch_ended(const process_handle_t& process) {
    return !process_is_alive(process) || process_has_ended(process.pid);
}

// The list of watched processes, one per process while some watch names
// a process: the "proc" thread polls every entry at the shortest interval
// any entry asks for and signals the watch of each one that has ended.
class process_watch_list_t {
public:
    process_watch_list_t() : thread_(closure_t([this] { run(); })) {}
    ~process_watch_list_t() { stop(); }

    // Both under the process-wide mutex.
    void add(const process_handle_t& process, wake_pipe_t* pipe, uint32_t interval_ms) {
        mutex_guard_t guard(mutex_);
        entries_.push_back({process, pipe, interval_ms, false});
        if (entries_.size() == 1) {
            running_.store(true, std::memory_order_release);
            thread_.start("proc");
        } else if (interval_ms < interval_locked()) {
            // A shorter interval than the thread sleeps now: a pass at once.
            wake_.signal();
        }
    }
    void remove(const process_handle_t& process, wake_pipe_t* pipe) {
        mutex_guard_t guard(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->process == process && it->pipe == pipe) {
                entries_.erase(it);
                break;
            }
        }
        // The thread only ever tries this mutex, so joining it here, with
        // the mutex held, cannot deadlock.
        if (entries_.empty())
            stop();
    }

    bool running() const { return thread_.is_running(); }

private:
    struct entry_t {
        process_handle_t process;
        wake_pipe_t* pipe;  // the watch's; removed before the watch dies
        uint32_t interval_ms;
        bool reported;
    };

    // The shortest interval an entry asks for; under mutex_.
    uint32_t interval_locked() const {
        uint32_t shortest = process_watch_t::poll_interval_ms;
        for (const entry_t& entry : entries_)
            shortest = entry.interval_ms < shortest ? entry.interval_ms : shortest;
        return shortest;
    }

    // Wakes the thread out of its sleep, so it sees running cleared at
    // once rather than after a whole period.
    void stop() {
        running_.store(false, std::memory_order_release);
        wake_.signal();
        thread_.join();
        wake_.reset(0);
    }

    void run() {
        while (running_.load(std::memory_order_acquire)) {
            // A busy list (a watch being added or removed) is tried again
            // shortly rather than after a whole interval.
            uint32_t interval = 10;
            if (mutex_.try_lock()) {
                for (entry_t& entry : entries_) {
                    if (!entry.reported && process_watch_ended(entry.process)) {
                        entry.reported = true;
                        entry.pipe->signal();
                    }
                }
                interval = interval_locked();
                mutex_.unlock();
            }
            if (wake_.wait_for(interval) == wait_ready && running_.load(std::memory_order_acquire))
                wake_.reset(0);  // a new watch's signal, not the stop
        }
    }

    recursive_mutex_t mutex_;
    std::vector<entry_t> entries_;
    std::atomic<bool> running_{false};
    thread_t thread_;
    wake_pipe_t wake_;
};

namespace {

// Lock order: a watch's own mutex, then this one, then the watcher's.
recursive_mutex_t& global_mutex() {
    static recursive_mutex_t* mutex = new recursive_mutex_t;  // lives until exit
    return *mutex;
}
process_watch_list_t* watcher = nullptr;  // under global_mutex
uint32_t watching = 0;                    // watches naming a process; likewise
int32_t watcher_pid = 0;                  // the process that made `watcher`

// A forked child inherits the list but not its thread: it leaves the
// parent's list alone (never joined, never freed) and starts its own.
void leave_parents_list() {
    if (watcher && watcher_pid != int32_t(::getpid())) {
        watcher = nullptr;
        watching = 0;
    }
}

}  // namespace

process_watch_t::process_watch_t() : logger_("process_watch") {}

process_watch_t::process_watch_t(const process_handle_t& process)
    : logger_("process_watch"), process_(process) {
    mutex_guard_t guard(global_mutex());
    register_process();
}

process_watch_t::process_watch_t(const process_handle_t& process, uint32_t poll_interval)
    : logger_("process_watch"),
      process_(process),
      interval_ms_(poll_interval < 10 ? 10 : poll_interval) {
    mutex_guard_t guard(global_mutex());
    register_process();
}

process_watch_t::~process_watch_t() {
    mutex_guard_t own(mutex_);
    mutex_guard_t guard(global_mutex());
    leave_parents_list();
    unregister_process();
    if (watching == 0 && watcher) {
        delete watcher;
        watcher = nullptr;
    }
}

void process_watch_t::register_process() {
    leave_parents_list();
    if (!process_handle_valid(process_))
        return;
    ++watching;
    if (!watcher) {
        watcher = new process_watch_list_t;
        watcher_pid = int32_t(::getpid());
    }
    watcher->add(process_, this, interval_ms_);
    registered_pid_ = watcher_pid;
}

void process_watch_t::unregister_process() {
    // A watch a parent registered before the fork is in the parent's list.
    if (!process_handle_valid(process_) || registered_pid_ != int32_t(::getpid()))
        return;
    registered_pid_ = 0;
    --watching;
    watcher->remove(process_, this);
}

void process_watch_t::set_process(const process_handle_t& process) {
    mutex_guard_t own(mutex_);
    mutex_guard_t guard(global_mutex());
    unregister_process();
    process_ = process;
    register_process();
}

process_handle_t process_watch_t::process() const {
    mutex_guard_t own(mutex_);
    return process_;
}

wait_result_t process_watch_t::wait() {
    mutex_guard_t own(mutex_);
    while (!process_watch_ended(process_))
        usleep(interval_ms_ * 1000);
    return wait_ready;
}

wait_result_t process_watch_t::wait_for(uint32_t timeout_ms) {
    if (timeout_ms == 0)
        return wait();
    mutex_guard_t own(mutex_);
    const uint64_t deadline = monotonic_us() + uint64_t(timeout_ms) * 1000;
    for (;;) {
        if (process_watch_ended(process_))
            return wait_ready;
        const uint64_t now = monotonic_us();
        if (now >= deadline)
            return wait_timeout;
        const uint64_t left = deadline - now;
        usleep(useconds_t(left < 100000 ? left : 100000));
    }
}

uint32_t process_watch_t::watching_count() {
    mutex_guard_t guard(global_mutex());
    leave_parents_list();
    return watching;
}

bool process_watch_t::poller_running() {
    mutex_guard_t guard(global_mutex());
    leave_parents_list();
    return watcher && watcher->running();
}

}  // namespace base
