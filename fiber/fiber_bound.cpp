// fiber/fiber_bound.cpp: objects owned by one fiber.
#include "fiber/fiber_bound.h"

#include <exception>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"

namespace fiber {

fiber_bound_t::fiber_bound_t(bool bind_now)
    : logger_("fiber bound"), scheduler_(current_scheduler()) {
    if (!scheduler_)
        logger_.explode("a fiber-bound object is made outside a fiber");
    if (bind_now)
        attach();
}

fiber_bound_t::~fiber_bound_t() {
    try {
        if (fiber_) {
            unbind_object(fiber_, this);
            purge_mailbox(fiber_, addressed_msg_t::type_id(), this);
            fiber_ = nullptr;
        }
        pending_.destroy();
    } catch (const std::exception& e) {
        logger_.explode("destroying a fiber-bound object: %s", e.what());
    }
}

void fiber_bound_t::on_fiber_end(fiber_t* fiber) {
    if (fiber == fiber_)
        fiber_ = nullptr;
}

void fiber_bound_t::attach() {
    fiber_t* self = current();
    if (!self)
        logger_.explode("attach outside a fiber");
    if (fiber_ && fiber_ != self)
        logger_.explode("attach to fiber %u while bound to fiber %u", self->id(), fiber_->id());
    fiber_ = self;
    pending_.drain_to(fiber_);
    bind_object(fiber_, this);
}

void fiber_bound_t::detach() {
    if (!fiber_)
        return;
    unbind_object(fiber_, this);
    purge_mailbox(fiber_, addressed_msg_t::type_id(), this, &pending_);
    fiber_ = nullptr;
}

void fiber_bound_t::post(const msg_ref_t& message) {
    if (fiber_)
        fiber::post(fiber_, message);
    else
        pending_.push(message);
}

void fiber_bound_t::purge() {
    if (fiber_)
        purge_mailbox(fiber_, addressed_msg_t::type_id(), this);
}

void fiber_bound_t::check_fiber() const {
    if (current() != fiber_)
        logger_.explode("a fiber-bound object of fiber %u used on another fiber",
                        fiber_ ? fiber_->id() : 0u);
}

}  // namespace fiber
