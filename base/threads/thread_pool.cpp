#include "base/threads/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/errors/exception.h"
#include "base/threads/job_thread.h"
#include "base/threads/lock.h"
#include "base/threads/reactor.h"
#include "base/threads/startable.h"
#include "base/threads/thread.h"

namespace base {

namespace {

std::atomic<worker_state_table_t*> process_table{nullptr};

// The worker dispatching a handler or jobs on this thread (worker_t::current)
// and the worker whose loop runs on this thread at all (for the sync check).
thread_local worker_t* tls_current_worker = nullptr;
thread_local worker_t* tls_loop_worker = nullptr;

}  // namespace

worker_state_table_t* published_worker_state_table() {
    return process_table.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// worker_state_table_t

worker_state_table_t::worker_state_table_t(uint32_t count)
    : logger_("worker_states"), count_(count), states_(count, state_idle) {}

worker_state_table_t::~worker_state_table_t() = default;

void worker_state_table_t::set_busy(uint32_t index) {
    if (index >= count_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    states_[index] = state_busy;
}

void worker_state_table_t::set_idle(uint32_t index) {
    if (index >= count_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    states_[index] = state_idle;
}

void worker_state_table_t::set_blocked(uint32_t index, bool flag) {
    if (index >= count_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    states_[index] = flag ? state_blocked : state_busy;
}

bool worker_state_table_t::is_blocked(uint32_t index) const {
    if (index >= count_)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return states_[index] == state_blocked;
}

int32_t worker_state_table_t::state(uint32_t index) const {
    if (index >= count_)
        return state_idle;
    std::lock_guard<std::mutex> lock(mutex_);
    return states_[index];
}

void worker_state_table_t::set_rand_source(const rand_source_t& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    rand_ = source;
}

uint32_t worker_state_table_t::draw() {
    int r = rand_.is_set() ? rand_() : std::rand();
    // rand() is never negative; a test source might be.
    return static_cast<uint32_t>(r < 0 ? -static_cast<int64_t>(r) : r) % count_;
}

uint32_t worker_state_table_t::pick() {
    if (count_ == 0)
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    bool all_blocked = true;
    for (uint32_t i = 0; i < count_; ++i) {
        if (states_[i] == state_idle)
            return i;
        if (states_[i] != state_blocked)
            all_blocked = false;
    }
    if (all_blocked) {
        logger_.warning("all %u workers are blocked", count_);
        return draw();
    }
    // Prefer a worker that waits inside a handler: it is busy, but not
    // using a processor.
    uint32_t at = 0;
    for (uint32_t n = 0; n < 2 * count_; ++n) {
        at = draw();
        if (states_[at] == state_blocked)
            break;
    }
    return at;
}

// ---------------------------------------------------------------------------
// worker_t

namespace {

struct pending_op_t {
    bool attach;
    reactor_handler_t* handle;  // captured while the handler was alive
    pooled_handler_t* handler;  // compared only, never followed after a detach
};

struct registry_entry_t {
    reactor_handler_t* handle;
    std::vector<pooled_handler_t*> handlers;
};

}  // namespace

struct worker_t::state_t {
    explicit state_t(uint32_t index) : reactor(index) {}
    // Touched only on the worker's own thread (changes arrive through
    // invoke), so the loop reads them without a lock.
    std::vector<registry_entry_t> registry;
    std::vector<pending_op_t> pending;
    reactor_t reactor;
};

worker_t::worker_t(thread_pool_t& pool, int32_t index, int kind)
    : index_(index),
      logger_("worker"),
      pool_(&pool),
      table_(&pool.state_table()),
      state_(std::make_unique<state_t>(static_cast<uint32_t>(index))),
      thread_(std::make_unique<job_thread_t>(closure_t(this, &worker_t::loop))) {
    char name[16];
    std::snprintf(name, sizeof name, "wrk%i", index);
    thread_->start(name);
    if (kind == kind_dedicated)
        thread_->set_priority(thread_t::priority_realtime);
}

worker_t::~worker_t() {
    thread_->stop();
    thread_.reset();
}

void worker_t::attach_handler(pooled_handler_t* handler) {
    thread_->invoke([this, handler] {
        state_->pending.push_back(pending_op_t{true, &handler->handle(), handler});
    });
}

void worker_t::detach_handler(pooled_handler_t* handler) {
    thread_->invoke([this, handler] {
        state_->pending.push_back(pending_op_t{false, &handler->handle(), handler});
    });
}

uint32_t worker_t::handler_count() {
    uint32_t n = 0;
    thread_->invoke([this, &n] {
        // Apply a copy of the pending changes to count what the next pass
        // will watch.
        std::vector<registry_entry_t> reg = state_->registry;
        for (const pending_op_t& op : state_->pending) {
            auto it = std::find_if(reg.begin(), reg.end(), [&](const registry_entry_t& e) {
                return e.handle == op.handle;
            });
            if (op.attach) {
                if (it == reg.end())
                    it = reg.insert(reg.end(), registry_entry_t{op.handle, {}});
                it->handlers.push_back(op.handler);
            } else if (it != reg.end()) {
                auto h = std::find(it->handlers.begin(), it->handlers.end(), op.handler);
                if (h != it->handlers.end())
                    it->handlers.erase(h);
            }
        }
        for (const registry_entry_t& e : reg)
            n += static_cast<uint32_t>(e.handlers.size());
    });
    return n;
}

worker_t* worker_t::current() { return tls_current_worker; }

void worker_t::set_blocked(bool flag) { table_->set_blocked(static_cast<uint32_t>(index_), flag); }

bool worker_t::is_blocked() const { return table_->is_blocked(static_cast<uint32_t>(index_)); }

worker_t::blocking_scope_t::blocking_scope_t() : worker_(tls_current_worker) {
    if (worker_ != nullptr)
        worker_->set_blocked(true);
}

worker_t::blocking_scope_t::~blocking_scope_t() {
    if (worker_ != nullptr)
        worker_->set_blocked(false);
}

void worker_t::loop() {
    tls_loop_worker = this;
    state_t& s = *state_;
    const uint32_t my_index = static_cast<uint32_t>(index_);
    for (;;) {
        // 1. Apply the changes queued since the last pass, in order.
        for (const pending_op_t& op : s.pending) {
            auto it =
                std::find_if(s.registry.begin(), s.registry.end(),
                             [&](const registry_entry_t& e) { return e.handle == op.handle; });
            if (op.attach) {
                if (it == s.registry.end())
                    it = s.registry.insert(s.registry.end(), registry_entry_t{op.handle, {}});
                it->handlers.push_back(op.handler);
            } else if (it != s.registry.end()) {
                auto h = std::find(it->handlers.begin(), it->handlers.end(), op.handler);
                if (h != it->handlers.end())
                    it->handlers.erase(h);
            }
        }
        s.pending.clear();
        s.registry.erase(
            std::remove_if(s.registry.begin(), s.registry.end(),
                           [](const registry_entry_t& e) { return e.handlers.empty(); }),
            s.registry.end());

        // 2-4. Rebuild the watch list and wait.
        constexpr uint32_t flags = reactor_t::flag_readable | reactor_t::flag_error;
        s.reactor.clear();
        s.reactor.add(&thread_->wake_pipe(), flags, 0);
        for (size_t i = 0; i < s.registry.size(); ++i)
            s.reactor.add(s.registry[i].handle, flags, i + 1);
        wait_result_t r = s.reactor.wait(0);
        if (r == wait_error)
            logger_.explode("wrk%d: reactor wait failed", index_);
        if (r != wait_ready)
            continue;

        // 5. Dispatch the ready entries in order.
        bool end = false;
        for (reactor_t::ready_iterator_t it(s.reactor); it.valid() && !end; it.next()) {
            if ((it.result() & reactor_t::flag_error) != 0)
                logger_.explode("wrk%d: error or hang-up on watched entry %llu", index_,
                                static_cast<unsigned long long>(it.key()));
            tls_current_worker = this;
            table_->set_busy(my_index);
            if (it.key() == 0) {
                if (!thread_->run_jobs())
                    end = true;
            } else {
                registry_entry_t& entry = s.registry[it.key() - 1];
                for (pooled_handler_t* h : entry.handlers) {
                    bool leaving = std::any_of(
                        s.pending.begin(), s.pending.end(),
                        [h](const pending_op_t& op) { return !op.attach && op.handler == h; });
                    if (leaving)
                        continue;
                    uint32_t code = 1;
                    h->callable()(&code);
                    if (h->is_one_worker())
                        s.pending.push_back(pending_op_t{false, entry.handle, h});
                }
            }
            tls_current_worker = nullptr;
            table_->set_idle(my_index);
        }
        if (end)
            break;
    }
    tls_loop_worker = nullptr;
}

// ---------------------------------------------------------------------------
// thread_pool_t

struct thread_pool_t::broadcast_t {
    std::mutex mutex;
    uint32_t outstanding = 0;
    std::vector<closure_t> completions;
};

uint32_t thread_pool_t::default_worker_count(bool full_role) {
    if (!full_role)
        return 1;
    return std::min<uint32_t>(2 * get_nprocs(), 16);
}

thread_pool_t::thread_pool_t(uint32_t worker_count)
    : logger_("thread_pool"),
      worker_count_(worker_count),
      ctrl_(std::make_unique<job_thread_t>()),
      ctrl_executor_(std::make_unique<job_thread_executor_t>(*ctrl_)),
      broadcast_(std::make_unique<broadcast_t>()),
      table_(std::make_unique<worker_state_table_t>(worker_count)) {
    process_table.store(table_.get(), std::memory_order_release);
    set_pipe_picker(table_.get());
    logger_.info("thread pool with %u workers", worker_count_);
}

thread_pool_t::~thread_pool_t() {
    if (state_ == state_started) {
        logger_.error("thread pool destroyed while started: stopping it");
        stop();
    }
    if (get_pipe_picker() == table_.get())
        set_pipe_picker(nullptr);
    worker_state_table_t* mine = table_.get();
    process_table.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
}

void thread_pool_t::start() {
    if (state_ == state_started)
        return;
    state_ = state_started;
    ctrl_->start("ctrl");
    workers_.reserve(worker_count_);
    for (uint32_t i = 0; i < worker_count_; ++i)
        workers_.push_back(
            std::make_unique<worker_t>(*this, static_cast<int32_t>(i), worker_t::kind_normal));
    dedicated_ = std::make_unique<worker_t>(*this, static_cast<int32_t>(worker_count_),
                                            worker_t::kind_dedicated);
}

void thread_pool_t::stop() {
    if (state_ != state_started)
        return;
    ctrl_->stop();
    dedicated_.reset();
    for (auto& w : workers_)
        w.reset();
    workers_.clear();
    state_ = state_stopped;
}

int32_t thread_pool_t::state() const { return state_; }

bool thread_pool_t::is_ctrl_thread() const { return ctrl_->is_current(); }

void thread_pool_t::run_on_ctrl(const closure_t& job) {
    if (is_ctrl_thread())
        job();
    else if (!ctrl_->post(job, nullptr))
        logger_.warning("the control thread does not run: a job is dropped");
}

void thread_pool_t::sync() {
    if (tls_loop_worker != nullptr && &tls_loop_worker->pool() == this)
        logger_.explode("sync called on worker wrk%d", tls_loop_worker->index());
    if (is_ctrl_thread())
        return;  // every earlier job has already run
    semaphore_t done(0);
    if (!ctrl_->post([&done] { done.post(); }, nullptr))
        return;
    done.wait();
}

executor_t& thread_pool_t::ctrl_executor() { return *ctrl_executor_; }

void thread_pool_t::attach(pooled_handler_t* handler) {
    if (!is_ctrl_thread())
        logger_.explode("attach called off the control thread");
    // The dedicated worker's index N lies past a handle resized to N
    // channels, and the table never picks it: its handles keep their single
    // channel, which every reactor index maps to.
    if (!handler->is_dedicated_worker() || handler->is_one_worker())
        handler->handle().resize(worker_count_);
    if (handler->is_one_worker()) {
        uint32_t i = table_->pick();
        if (i >= workers_.size())
            throw invalid_argument_exception_t("index", i);
        // Only worker i watches the handle: a signal the picker sent to
        // another worker's channel (one busy a moment ago, or chosen while
        // the handler was stopped) would never be read.
        handler->handle().steer(static_cast<int32_t>(i));
        workers_[i]->attach_handler(handler);
    } else if (handler->is_dedicated_worker()) {
        if (dedicated_)
            dedicated_->attach_handler(handler);
    } else {
        for (auto& w : workers_)
            w->attach_handler(handler);
    }
}

void thread_pool_t::detach(pooled_handler_t* handler) {
    if (!is_ctrl_thread())
        logger_.explode("detach called off the control thread");
    // A one-worker handler sits on a normal worker even with the dedicated
    // flag (attach checks one-worker first): detach it there too, or a
    // stopped handler would still be called.
    if (handler->is_dedicated_worker() && dedicated_)
        dedicated_->detach_handler(handler);
    if (!handler->is_dedicated_worker() || handler->is_one_worker()) {
        for (auto& w : workers_)
            w->detach_handler(handler);
    }
    // A pending signal stays where it is; the next attach moves it.
    if (handler->is_one_worker())
        handler->handle().steer(-1);
}

void thread_pool_t::broadcast(const closure_t& job, const closure_t& completion) {
    broadcast_t* b = broadcast_.get();
    uint32_t n = static_cast<uint32_t>(workers_.size());
    if (completion.is_set()) {
        std::lock_guard<std::mutex> lock(b->mutex);
        b->outstanding += n;
        b->completions.push_back(completion);
    }
    bool counted = completion.is_set();
    auto finish_one = [b] {
        std::vector<closure_t> run;
        {
            std::lock_guard<std::mutex> lock(b->mutex);
            if (b->outstanding == 0 || --b->outstanding != 0)
                return;
            run.swap(b->completions);
        }
        for (closure_t& c : run)
            c();
    };
    for (auto& w : workers_) {
        closure_t one = [job, counted, finish_one] {
            job();
            if (counted)
                finish_one();
        };
        // A worker that no longer takes jobs still counts as done.
        if (!w->thread().post(one, nullptr) && counted)
            finish_one();
    }
}

worker_t* thread_pool_t::worker(uint32_t index) const {
    return index < workers_.size() ? workers_[index].get() : nullptr;
}

worker_t* thread_pool_t::dedicated_worker() const { return dedicated_.get(); }

}  // namespace base
