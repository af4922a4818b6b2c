// fiber/fiber_bound.h: objects that belong to one fiber. Their events are
// messages addressed to them in that fiber's mailbox; destroying the
// object removes those messages so none outlives it.
#pragma once

#include "base/log/log.h"
#include "fiber/msg.h"

namespace fiber {

class fiber_t;
class fiber_bound_t;
class scheduler_t;

// Base of the messages addressed to a fiber-bound object; field 0 is the
// object. Classes derived from it are addressed messages too.
using addressed_msg_t = base_msg_t<fiber_bound_t*>;

class fiber_bound_t {
public:
    // On the scheduler thread inside a fiber (level explode without a
    // current scheduler). With `bind_now`, attaches to the current fiber.
    explicit fiber_bound_t(bool bind_now);
    fiber_bound_t(const fiber_bound_t&) = delete;
    fiber_bound_t& operator=(const fiber_bound_t&) = delete;
    // Drops the messages addressed to this object from the bound fiber's
    // mailbox and the pending ones. Lets no exception out.
    virtual ~fiber_bound_t();

    // Called by the ending fiber: the object becomes unbound.
    virtual void on_fiber_end(fiber_t* fiber);

    // Binds to the current fiber and delivers the pending messages to it
    // first. Level explode outside a fiber or when bound to another fiber.
    void attach();
    // Unbinds; messages addressed to this object move from the fiber's
    // mailbox into the pending queue, in order. On the bound fiber.
    void detach();
    // Bound: posts to the fiber; unbound: keeps the message pending.
    void post(const msg_ref_t& message);
    // Drops the messages addressed to this object from the bound mailbox.
    void purge();
    // Level explode unless the current fiber is the bound one.
    void check_fiber() const;

    scheduler_t* scheduler() const { return scheduler_; }
    fiber_t* fiber() const { return fiber_; }
    const msg_queue_t& pending() const { return pending_; }

protected:
    base::logger_t logger_;

private:
    fiber_t* fiber_ = nullptr;
    scheduler_t* scheduler_ = nullptr;
    msg_queue_t pending_;
};

}  // namespace fiber
