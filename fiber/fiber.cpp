// fiber/fiber.cpp: fibers, switching, joining and the mailbox.
#include "fiber/fiber.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>

#include "fiber/contain.h"
#include "fiber/fiber_bound.h"
#include "fiber/internal/access.h"
#include "fiber/internal/context.h"
#include "fiber/scheduler.h"

namespace fiber {
namespace {

using internal::fiber_access_t;

std::atomic<uint32_t> fiber_id_counter{1};
thread_local fiber_t* current_fiber = nullptr;
// Fibers of this thread that end alone on an exception (contain.h).
thread_local std::set<const fiber_t*> contained_fibers;
base::logger_t fiber_logger("fiber");

}  // namespace

quit_exception_t::quit_exception_t() = default;
quit_exception_t::~quit_exception_t() = default;

fiber_t::fiber_t(scheduler_t* scheduler, fiber_t* parent, entry_t entry, void (*function)(),
                 const base::string_t& name)
    : logger_("fiber"),
      id_(fiber_id_counter.fetch_add(1, std::memory_order_relaxed)),
      name_(name),
      stack_(std::make_unique<internal::stack_t>(stack_size)),
      caller_(std::make_unique<internal::context_t>()),
      own_(std::make_unique<internal::context_t>()),
      entry_(std::move(entry)),
      function_(function),
      scheduler_(scheduler),
      parent_(parent),
      parent_ref_(parent) {
    own_->prepare(*stack_, &fiber_t::body, this);
}

fiber_t::~fiber_t() {
    if (state_ != state_ended)
        logger_.warning("fiber %s destroyed in state %u", describe(this, false).c_str(), state_);
    // Messages that others still hold may be posted again.
    for (msg_t* m = mail_head_.get(); m != nullptr; m = m->next().get())
        internal::fiber_access_t::queued(m).store(false, std::memory_order_release);
    // The chain releases itself front to back.
    mail_tail_ = nullptr;
    mail_head_.reset();
}

void fiber_t::body(void* self) noexcept {
    auto* f = static_cast<fiber_t*>(self);
    f->own_->on_start();
    f->logger_.debug("fiber %s starts", describe(f, true).c_str());
    f->state_ = state_running;
    try {
        if (f->function_)
            f->function_();
        else
            f->entry_();
    } catch (const quit_exception_t& e) {
        if (!f->throw_on_quit_) {
            f->logger_.crash("fiber %s: %s", describe(f, true).c_str(), e.what());
            std::terminate();  // nothing lies beyond a fiber body
        }
        f->logger_.info("fiber %s unwound on a quit request", describe(f, true).c_str());
    } catch (const std::exception& e) {
        if (!contains_exceptions(f)) {
            f->logger_.crash("fiber %s: %s", describe(f, true).c_str(), e.what());
            std::terminate();
        }
        f->logger_.error("fiber %s ends on an exception: %s", describe(f, true).c_str(), e.what());
    }
    contained_fibers.erase(f);
    f->entry_.reset();

    while (!f->watchers_.empty()) {
        fiber_ref_t watcher = std::move(f->watchers_.front());
        f->watchers_.erase(f->watchers_.begin());
        post(watcher.get(), new quit_info_msg_t(f));
    }
    while (!f->bound_.empty()) {
        fiber_bound_t* object = f->bound_.front();
        f->bound_.erase(f->bound_.begin());
        object->on_fiber_end(f);
    }
    f->logger_.debug("fiber %s ends", describe(f, true).c_str());
    internal::fiber_access_t::fiber_ended(*f->scheduler_, f);
    f->state_ = state_ended;
    clear_mailbox(f);
    internal::switch_context(*f->own_, *f->caller_, true);
    __builtin_trap();  // an ended fiber is never resumed
}

// Spawning

base::locked_ref_ptr_t<fiber_t> spawn(scheduler_t& scheduler, entry_t entry,
                                      const base::string_t& name) {
    base::locked_ref_ptr_t<fiber_t> holder(
        fiber_access_t::make(&scheduler, nullptr, std::move(entry), nullptr, name));
    internal::fiber_access_t::register_fiber(scheduler, holder.load().get());
    return holder;
}

base::locked_ref_ptr_t<fiber_t> spawn_fn(scheduler_t& scheduler, void (*entry)(),
                                         const base::string_t& name) {
    base::locked_ref_ptr_t<fiber_t> holder(
        fiber_access_t::make(&scheduler, nullptr, entry_t(), entry, name));
    internal::fiber_access_t::register_fiber(scheduler, holder.load().get());
    return holder;
}

fiber_ref_t spawn_child(scheduler_t& scheduler, entry_t entry, const base::string_t& name) {
    if (!scheduler.is_own_thread() || !current_fiber)
        fiber_logger.explode("spawn_child of '%s' off the scheduler thread or outside a fiber",
                             name.c_str());
    fiber_ref_t child(
        fiber_access_t::make(&scheduler, current_fiber, std::move(entry), nullptr, name));
    internal::fiber_access_t::register_fiber(scheduler, child.get());
    return child;
}

fiber_t* current() { return current_fiber; }

scheduler_t* current_scheduler() { return current_fiber ? current_fiber->scheduler() : nullptr; }

void current_scheduler(scheduler_t*& out) { out = current_scheduler(); }

base::string_t describe(const fiber_t* fiber, bool with_parent) {
    base::string_t own = fiber->name().empty() ? base::string_t::format("%u", fiber->id())
                                               : base::string_t::format("%u '%s'", fiber->id(),
                                                                        fiber->name().c_str());
    if (!with_parent || !fiber->parent())
        return own;
    return base::string_t::format("%s (parent: %s)", own.c_str(),
                                  describe(fiber->parent(), false).c_str());
}

// Switching

void resume(fiber_t* fiber) {
    if (fiber == current_fiber)
        fiber_logger.explode("fiber %s resumes itself", describe(fiber, false).c_str());
    if (fiber->state() == state_ended)
        fiber_logger.explode("fiber %s resumed after its end", describe(fiber, false).c_str());
    base::log_set_thread_number(int32_t(fiber->id()));
    fiber_t* previous = current_fiber;
    current_fiber = fiber;
    internal::switch_context(*fiber->caller_, *fiber->own_, false);
    current_fiber = previous;
    base::log_set_thread_number(0);
}

void yield(fiber_t* fiber, bool force) {
    if (fiber != current_fiber)
        fiber_logger.explode("yield of fiber %s, which is not running",
                             describe(fiber, false).c_str());
    if (fiber->state_ != state_running && !force)
        fiber_logger.explode("yield of fiber %s in state %u", describe(fiber, false).c_str(),
                             fiber->state_);
    uint32_t remembered = fiber->state_;
    fiber->state_ = state_suspended;
    internal::switch_context(*fiber->own_, *fiber->caller_, false);
    fiber->state_ = remembered;
}

void yield_current(bool force) {
    if (!current_fiber)
        fiber_logger.explode("yield outside a fiber");
    yield(current_fiber, force);
}

void throw_on_quit() {
    if (!current_fiber)
        fiber_logger.explode("throw_on_quit outside a fiber");
    fiber_access_t::set_throw_on_quit(current_fiber);
}

void set_throw_on_quit(fiber_t* fiber) { fiber_access_t::set_throw_on_quit(fiber); }

void contain_exceptions() {
    if (!current_fiber)
        fiber_logger.explode("contain_exceptions outside a fiber");
    contained_fibers.insert(current_fiber);
}

bool contains_exceptions(const fiber_t* fiber) { return contained_fibers.count(fiber) != 0; }

void clear_parent(fiber_t* fiber) { fiber_access_t::clear_parent(fiber); }

// Joining

void join(fiber_t* target) {
    scheduler_t& scheduler = *target->scheduler();
    if (scheduler.is_own_thread() && target->state() == state_running)
        return;  // the caller itself
    wait_for_end(scheduler, target);
}

void wait_for_end(scheduler_t& scheduler, fiber_t* target) {
    if (!scheduler.is_own_thread())
        fiber_logger.explode("joining fiber %s off its scheduler thread",
                             describe(target, false).c_str());
    if (target->state() == state_ended)
        return;
    fiber_t* self = current_fiber;
    if (!self)
        fiber_logger.explode("joining fiber %s outside a fiber", describe(target, false).c_str());
    fiber_access_t::join_slot(scheduler) = fiber_ref_t(target);
    for (;;) {
        yield(self, true);
        bool done = false;
        {
            msg_stash_t others(self);
            while (msg_ref_t m = receive_from(self, true)) {
                if (m->is<quit_done_msg_t>()) {
                    done = true;
                    break;
                }
                others.stash(m);
            }
        }
        if (done)
            break;
    }
    fiber_logger.debug("fiber %s joined %s", describe(self, false).c_str(),
                       describe(target, false).c_str());
}

void join_and_reset(base::locked_ref_ptr_t<fiber_t>& holder) {
    if (fiber_ref_t f = holder.load())
        join(f.get());
    holder.reset();
}

void join_and_reset_noexcept(base::locked_ref_ptr_t<fiber_t>& holder) noexcept {
    try {
        join_and_reset(holder);
    } catch (const std::exception& e) {
        fiber_logger.error("join in a destructor: %s", e.what());
        holder.reset();
    }
}

void join_children(fiber_t* fiber) {
    internal::fiber_access_t::fiber_ended(*fiber->scheduler(), fiber);
}

child_guard_t::child_guard_t() : logger_("child guard") {}

child_guard_t::~child_guard_t() noexcept(false) {
    if (!current_fiber)
        logger_.explode("a child guard ends outside a fiber");
    join_children(current_fiber);
}

void bind_object(fiber_t* fiber, fiber_bound_t* object) {
    auto& list = fiber_access_t::bound(fiber);
    if (std::find(list.begin(), list.end(), object) == list.end())
        list.push_back(object);
}

void unbind_object(fiber_t* fiber, fiber_bound_t* object) {
    auto& list = fiber_access_t::bound(fiber);
    auto it = std::find(list.begin(), list.end(), object);
    if (it != list.end())
        list.erase(it);
}

// Mailbox

namespace internal {

void post_local(fiber_t* fiber, const msg_ref_t& message) {
    msg_t* m = message.get();
    m->take_next();
    msg_t*& tail = fiber_access_t::tail(fiber);
    if (fiber_access_t::head(fiber))
        tail->set_next(message);
    else
        fiber_access_t::head(fiber) = message;
    tail = m;
    fiber_access_t::mark_ready(*fiber->scheduler(), fiber);
}

}  // namespace internal

void post(fiber_t* fiber, const msg_ref_t& message) {
    if (fiber_access_t::queued(message.get()).exchange(true, std::memory_order_acq_rel))
        fiber_logger.explode("message %s posted to fiber %s while already in a mailbox",
                             msg_name(message.get()).c_str(), describe(fiber, false).c_str());
    scheduler_t* scheduler = fiber->scheduler();
    if (scheduler->is_own_thread())
        internal::post_local(fiber, message);
    else
        scheduler->post_from_thread(fiber, message);
}

bool has_mail(const fiber_t* fiber) {
    return bool(fiber_access_t::head(const_cast<fiber_t*>(fiber)));
}

msg_ref_t poll(fiber_t* fiber, bool use_filters) {
    msg_ref_t& head = fiber_access_t::head(fiber);
    msg_t*& tail = fiber_access_t::tail(fiber);
    for (;;) {
        if (!head)
            return {};
        msg_ref_t result = std::move(head);
        head = result->take_next();
        if (!head)
            tail = nullptr;
        fiber_access_t::queued(result.get()).store(false, std::memory_order_release);
        if (!use_filters)
            return result;
        auto& filters = fiber_access_t::filters(fiber);
        for (size_t i = 0; i < filters.size() && result; ++i)
            result = filters[i]->filter(result);
        if (!result)
            continue;  // swallowed: take the next one
        if (msg_ref_t chain = result->take_next()) {
            // A filter's extra messages join the mailbox like posted ones.
            msg_t* last = chain.get();
            fiber_access_t::queued(last).store(true, std::memory_order_release);
            while (last->next()) {
                last = last->next().get();
                fiber_access_t::queued(last).store(true, std::memory_order_release);
            }
            if (head)
                last->set_next(head);
            else
                tail = last;
            head = std::move(chain);
        }
        return result;
    }
}

msg_ref_t receive_from(fiber_t* fiber, bool quit_returns_null) {
    for (;;) {
        while (!fiber_access_t::head(fiber))
            yield(fiber, false);
        msg_ref_t m = poll(fiber, true);
        if (!m)
            continue;
        if (m->is<quit_msg_t>()) {
            fiber_logger.debug("fiber %s got a quit request (throw %d, null %d)",
                               describe(fiber, true).c_str(), int(fiber->throws_on_quit()),
                               int(quit_returns_null));
            if (fiber->throws_on_quit())
                throw quit_exception_t();
            if (quit_returns_null)
                return {};
        }
        return m;
    }
}

msg_ref_t receive(bool quit_returns_null) {
    if (!current_fiber)
        fiber_logger.explode("receive outside a fiber");
    return receive_from(current_fiber, quit_returns_null);
}

void drain(fiber_t* fiber) {
    while (poll(fiber, true)) {}
}

void clear_mailbox(fiber_t* fiber) {
    fiber_access_t::tail(fiber) = nullptr;
    msg_ref_t& head = fiber_access_t::head(fiber);
    while (head) {
        fiber_access_t::queued(head.get()).store(false, std::memory_order_release);
        head = head->take_next();
    }
}

void add_filter(fiber_t* fiber, filter_t* filter) {
    fiber_access_t::filters(fiber).push_back(filter);
}

void remove_filter(fiber_t* fiber, filter_t* filter) {
    auto& list = fiber_access_t::filters(fiber);
    auto it = std::find(list.begin(), list.end(), filter);
    if (it != list.end())
        list.erase(it);
}

// Watchers

void monitor(fiber_t* target) {
    fiber_t* self = current_fiber;
    if (!self)
        fiber_logger.explode("monitor outside a fiber");
    if (target->state() == state_ended) {
        post(self, new quit_info_msg_t(target));
        return;
    }
    auto& watchers = fiber_access_t::watchers(target);
    for (const fiber_ref_t& w : watchers)
        if (w.get() == self)
            return;
    watchers.emplace_back(self);
}

void unmonitor(fiber_t* target, bool purge) {
    fiber_t* self = current_fiber;
    if (!self)
        fiber_logger.explode("unmonitor outside a fiber");
    auto& watchers = fiber_access_t::watchers(target);
    for (auto it = watchers.begin(); it != watchers.end(); ++it) {
        if (it->get() == self) {
            watchers.erase(it);
            break;
        }
    }
    if (purge)
        purge_mailbox(self, quit_info_msg_t::type_id(), target);
}

monitor_t::monitor_t(fiber_t* target) : target_(target) { monitor(target); }

monitor_t::~monitor_t() { unmonitor(target_.get(), true); }

}  // namespace fiber
