// fiber/scheduler.cpp: the scheduler's loop, run passes, quit of all
// fibers, timer queue, descriptor watches and the cross-thread call queue.
#include "fiber/scheduler.h"

#include <time.h>

#include <algorithm>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text/string.h"
#include "base/threads/lock.h"
#include "base/threads/pipe.h"
#include "base/threads/reactor.h"
#include "base/time/clock.h"
#include "fiber/internal/access.h"
#include "fiber/internal/context.h"

namespace fiber {
namespace {

uint64_t clock_us() {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t handle_key(const void* handle) { return uint64_t(reinterpret_cast<uintptr_t>(handle)); }

constexpr uint32_t max_visits_unchecked = 1000000;
constexpr uint64_t max_pass_us = 4999999;
// Rounds of fibers started while the others quit (each round runs the
// ones the round before started).
constexpr int max_quit_rounds = 16;

}  // namespace

struct scheduler_t::state_t {
    base::reactor_t reactor;
    base::wake_pipe_t quit_event;
    base::wake_pipe_t wake_event;

    struct timer_entry_t {
        uint32_t id;
        fiber_ref_t fiber;
    };
    // (deadline in ms on the queue's clock, rank among equal deadlines): a
    // server keeps a timer per link, so adding and cancelling must not walk
    // them all.
    using timer_key_t = std::pair<uint64_t, int64_t>;
    base::recursive_mutex_t timer_mutex;
    std::map<timer_key_t, timer_entry_t> timers;
    std::unordered_map<uint32_t, timer_key_t> timer_keys;  // by id
    int64_t next_rank = 0;  // falls: a later timer goes before equal ones
    uint32_t next_timer_id = 1;
    const base::clock_source_t* clock;  // null: clock_us()
    uint64_t start_us;
    std::atomic<uint64_t> skipped_ms{0};

    base::recursive_mutex_t fiber_mutex;
    std::vector<fiber_ref_t> new_fibers;
    // Scheduler thread only from here on. Active fibers by run order (the
    // order they joined the list in), each fiber's run_order_.
    std::map<uint64_t, fiber_ref_t> active;
    uint64_t next_order = 1;
    // The ready queue: active fibers that are new or have mail, so that a
    // pass touches only them, never the idle thousands of a server. Two
    // min-heaps by run order keep the order of a pass over the whole list:
    // `ready_now` holds fibers ahead of the pass's cursor (they run in this
    // pass), `ready_later` those it went by (the next pass). An entry whose
    // order no longer matches its fiber's is stale and skipped.
    struct ready_entry_t {
        uint64_t order;
        fiber_ref_t fiber;
    };
    std::vector<ready_entry_t> ready_now;
    std::vector<ready_entry_t> ready_later;
    uint64_t cursor = 0;  // run order of the fiber the pass visits; 0: none
    struct join_entry_t {
        fiber_ref_t target;
        fiber_ref_t joiner;
    };
    std::list<join_entry_t> joins;  // scheduler thread only

    // One queue for calls and cross-thread posts, so that both keep the
    // order in which one thread queued them.
    struct call_entry_t {
        call_t call;
        fiber_ref_t fiber;
        msg_ref_t message;
    };
    base::recursive_mutex_t call_mutex;
    std::deque<call_entry_t> calls;

    struct ready_t {
        watch_callback_t callback;
        uint32_t flags;
    };
    struct ready_key_t {
        base::reactor_handler_t* key;
        key_callback_t callback;
    };
    base::recursive_mutex_t watch_mutex;
    // By handle key: a server watches thousands of descriptors, and each
    // ready one is found here.
    std::unordered_map<uint64_t, watch_callback_t> watches;
    std::map<uint64_t, key_callback_t> keyed;
    // Scratch reused from iteration to iteration; the copies live until the
    // next one, so a callback may remove its own watch.
    std::vector<ready_t> ready;
    std::vector<ready_key_t> ready_keyed;

