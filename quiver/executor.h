// quiver/executor.h: the executors that drive a runtime without blocking
// its thread or scheduler: the epoll reactor for a plain thread and the
// fiber reactor inside a fiber. Both watch reactor sources, hand each
// fired source to its subscribers, run timers in deadline order and can
// be woken from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/log/log.h"
#include "base/threads/reactor.h"
#include "base/time/clock.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "quiver/events.h"
#include "quiver/object.h"

namespace fiber {
class scheduler_t;
}

namespace quiver {

// run_once results.
enum run_result_t : uint32_t {
    run_dispatched = 0,  // a source was handed to its subscribers
    run_timed_out = 1,   // the wait ended; due timers ran
    run_woken = 2,       // the executor's own wake-up (or a quit) fired
    run_message = 3,     // fiber reactor: a foreign message waits
};

class i_executor_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_executor;
    // Watches the source's descriptor (once per descriptor); negative
    // descriptors are ignored.
    virtual void add_source(const iface_ptr_t<i_reactor_source_t>& source) = 0;
    virtual void remove_source(const iface_ptr_t<i_reactor_source_t>& source) = 0;
    // Null arguments are ignored; a subscriber is in a source's set once.
    virtual void subscribe(const iface_ptr_t<i_reactor_source_t>& source,
                           const iface_ptr_t<i_event_handler_t>& handler) = 0;
    virtual void unsubscribe(const iface_ptr_t<i_reactor_source_t>& source,
                             const iface_ptr_t<i_event_handler_t>& handler) = 0;
    // e_invalidarg for a null handler. Ids start at 1.
    virtual uint64_t add_timer(uint32_t interval_ms,
                               const iface_ptr_t<i_timer_handler_t>& handler) = 0;
    virtual void remove_timer(uint64_t id) = 0;
    virtual void clear_timers() = 0;
    // Waits at most `timeout_ms` (0: no limit, bounded only by the timers).
    virtual uint32_t run_once(uint32_t timeout_ms) = 0;
    virtual iface_ptr_t<i_reactor_source_t> current_source() = 0;
    virtual void close() = 0;
    // Runs passes until wakeup is called (from any thread or a handler).
    virtual void wait_for_wakeup() = 0;
    // Any thread.
    virtual void wakeup() = 0;
};

// Lets base's reactors (the fiber scheduler's) watch a reactor source:
// their reset consumes the source's signal.
class waitable_adapter_t final : public base::reactor_handler_t {
public:
    explicit waitable_adapter_t(const iface_ptr_t<i_reactor_source_t>& source);
    ~waitable_adapter_t() override;
    bool is_valid() const override;
    int fd() const override;
    void reset(uint32_t index) override;
    const iface_ptr_t<i_reactor_source_t>& source() const { return source_; }

private:
    iface_ptr_t<i_reactor_source_t> source_;
    int fd_;
};

// The timer list and subscriptions both executors share. Not locked:
// used on the executor's thread only.
class executor_core_t {
public:
    explicit executor_core_t(const base::clock_source_t* clock);
    ~executor_core_t();

    uint64_t add_timer(uint32_t interval_ms, const iface_ptr_t<i_timer_handler_t>& handler);
    void remove_timer(uint64_t id);
    void clear_timers();
    // 0 without timers; else milliseconds to the first due time, at least 1.
    uint32_t next_timer_delay() const;
    // Whether the first timer is due now.
    bool timer_due() const;
    // Fires each due timer at most once; rescheduled ones go back in
    // firing order. A throwing handler's timer is dropped, the others are
    // put back, and the exception passes on.
    void run_due_timers();
    void subscribe(const iface_ptr_t<i_reactor_source_t>& source,
                   const iface_ptr_t<i_event_handler_t>& handler);
    void unsubscribe(const iface_ptr_t<i_reactor_source_t>& source,
                     const iface_ptr_t<i_event_handler_t>& handler);
    // Makes `source` current and calls each subscriber (ascending pointer
    // order) over a copy of the set, so they may change subscriptions.
    void dispatch(const iface_ptr_t<i_reactor_source_t>& source);
    iface_ptr_t<i_reactor_source_t> current_source() const { return current_.load(); }
    void clear_current() { current_.clear_unshared(); }
    void clear();
    uint64_t now_ms() const;
    size_t timer_count() const { return timers_.size(); }
    size_t subscription_count() const { return subscriptions_.size(); }

private:
    struct timer_node_t {
        uint32_t interval;
        uint64_t due;
        uint64_t id;
        iface_ptr_t<i_timer_handler_t> handler;
    };
    struct subscription_t {
        iface_ptr_t<i_reactor_source_t> source;
        std::map<i_event_handler_t*, iface_ptr_t<i_event_handler_t>> handlers;
    };
    void insert(timer_node_t node);

