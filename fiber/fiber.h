// fiber/fiber.h: cooperative fibers. All fibers of a scheduler run on its
// one thread and switch only when they wait for a message, join another
// fiber or end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "fiber/msg.h"

namespace fiber {

class fiber_bound_t;
class scheduler_t;
namespace internal {
class context_t;
class stack_t;
struct fiber_access_t;
}  // namespace internal

// A quit request reached a fiber that asked for the exception form.
class quit_exception_t : public base::exception_t {
public:
    quit_exception_t();  // "An unknown error occurred."
    ~quit_exception_t() override;
};

enum fiber_state_t : uint32_t {
    state_created = 0,
    state_running = 1,
    state_suspended = 2,
    state_ended = 3,
};

using entry_t = base::callback_t<>;
using fiber_ref_t = base::ref_ptr_t<fiber_t>;

class fiber_t : public base::ref_counted_t {
public:
    static constexpr size_t stack_size = 524288;

    fiber_t(const fiber_t&) = delete;
    fiber_t& operator=(const fiber_t&) = delete;
    // A fiber destroyed before it ended logs a warning first.
    ~fiber_t() override;

    uint32_t id() const { return id_; }
    const base::string_t& name() const { return name_; }
    uint32_t state() const { return state_; }
    fiber_t* parent() const { return parent_; }
    scheduler_t* scheduler() const { return scheduler_; }
    bool throws_on_quit() const { return throw_on_quit_; }

private:
    friend struct internal::fiber_access_t;
    friend class scheduler_t;
    friend void resume(fiber_t* fiber);
    friend void yield(fiber_t* fiber, bool force);

    fiber_t(scheduler_t* scheduler, fiber_t* parent, entry_t entry, void (*function)(),
            const base::string_t& name);
    static void body(void* self) noexcept;

    base::logger_t logger_;
    uint32_t id_;
    base::string_t name_;
    std::unique_ptr<internal::stack_t> stack_;
    std::unique_ptr<internal::context_t> caller_;
    std::unique_ptr<internal::context_t> own_;
    entry_t entry_;
    void (*function_)() = nullptr;
    uint32_t state_ = state_created;
    scheduler_t* scheduler_;
    fiber_t* parent_;
    // Keeps the parent object (not its stack) alive for descriptions of an
    // ended child that outlives it.
    fiber_ref_t parent_ref_;
    msg_ref_t mail_head_;
    msg_t* mail_tail_ = nullptr;  // owned through the chain
    std::vector<filter_t*> filters_;
    std::vector<fiber_ref_t> watchers_;
    std::vector<fiber_bound_t*> bound_;
    bool throw_on_quit_ = false;
    // The scheduler's bookkeeping: the fiber's rank in its active list (0
    // while not in it) and whether it waits in the ready queue.
    uint64_t run_order_ = 0;
    bool ready_queued_ = false;
};

// Spawning. The new fiber runs once the scheduler's loop has adopted it.
// Root fibers may be spawned from any thread.
base::locked_ref_ptr_t<fiber_t> spawn(scheduler_t& scheduler, entry_t entry,
                                      const base::string_t& name);
base::locked_ref_ptr_t<fiber_t> spawn_fn(scheduler_t& scheduler, void (*entry)(),
                                         const base::string_t& name);
// A child of the current fiber; on the scheduler thread inside a fiber
// only (level explode otherwise).
fiber_ref_t spawn_child(scheduler_t& scheduler, entry_t entry, const base::string_t& name);

// The fiber running on this thread, or null on a thread's own context.
fiber_t* current();
scheduler_t* current_scheduler();
void current_scheduler(scheduler_t*& out);

inline uint32_t id(const fiber_t* f) { return f->id(); }
inline uint32_t state(const fiber_t* f) { return f->state(); }
inline const base::string_t& name(const fiber_t* f) { return f->name(); }
inline fiber_t* parent(const fiber_t* f) { return f->parent(); }
inline scheduler_t* scheduler_of(const fiber_t* f) { return f->scheduler(); }

// "7", "7 'dns'", and with `with_parent` "9 (parent: 7 'dns')".
base::string_t describe(const fiber_t* fiber, bool with_parent);

// Switching (scheduler thread). resume runs `fiber` until it yields or
// ends; yield hands control back to whoever resumed it.
void resume(fiber_t* fiber);
void yield(fiber_t* fiber, bool force);
void yield_current(bool force);

// From now on a quit request throws fiber::quit_exception_t in the fiber.
void throw_on_quit();
void set_throw_on_quit(fiber_t* fiber);
void clear_parent(fiber_t* fiber);

// Asks `target` to quit and waits inside the current fiber until it ended.
// Returns at once for an ended fiber or for the calling fiber itself.
void join(fiber_t* target);
void wait_for_end(scheduler_t& scheduler, fiber_t* target);
// Joins what the holder holds, then empties it.
void join_and_reset(base::locked_ref_ptr_t<fiber_t>& holder);
// The same for destructors: an exception is logged, never let out.
void join_and_reset_noexcept(base::locked_ref_ptr_t<fiber_t>& holder) noexcept;
// Joins every child of `fiber`, one after the other.
void join_children(fiber_t* fiber);

// Joins every child of the current fiber when the scope ends; outside a
// fiber, level explode.
class child_guard_t {
public:
    child_guard_t();
    child_guard_t(const child_guard_t&) = delete;
    child_guard_t& operator=(const child_guard_t&) = delete;
    // A joined child's quit exception (throw-on-quit callers) passes through.
    ~child_guard_t() noexcept(false);

private:
    base::logger_t logger_;
};

// The bound-object list of a fiber (see fiber/fiber_bound.h).
void bind_object(fiber_t* fiber, fiber_bound_t* object);
void unbind_object(fiber_t* fiber, fiber_bound_t* object);

}  // namespace fiber
