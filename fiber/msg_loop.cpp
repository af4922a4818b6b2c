#include "fiber/msg_loop.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "base/threads/lock.h"
#include "base/threads/pipe.h"
#include "base/threads/reactor.h"
#include "base/threads/thread.h"
#include "base/time/clock.h"

namespace fiber {

namespace {

constexpr uint64_t key_send = 0;
constexpr uint64_t key_post = 1;
constexpr uint64_t key_quit = 2;
constexpr uint64_t key_process = 3;
constexpr uint64_t first_watch_key = 4;

struct watch_entry_t {
    base::reactor_handler_t* waitable;
    base::closure_t closure;
    uint64_t key;
};

struct post_entry_t {
    base::closure_t closure;
    const void* tag;
};

}  // namespace

struct msg_loop_t::state_t {
    explicit state_t(msg_loop_t* owner) : thread(base::closure_t(owner, &msg_loop_t::run)) {}

    std::atomic<bool> running{false};
    std::atomic<int32_t> tid{0};
    base::semaphore_t started{0};

    base::recursive_mutex_t watch_mutex;
    std::vector<watch_entry_t> watches;
    uint64_t next_key = first_watch_key;

    base::recursive_mutex_t timer_mutex;
    int32_t interval_ms = -1;  // -1: no timer
    base::closure_t timer_closure;
    base::stopwatch_t since_timer;  // loop thread only
    base::closure_t after_pass;     // set before start

    std::mutex send_mutex;  // one sender at a time
    std::mutex slot_mutex;  // the slot and the accepting flag
    base::closure_t send_slot;
    bool accepting = false;
    base::semaphore_t send_done{0};

    std::mutex post_mutex;
    std::deque<post_entry_t> urgent;  // served before `posts`
    std::deque<post_entry_t> posts;

    // Held by the loop thread except while it waits; a caller that takes
    // it runs loop work in that thread's place (run_here_if_idle).
    std::mutex turn;
    bool lendable = false;  // under turn: the loop runs and waits

    base::wake_pipe_t send_pipe, post_pipe, quit_pipe, process_pipe;
    base::thread_t thread;
};

msg_loop_t::msg_loop_t() : logger_("msg_loop"), state_(std::make_unique<state_t>(this)) {}

msg_loop_t::~msg_loop_t() { stop(); }

void msg_loop_t::start(const char* name) {
    state_t& s = *state_;
    if (s.running.load())
        return;
    s.running = true;
    {
        std::lock_guard<std::mutex> lock(s.slot_mutex);
        s.accepting = true;
    }
    s.thread.start(name);
    s.started.wait();
}

void msg_loop_t::stop() {
    state_t& s = *state_;
    if (!s.running.exchange(false))
        return;
    s.quit_pipe.signal();
    s.thread.join();
}

bool msg_loop_t::is_running() const { return state_->running.load(); }

bool msg_loop_t::is_own_thread() const {
    int32_t tid = state_->tid.load(std::memory_order_acquire);
    return tid != 0 && tid == base::current_thread_id();
}

void msg_loop_t::post(const base::closure_t& closure, const void* tag) {
    {
        std::lock_guard<std::mutex> lock(state_->post_mutex);
        state_->posts.push_back(post_entry_t{closure, tag});
    }
    state_->post_pipe.signal();
}

void msg_loop_t::post_urgent(const base::closure_t& closure, const void* tag) {
    {
        std::lock_guard<std::mutex> lock(state_->post_mutex);
        state_->urgent.push_back(post_entry_t{closure, tag});
    }
    state_->post_pipe.signal();
}

bool msg_loop_t::run_urgent() {
    if (!is_own_thread())
        return false;
    bool ran = false;
    for (;;) {
        post_entry_t e;
        {
            std::lock_guard<std::mutex> lock(state_->post_mutex);
            if (state_->urgent.empty())
                return ran;
            e = std::move(state_->urgent.front());
            state_->urgent.pop_front();
        }
        e.closure();
        ran = true;
    }
}

void msg_loop_t::send(const base::closure_t& closure) {
    if (is_own_thread()) {
        closure();
        return;
    }
    state_t& s = *state_;
    std::lock_guard<std::mutex> serial(s.send_mutex);
    {
        std::lock_guard<std::mutex> lock(s.slot_mutex);
        if (!s.accepting)
            return;
        s.send_slot = closure;
    }
    s.send_pipe.signal();
    s.send_done.wait();
}

bool msg_loop_t::run_here_if_idle(const base::closure_t& closure) {
    state_t& s = *state_;
    if (is_own_thread())
        return false;
    std::unique_lock<std::mutex> turn(s.turn, std::try_to_lock);
    if (!turn.owns_lock() || !s.lendable)
        return false;
    {
        // What was posted first runs first.
        std::lock_guard<std::mutex> lock(s.post_mutex);
        if (!s.posts.empty() || !s.urgent.empty())
            return false;
    }
    struct lend_t {
        state_t& s;
        const int32_t loop_tid;
        explicit lend_t(state_t& state)
            : s(state), loop_tid(state.tid.load(std::memory_order_acquire)) {
            s.tid.store(base::current_thread_id(), std::memory_order_release);
        }
        ~lend_t() { s.tid.store(loop_tid, std::memory_order_release); }
    };
    {
        lend_t lend(s);
        closure();
    }
    turn.unlock();
    if (s.after_pass)
        s.post_pipe.signal();
    return true;
}

void msg_loop_t::cancel(const void* tag) {
    std::deque<post_entry_t> dropped;  // destroyed after the lock
    std::lock_guard<std::mutex> lock(state_->post_mutex);
    for (auto* queue : {&state_->urgent, &state_->posts}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (it->tag == tag) {
                dropped.push_back(std::move(*it));
                it = queue->erase(it);
            } else {
                ++it;
            }
        }
    }
}