    base::stopwatch_t clock_;
    uint64_t next_timer_id_ = 1;
    std::list<timer_node_t> timers_;
    std::map<i_reactor_source_t*, subscription_t> subscriptions_;
    iface_ptr_t<i_reactor_source_t> current_;
};

// What both executors do alike: timers, subscriptions, the current source.
class executor_base_t : public object_t<i_executor_t> {
public:
    explicit executor_base_t(const base::clock_source_t* clock) : core_(clock) {}
    void subscribe(const iface_ptr_t<i_reactor_source_t>& source,
                   const iface_ptr_t<i_event_handler_t>& handler) override;
    void unsubscribe(const iface_ptr_t<i_reactor_source_t>& source,
                     const iface_ptr_t<i_event_handler_t>& handler) override;
    uint64_t add_timer(uint32_t interval_ms,
                       const iface_ptr_t<i_timer_handler_t>& handler) override;
    void remove_timer(uint64_t id) override;
    void clear_timers() override;
    iface_ptr_t<i_reactor_source_t> current_source() override;

    uint32_t next_timer_delay() const { return core_.next_timer_delay(); }
    void run_due_timers() { core_.run_due_timers(); }
    const executor_core_t& core() const { return core_; }

protected:
    executor_core_t core_;
};

// The epoll executor of a plain thread. Everything but wakeup runs on the
// thread that calls run_once.
class reactor_t final : public executor_base_t {
public:
    // `clock` (borrowed, may be null) drives the timers; tests inject one.
    explicit reactor_t(const base::clock_source_t* clock = nullptr);
    ~reactor_t() override;

    i_base_t* query_interface(const iid_t& id) override;
    void add_source(const iface_ptr_t<i_reactor_source_t>& source) override;
    void remove_source(const iface_ptr_t<i_reactor_source_t>& source) override;
    uint32_t run_once(uint32_t timeout_ms) override;
    void close() override;
    void wait_for_wakeup() override;
    void wakeup() override;

    size_t source_count() const { return sources_.size(); }
    // The wake-up event (tests look at its pending count).
    pipe_event_t& wake_event() const { return *wake_.peek(); }

private:
    struct source_entry_t {
        iface_ptr_t<i_reactor_source_t> source;
        edge_source_t* edge = nullptr;  // the source, when watched edge-triggered
    };

    base::logger_t logger_;
    iface_ptr_t<pipe_event_t> wake_;
    std::map<int, source_entry_t> sources_;
    std::atomic<bool> asleep_{true};
    int epoll_fd_ = -1;
};
iface_ptr_t<i_executor_t> new_reactor();

// The executor of a fiber: descriptors are watched by the fiber
// scheduler, waits are receives bounded by a scheduler timer, and the
// other fibers keep running meanwhile. Bound to the fiber that makes it;
// only wakeup may be called elsewhere.
class fiber_reactor_t final : public executor_base_t {
public:
    // Inside a fiber only: e_fail (with a debug line) elsewhere.
    explicit fiber_reactor_t(const base::clock_source_t* clock = nullptr);
    ~fiber_reactor_t() override;

    i_base_t* query_interface(const iid_t& id) override;
    void add_source(const iface_ptr_t<i_reactor_source_t>& source) override;
    void remove_source(const iface_ptr_t<i_reactor_source_t>& source) override;
    // 0 dispatched, 1 timed out, 2 woken or asked to quit (the fiber
    // library's own quit is kept for take_message), 3 a foreign message
    // waits in take_message.
    uint32_t run_once(uint32_t timeout_ms) override;
    void close() override;
    // Ends on wakeup, and also when a foreign message arrives (it waits in
    // take_message) so that nothing addressed to the fiber is lost.
    void wait_for_wakeup() override;
    void wakeup() override;
    // The kept message with its reference, once; empty afterwards.
    fiber::msg_ref_t take_message();
    // For a fiber whose own loop receives its mail: a wake-up signal of a
    // watched source is dispatched here (what run_once would do with it);
    // false for any other message.
    bool dispatch(const fiber::msg_ref_t& message);

    fiber::fiber_t* owner() const { return fiber_.get(); }

private:
    void on_ready(int fd);

    base::logger_t logger_;
    fiber::scheduler_t* scheduler_;
    fiber::fiber_ref_t fiber_;
    std::map<int, std::unique_ptr<waitable_adapter_t>> adapters_;
    std::set<uint32_t> armed_;  // scheduler timers this reactor may still hear of
    std::atomic<bool> wake_posted_{false};
    base::spinlock_t pending_lock_;
    fiber::msg_ref_t pending_;
};

}  // namespace quiver
