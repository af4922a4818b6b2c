#include "quiver/interproc/process_watch.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <thread>

#include "quiver/cmdline.h"

namespace quiver {

namespace {

// The process-wide list and its thread. Lives until exit; a watch
// destroyed after it (a static's destructor) leaves it alone.
class watch_list_t {
public:
    struct entry_t {
        const process_watch_t* owner;
        pid_t pid;
        iface_ptr_t<pipe_event_t> event;
        bool alive = true;
    };

    ~watch_list_t() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            running_ = false;
            gone_ = true;
        }
        cond_.notify_all();
        if (thread_) {
            thread_->join();
            delete thread_;
        }
    }

    // fork: the child has the list but not its thread, and the mutex must
    // not be held by a thread the child lacks.
    void before_fork() { mutex_.lock(); }
    void after_fork_in_parent() { mutex_.unlock(); }
    void after_fork_in_child() {
        orphan_ = thread_;  // the parent's: never joined nor freed here
        thread_ = nullptr;
        running_ = false;
        // Its waiter was the parent's thread: a fresh one, never destroyed
        // with a waiter the child does not have.
        new (&cond_) std::condition_variable();
        mutex_.unlock();
    }

    void add(const process_watch_t* owner, pid_t pid, const iface_ptr_t<pipe_event_t>& event) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (gone_)
            return;
        entries_.push_back({owner, pid, event, true});
        has_new_ = true;
        if (!running_) {
            running_ = true;
            thread_ = new std::thread([this] { run(); });
        }
        cond_.notify_all();
    }

    void remove(const process_watch_t* owner) {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.remove_if([owner](const entry_t& e) { return e.owner == owner; });
    }

    uint32_t count() {
        std::lock_guard<std::mutex> hold(mutex_);
        return uint32_t(entries_.size());
    }

    static bool ended() { return ended_flag; }
    static bool ended_flag;

private:
    void run() {
        std::unique_lock<std::mutex> hold(mutex_);
        while (running_) {
            cond_.wait(hold, [this] { return !running_ || !entries_.empty(); });
            for (entry_t& entry : entries_) {
                if (entry.alive && !is_process_alive(int32_t(entry.pid))) {
                    entry.alive = false;
                    entry.event->set();
                }
            }
            // Cut short by a new watch or by exit.
            cond_.wait_for(hold, std::chrono::milliseconds(process_watch_t::pass_interval_ms),
                           [this] { return !running_ || has_new_; });
            has_new_ = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::list<entry_t> entries_;
    std::thread* thread_ = nullptr;
    std::thread* orphan_ = nullptr;
    bool running_ = false;
    bool has_new_ = false;
    bool gone_ = false;
};

bool watch_list_t::ended_flag = false;

// Destroyed at exit after every static made before its first use.
struct list_holder_t {
    watch_list_t list;
    ~list_holder_t() { watch_list_t::ended_flag = true; }
};

watch_list_t* the_list() {
    static list_holder_t holder;
    static const bool fork_handlers = [] {
        pthread_atfork([] { holder.list.before_fork(); },
                       [] { holder.list.after_fork_in_parent(); },
                       [] { holder.list.after_fork_in_child(); });
        return true;
    }();
    (void)fork_handlers;
    return watch_list_t::ended() ? nullptr : &holder.list;
}

}  // namespace

process_watch_t::process_watch_t(pid_t pid) : pid_(pid) {
    if (pid_ <= 0)
        return;
    event_ = iface_ptr_t<pipe_event_t>(new pipe_event_t());
    if (watch_list_t* list = the_list())
        list->add(this, pid_, event_);
}

process_watch_t::~process_watch_t() {
    if (pid_ > 0 && !watch_list_t::ended()) {
        if (watch_list_t* list = the_list())
            list->remove(this);
    }
}

i_base_t* process_watch_t::query_interface(const iid_t& id) {
    if (id == i_reactor_source_t::iid || id == iid_base)
        return answer(static_cast<i_reactor_source_t*>(this));
    return nullptr;
}

int process_watch_t::get_handle() { return event_ ? event_->get_handle() : -1; }

void process_watch_t::reset() {
    if (event_)
        event_->reset();
}

bool process_watch_t::signalled() const { return event_ && event_->pending() > 0; }

uint32_t process_watch_t::watching_count() {
    watch_list_t* list = the_list();
    return list ? list->count() : 0;
}

}  // namespace quiver