    explicit state_t(const base::clock_source_t* source) : clock(source), start_us(now_us()) {
        ready.reserve(5);
        ready_keyed.reserve(5);
    }
    uint64_t now_us() const { return clock ? uint64_t(clock->now_us()) : clock_us(); }
};

scheduler_t::scheduler_t(const base::clock_source_t* clock)
    : logger_("scheduler"), state_(std::make_unique<state_t>(clock)) {}

scheduler_t::~scheduler_t() {
    state_t& st = *state_;
    {
        base::mutex_guard_t guard(st.fiber_mutex);
        if (!st.active.empty() || !st.new_fibers.empty())
            logger_.info("destroyed with %zu active and %zu new fibers", st.active.size(),
                         st.new_fibers.size());
    }
    st.new_fibers.clear();
    st.ready_now.clear();
    st.ready_later.clear();
    for (auto& [order, f] : st.active)
        f->run_order_ = 0;
    st.active.clear();
    st.joins.clear();
    join_slot_.reset();
    st.timers.clear();
    st.timer_keys.clear();
    // Messages never delivered may be posted again by their other holders.
    for (state_t::call_entry_t& entry : st.calls)
        if (entry.message)
            internal::fiber_access_t::queued(entry.message.get()).store(false);
    st.calls.clear();
    st.watches.clear();
    st.keyed.clear();
    st.ready.clear();
    st.ready_keyed.clear();
}

bool scheduler_t::is_own_thread() const {
    return base::current_thread_id() == thread_id_.load(std::memory_order_acquire);
}

void scheduler_t::wake() { state_->wake_event.signal(); }

void scheduler_t::request_quit(int32_t code) {
    int32_t expected = 0;
    if (code == 0) {
        request_quit();
        return;
    }
    if (quit_code_.compare_exchange_strong(expected, code, std::memory_order_acq_rel)) {
        logger_.info("quit requested with code %d", code);
        state_->quit_event.signal();
    } else {
        logger_.error("quit requested again with code %d; code %d stays", code, expected);
    }
}

void scheduler_t::request_quit() {
    if (quit_code_.load(std::memory_order_acquire) != 0)
        return;
    logger_.info("quit requested with code 0");
    state_->quit_event.signal();
}

int32_t scheduler_t::run() {
    state_t& st = *state_;
    thread_id_.store(base::current_thread_id(), std::memory_order_release);
    logger_.info("scheduler runs on thread %d", thread_id_.load());
    st.reactor.add(&st.quit_event, base::reactor_t::flag_readable, handle_key(&st.quit_event));
    st.reactor.add(&st.wake_event, base::reactor_t::flag_readable, handle_key(&st.wake_event));
    for (;;) {
        uint32_t timeout = next_timeout();
        if (st.reactor.wait(timeout) == base::wait_error)
            logger_.explode("the scheduler's reactor wait failed");
        iterations_.fetch_add(1, std::memory_order_acq_rel);
        fire_timers();
        bool quit = serve_fd_events();
        run_calls();
        adopt_new();
        run_ready();
        if (quit) {
            quit_all();
            // What the quit pass queued runs too (fibers it starts do not).
            run_calls();
            break;
        }
        {
            base::mutex_guard_t guard(st.fiber_mutex);
            if (!st.new_fibers.empty() || !st.active.empty())
                continue;
        }
        // Calls queued while the last fibers ran come first: dropped, they
        // would never let go what they carry (the deletions other threads
        // hand over among them). Their queuing woke the reactor.
        if (has_calls())
            continue;
        logger_.info("no fiber left");
        break;
    }
    st.reactor.remove(&st.quit_event);
    st.reactor.remove(&st.wake_event);
    int32_t code = quit_code();
    logger_.info("scheduler ends with code %d", code);
    return code;
}

void scheduler_t::register_fiber(fiber_t* fiber) {
    logger_.info("fiber %s spawned (%s)", describe(fiber, true).c_str(),
                 fiber->parent() ? "child" : "root");
    {
        base::mutex_guard_t guard(state_->fiber_mutex);
        state_->new_fibers.emplace_back(fiber);
    }
    wake();
}

void scheduler_t::adopt_new() {
    state_t& st = *state_;
    base::mutex_guard_t guard(st.fiber_mutex);
    for (fiber_ref_t& f : st.new_fibers)
        make_active(std::move(f));
    st.new_fibers.clear();
}

void scheduler_t::make_active(fiber_ref_t fiber) {
    state_t& st = *state_;
    fiber_t* f = fiber.get();
    f->run_order_ = st.next_order++;
    f->ready_queued_ = false;
    st.active.emplace_hint(st.active.end(), f->run_order_, std::move(fiber));
    if (f->state() == state_created || has_mail(f))
        mark_ready(f);
}

void scheduler_t::leave_active(fiber_t* fiber) {
    state_t& st = *state_;
    st.active.erase(fiber->run_order_);
    fiber->run_order_ = 0;  // its queue entry, if any, is stale now
    fiber->ready_queued_ = false;
}

namespace {

// Min-heaps by run order.
struct later_order_t {
    template <typename Entry>
    bool operator()(const Entry& a, const Entry& b) const {
        return a.order > b.order;
    }
};

}  // namespace

void scheduler_t::mark_ready(fiber_t* fiber) {
    if (fiber->run_order_ == 0 || fiber->ready_queued_)
        return;  // not active (new, joining or ended), or queued already
    state_t& st = *state_;
    fiber->ready_queued_ = true;
    auto& heap = fiber->run_order_ > st.cursor ? st.ready_now : st.ready_later;
    heap.push_back({fiber->run_order_, fiber_ref_t(fiber)});
    std::push_heap(heap.begin(), heap.end(), later_order_t());
}

void scheduler_t::run_ready() {
    state_t& st = *state_;
    fiber_t* running = current();
    const uint64_t started = clock_us();
    uint32_t visits = 0;
    std::vector<fiber_ref_t> woken;
    for (;;) {
        bool resumed = false;
        while (!st.ready_now.empty()) {
            std::pop_heap(st.ready_now.begin(), st.ready_now.end(), later_order_t());
            state_t::ready_entry_t entry = std::move(st.ready_now.back());
            st.ready_now.pop_back();
            fiber_t* f = entry.fiber.get();
            if (entry.order != f->run_order_)
                continue;  // left the active list since
            f->ready_queued_ = false;
            st.cursor = entry.order;
            // The fiber that runs this pass (if any) is queued again by
            // whoever resumed it, once it yields.
            if (f == running)
                continue;
            if (++visits > max_visits_unchecked && clock_us() - started > max_pass_us)
                logger_.explode("a run pass took more than %llu us and %u visits",
                                static_cast<unsigned long long>(max_pass_us), visits);
            if (f->state() != state_created && !has_mail(f))
                continue;
            join_slot_.reset();
            resumes_.fetch_add(1, std::memory_order_acq_rel);
            resume(f);
            resumed = true;
            if (join_slot_) {
                fiber_ref_t target = std::move(join_slot_);
                logger_.info("fiber %s joins %s", describe(f, false).c_str(),
                             describe(target.get(), false).c_str());
                st.joins.push_back({target, std::move(entry.fiber)});
                leave_active(f);
                post(target.get(), new quit_msg_t());
                post(f, new quit_done_msg_t());
            } else if (f->state() == state_ended) {
                logger_.info("fiber %s ended", describe(f, true).c_str());
                internal::fiber_access_t::drop_stack(f);
                for (auto j = st.joins.begin(); j != st.joins.end();) {
                    if (j->target.get() == f) {
                        woken.push_back(std::move(j->joiner));
                        j = st.joins.erase(j);
                    } else {
                        ++j;
                    }
                }
                leave_active(f);
            } else if (has_mail(f)) {
                mark_ready(f);  // behind the cursor: the next pass
            }
        }
        // The pass is over: what it went by runs in the next one.
        st.cursor = 0;
        std::swap(st.ready_now, st.ready_later);
        if (!woken.empty()) {
            for (fiber_ref_t& f : woken)
                make_active(std::move(f));
            woken.clear();
            continue;
        }
        if (!resumed)
            return;
    }
}

fiber_ref_t scheduler_t::find_child(fiber_t* fiber) {
    state_t& st = *state_;
    {
        base::mutex_guard_t guard(st.fiber_mutex);
        for (const fiber_ref_t& f : st.new_fibers)
            if (f->parent() == fiber && f->state() != state_ended)
                return f;
    }
    for (const auto& [order, f] : st.active)
        if (f->parent() == fiber && f->state() != state_ended)
            return f;
    return {};
}

void scheduler_t::fiber_ended(fiber_t* fiber) {
    if (!is_own_thread())
        logger_.explode("fiber_ended off the scheduler thread");
    while (fiber_ref_t child = find_child(fiber))
        wait_for_end(*this, child.get());
}

void scheduler_t::quit_all() {
    state_t& st = *state_;
    if (!is_own_thread())
        logger_.explode("quit_all off the scheduler thread");
    logger_.info("quitting every fiber");
    std::vector<fiber_ref_t> roots;
    {
        base::mutex_guard_t guard(st.fiber_mutex);
        for (const fiber_ref_t& f : st.new_fibers)
            if (!f->parent())
                roots.push_back(f);
    }
    for (const auto& [order, f] : st.active)
        if (!f->parent())
            roots.push_back(f);
    for (const fiber_ref_t& f : roots)
        post(f.get(), new quit_msg_t());
    run_ready();
    // A fiber may start another while it ends (a connection its connector,
    // then joins it): the newcomers run too, or their joiners would wait
    // for them for ever. Bounded, should each round start new ones.
    for (int round = 0; round < max_quit_rounds; ++round) {
        {
            base::mutex_guard_t guard(st.fiber_mutex);
            if (st.new_fibers.empty())
                break;
        }
        adopt_new();
        run_ready();
    }
    base::mutex_guard_t guard(st.fiber_mutex);
    if (!st.new_fibers.empty() || !st.active.empty()) {
        logger_.error("%zu fibers did not end on the quit request",
                      st.new_fibers.size() + st.active.size());
        base::string_t text;
        for (const fiber_ref_t& f : st.new_fibers)
            text.append_separated(describe(f.get(), true), ", ");
        logger_.info("new fibers left: %s", text.c_str());
        text.clear();
        for (const auto& [order, f] : st.active)
            text.append_separated(describe(f.get(), true), ", ");
        logger_.info("active fibers left: %s", text.c_str());
    } else {
        logger_.info("every fiber ended");
    }
}

// Timer queue

uint64_t scheduler_t::now_ms() const {
    return (state_->now_us() - state_->start_us) / 1000u + state_->skipped_ms.load();
}

void scheduler_t::skip_ahead(uint64_t milliseconds) {
    state_->skipped_ms.fetch_add(milliseconds);
    wake();
}

uint32_t scheduler_t::next_timer_id() {
    base::mutex_guard_t guard(state_->timer_mutex);
    uint32_t id = state_->next_timer_id++;
    if (id == 0) {
        id = 1;
        state_->next_timer_id = 2;
    }
    return id;
}

uint32_t scheduler_t::add_timer(fiber_t* fiber, uint32_t milliseconds) {
    state_t& st = *state_;
    base::mutex_guard_t guard(st.timer_mutex);
    uint32_t id = next_timer_id();
    while (st.timer_keys.count(id) != 0)
        id = next_timer_id();
    state_t::timer_key_t key{now_ms() + milliseconds, --st.next_rank};
    const bool first = st.timers.empty() || key.first < st.timers.begin()->first.first;
    if (!first && key.first == st.timers.begin()->first.first) {
        // Equal deadlines fire as the queue always ordered them: the first
        // timer keeps its place, later ones go right behind it, newest
        // first. The first one takes the new rank, the new one its old.
        auto head = st.timers.extract(st.timers.begin());
        std::swap(head.key().second, key.second);
        st.timer_keys[head.mapped().id] = head.key();
        st.timers.insert(std::move(head));
    }
    st.timers.emplace(key, state_t::timer_entry_t{id, fiber_ref_t(fiber)});
    st.timer_keys.emplace(id, key);
    if (first && !is_own_thread())
        wake();  // the loop must shorten its wait
    return id;
}

bool scheduler_t::cancel_timer(uint32_t timer_id) {
    state_t& st = *state_;
    fiber_ref_t gone;  // released outside the mutex
    {
        base::mutex_guard_t guard(st.timer_mutex);
        auto found = st.timer_keys.find(timer_id);
        if (found == st.timer_keys.end())
            return false;
        auto at = st.timers.find(found->second);
        const bool was_first = at == st.timers.begin();
        gone = std::move(at->second.fiber);
        st.timers.erase(at);
        st.timer_keys.erase(found);
        if (was_first && !st.timers.empty() && !is_own_thread())
            wake();
    }
    return true;
}

void scheduler_t::fire_timers() {
    state_t& st = *state_;
    base::mutex_guard_t guard(st.timer_mutex);
    const uint64_t now = now_ms();
    while (!st.timers.empty() && st.timers.begin()->first.first <= now) {
        // Out of the queue before the post, which may add timers.
        auto due = st.timers.extract(st.timers.begin());
        st.timer_keys.erase(due.mapped().id);
        post(due.mapped().fiber.get(), new timer_msg_t(due.mapped().id));
    }
}

uint32_t scheduler_t::next_timeout() {
    state_t& st = *state_;
    base::mutex_guard_t guard(st.timer_mutex);
    if (st.timers.empty())
        return 0;
    const uint64_t now = now_ms();
    const uint64_t deadline = st.timers.begin()->first.first;
    if (deadline <= now)
        return 1;
    uint64_t left = deadline - now;
    return left > 0xffffffffu ? 0xffffffffu : uint32_t(left);
}

// Descriptor watches

void scheduler_t::watch_fd(base::reactor_handler_t* handle, uint32_t flags,
                           watch_callback_t callback, const char* name) {
    if (!is_own_thread())
        logger_.explode("watch_fd of '%s' off the scheduler thread", name ? name : "");
    if (!handle)
        return;
    state_t& st = *state_;
    base::mutex_guard_t guard(st.watch_mutex);
    auto [at, added] = st.watches.try_emplace(handle_key(handle));
    at->second = std::move(callback);
    logger_.debug("watching '%s' (flags %u)", name ? name : "", flags);
    if (!added) {
        // One reactor entry per handle: a second entry would report each
        // event twice (or fail the wait), so a repeated watch updates it.
        st.reactor.modify(handle, flags, base::reactor_t::modify_set);
        return;
    }
    st.reactor.add(handle, flags, handle_key(handle));
}

bool scheduler_t::modify_fd(base::reactor_handler_t* handle, uint32_t value, fd_modify_t mode) {
    if (!is_own_thread())
        logger_.explode("modify_fd off the scheduler thread");
    base::mutex_guard_t guard(state_->watch_mutex);
    static_assert(uint32_t(fd_modify_t::keep_only) == base::reactor_t::modify_and &&
                  uint32_t(fd_modify_t::add) == base::reactor_t::modify_or &&
                  uint32_t(fd_modify_t::replace) == base::reactor_t::modify_set);
    return state_->reactor.modify(handle, value, uint32_t(mode));
}

void scheduler_t::unwatch_fd(base::reactor_handler_t* handle) {
    if (!is_own_thread())
        logger_.explode("unwatch_fd off the scheduler thread");
    if (!handle)
        return;
    state_t& st = *state_;
    base::mutex_guard_t guard(st.watch_mutex);
    st.watches.erase(handle_key(handle));
    st.reactor.remove(handle);
}

void scheduler_t::watch_key(base::reactor_handler_t* key, key_callback_t callable) {
    state_t& st = *state_;
    base::mutex_guard_t guard(st.watch_mutex);
    if (st.keyed.emplace(handle_key(key), std::move(callable)).second)
        st.reactor.add(key, base::reactor_t::flag_readable, handle_key(key));
}

void scheduler_t::unwatch_key(base::reactor_handler_t* key) {
    state_t& st = *state_;
    base::mutex_guard_t guard(st.watch_mutex);
    if (st.keyed.erase(handle_key(key)) != 0)
        st.reactor.remove(key);
}

bool scheduler_t::serve_fd_events() {
    state_t& st = *state_;
    st.ready.clear();
    st.ready_keyed.clear();
    bool quit = false;
    {
        base::mutex_guard_t guard(st.watch_mutex);
        if (st.reactor.count() == 0)
            return false;
        for (base::reactor_t::ready_iterator_t it(st.reactor); it.valid(); it.next()) {
            const uint64_t key = it.key();
            if (auto w = st.watches.find(key); w != st.watches.end()) {
                if (w->second)
                    st.ready.push_back({w->second, it.result()});
                continue;
            }
            if (key == handle_key(&st.quit_event)) {
                quit = true;
            } else if (auto k = st.keyed.find(key); k != st.keyed.end()) {
                st.ready_keyed.push_back(
                    {reinterpret_cast<base::reactor_handler_t*>(uintptr_t(key)), k->second});
            }
        }
    }
    for (size_t i = 0; i < st.ready.size(); ++i)
        st.ready[i].callback(st.ready[i].flags);
    for (size_t i = 0; i < st.ready_keyed.size(); ++i)
        st.ready_keyed[i].callback(st.ready_keyed[i].key);
    return quit;
}

// Cross-thread calls

void scheduler_t::invoke(call_t call) {
    if (call) {
        base::mutex_guard_t guard(state_->call_mutex);
        state_->calls.push_back({std::move(call), {}, {}});
    }
    wake();
}

void scheduler_t::post_from_thread(fiber_t* fiber, const msg_ref_t& message) {
    {
        base::mutex_guard_t guard(state_->call_mutex);
        state_->calls.push_back({{}, fiber_ref_t(fiber), message});
    }
    wake();
}

bool scheduler_t::has_calls() const {
    base::mutex_guard_t guard(state_->call_mutex);
    return !state_->calls.empty();
}

void scheduler_t::run_calls() {
    state_t& st = *state_;
    std::unique_lock<base::recursive_mutex_t> lock(st.call_mutex);
    while (!st.calls.empty()) {
        state_t::call_entry_t entry = std::move(st.calls.front());
        st.calls.pop_front();
        lock.unlock();
        if (entry.fiber)
            internal::post_local(entry.fiber.get(), entry.message);
        else
            entry.call();
        lock.lock();
    }
}

}  // namespace fiber
