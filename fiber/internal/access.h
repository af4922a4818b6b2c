// fiber/internal/access.h: the fiber layer's own view of fiber_t and
// scheduler_t internals (mailbox, lists, loop steps). Only fiber/*.cpp
// and the fiber tests include it.
#pragma once

#include <atomic>
#include <vector>

#include "fiber/fiber.h"
#include "fiber/internal/context.h"  // stack_t, freed by drop_stack
#include "fiber/scheduler.h"

namespace fiber::internal {

struct fiber_access_t {
    static msg_ref_t& head(fiber_t* f) { return f->mail_head_; }
    static msg_t*& tail(fiber_t* f) { return f->mail_tail_; }
    static std::vector<filter_t*>& filters(fiber_t* f) { return f->filters_; }
    static std::vector<fiber_ref_t>& watchers(fiber_t* f) { return f->watchers_; }
    static std::vector<fiber_bound_t*>& bound(fiber_t* f) { return f->bound_; }
    static void set_throw_on_quit(fiber_t* f) { f->throw_on_quit_ = true; }
    static void clear_parent(fiber_t* f) {
        f->parent_ = nullptr;
        f->parent_ref_.reset();
    }
    // An ended fiber never runs again: its stack goes back at once, even
    // while references keep the object.
    static void drop_stack(fiber_t* f) { f->stack_.reset(); }
    static fiber_ref_t& join_slot(scheduler_t& s) { return s.join_slot_; }
    static std::atomic<bool>& queued(msg_t* m) { return m->queued_; }
    static void register_fiber(scheduler_t& s, fiber_t* f) { s.register_fiber(f); }
    static void fiber_ended(scheduler_t& s, fiber_t* f) { s.fiber_ended(f); }
    static void quit_all(scheduler_t& s) { s.quit_all(); }
    static void mark_ready(scheduler_t& s, fiber_t* f) { s.mark_ready(f); }
    static uint32_t next_timeout(scheduler_t& s) { return s.next_timeout(); }
    static void run_calls(scheduler_t& s) { s.run_calls(); }
    static fiber_t* make(scheduler_t* s, fiber_t* parent, entry_t entry, void (*function)(),
                         const base::string_t& name) {
        return new fiber_t(s, parent, std::move(entry), function, name);
    }
};

// Appends to the mailbox on the scheduler thread and puts the fiber in the
// ready queue (no wake-up needed: the loop's run pass follows).
void post_local(fiber_t* fiber, const msg_ref_t& message);

}  // namespace fiber::internal