void msg_loop_t::set_timer(int32_t interval_ms, const base::closure_t& closure) {
    {
        base::mutex_guard_t guard(state_->timer_mutex);
        state_->interval_ms = interval_ms < 0 ? -1 : interval_ms;
        state_->timer_closure = closure;
    }
    // The loop thread reads the interval again before it waits: no wake-up.
    if (!is_own_thread())
        state_->process_pipe.signal();
}

void msg_loop_t::set_after_pass(const base::closure_t& closure) { state_->after_pass = closure; }

void msg_loop_t::clear_timer() {
    {
        base::mutex_guard_t guard(state_->timer_mutex);
        state_->interval_ms = -1;
        state_->timer_closure = nullptr;
    }
    state_->process_pipe.signal();
}

void msg_loop_t::watch(base::reactor_handler_t* waitable, const base::closure_t& closure) {
    {
        base::mutex_guard_t guard(state_->watch_mutex);
        state_->watches.push_back(watch_entry_t{waitable, closure, state_->next_key++});
    }
    state_->process_pipe.signal();
}

void msg_loop_t::unwatch(base::reactor_handler_t* waitable) {
    std::vector<watch_entry_t> dropped;
    {
        base::mutex_guard_t guard(state_->watch_mutex);
        auto& w = state_->watches;
        for (auto it = w.begin(); it != w.end();) {
            if (it->waitable == waitable) {
                dropped.push_back(std::move(*it));
                it = w.erase(it);
            } else {
                ++it;
            }
        }
    }
    state_->process_pipe.signal();
}

void msg_loop_t::run() {
    state_t& s = *state_;
    s.tid.store(base::current_thread_id(), std::memory_order_release);
    s.started.post();
    s.since_timer.restart();

    // The watch list is rebuilt into the reactor before every wait, on this
    // thread only, so watch and unwatch never touch a reactor in use.
    base::reactor_t reactor;
    constexpr uint32_t readable = base::reactor_t::flag_readable;
    std::unique_lock<std::mutex> turn(s.turn);
    s.lendable = true;
    while (s.running.load()) {
        reactor.clear();
        reactor.add(&s.send_pipe, readable, key_send);
        reactor.add(&s.post_pipe, readable, key_post);
        reactor.add(&s.quit_pipe, readable, key_quit);
        reactor.add(&s.process_pipe, readable, key_process);
        {
            base::mutex_guard_t guard(s.watch_mutex);
            for (const watch_entry_t& w : s.watches)
                reactor.add(w.waitable, readable, w.key);
        }
        int32_t interval;
        {
            base::mutex_guard_t guard(s.timer_mutex);
            interval = s.interval_ms;
        }
        // The wait ends when the timer is due (at least 1 ms ahead, since 0
        // would mean no limit).
        uint32_t timeout = 0;
        if (interval >= 0) {
            int64_t left_us = int64_t{interval} * 1000 - s.since_timer.elapsed_us();
            int64_t left = (left_us + 999) / 1000;
            timeout = left < 1 ? 1 : static_cast<uint32_t>(left);
        }
        turn.unlock();
        base::wait_result_t r = reactor.wait(timeout);
        turn.lock();
        if (r == base::wait_error)
            logger_.explode("message loop: reactor wait failed");

        bool quit = false;
        if (r == base::wait_ready) {
            for (base::reactor_t::ready_iterator_t it(reactor); it.valid() && !quit; it.next()) {
                uint64_t key = it.key();
                bool ready = (it.result() & base::reactor_t::flag_readable) != 0;
                if (key == key_quit) {
                    if (ready)
                        quit = true;
                } else if (key == key_post) {
                    if (!ready)
                        continue;
                    for (;;) {
                        post_entry_t e;
                        {
                            // Urgent work first, also when it came after
                            // the closure that ran last.
                            std::lock_guard<std::mutex> lock(s.post_mutex);
                            std::deque<post_entry_t>& from = s.urgent.empty() ? s.posts : s.urgent;
                            if (from.empty())
                                break;
                            e = std::move(from.front());
                            from.pop_front();
                        }
                        e.closure();
                    }
                } else if (key == key_send) {
                    if (!ready)
                        continue;
                    base::closure_t job;
                    {
                        std::lock_guard<std::mutex> lock(s.slot_mutex);
                        job = std::move(s.send_slot);
                        s.send_slot = nullptr;
                    }
                    if (job) {
                        job();
                        job = nullptr;
                        s.send_done.post();
                    }
                } else if (key >= first_watch_key) {
                    base::mutex_guard_t guard(s.watch_mutex);
                    for (const watch_entry_t& w : s.watches) {
                        if (w.key != key)
                            continue;
                        // A copy: the closure may unwatch its own entry.
                        base::closure_t c = w.closure;
                        c();
                        break;
                    }
                }
            }
        }
        if (quit)
            break;
        {
            base::mutex_guard_t guard(s.timer_mutex);
            if (s.interval_ms >= 0 && s.since_timer.elapsed_us() >= int64_t{s.interval_ms} * 1000) {
                s.timer_closure.call_if_set();
                s.since_timer.restart();
            }
        }
        s.after_pass.call_if_set();
    }

    s.lendable = false;
    // A sender that got in before the end is served here, not left waiting.
    base::closure_t job;
    {
        std::lock_guard<std::mutex> lock(s.slot_mutex);
        s.accepting = false;
        job = std::move(s.send_slot);
        s.send_slot = nullptr;
    }
    if (job) {
        job();
        s.send_done.post();
    }
    s.tid.store(0, std::memory_order_release);
}

}  // namespace fiber
