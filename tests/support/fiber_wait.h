// tests/support/fiber_wait.h: waiting inside a fiber for what a test waits
// for. The calling fiber lets the scheduler's loop run pass after pass
// (other fibers, calls, descriptor events, due timers) until a condition
// holds or nothing is left to do. Messages that arrive for the calling
// fiber meanwhile stay in its mailbox, in order. None of this reads the
// scheduler's clock, so it works as well while a manual clock stands still.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/time/clock.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "tests/support/wait.h"

namespace test {

namespace internal {

// Marks the end of one pass of the loop for the fiber that asked for it.
class pass_msg_t : public fiber::msg_impl_t<pass_msg_t, fiber::base_msg_t<uint64_t>> {
public:
    static constexpr const char* class_name = "pass_msg_t";
    using msg_impl_t::msg_impl_t;
};

}  // namespace internal

// In a fiber: lets the loop run once more (everything ready runs before
// this returns). False when a quit request arrived meanwhile; it stays in
// the mailbox for the caller, like every other message.
inline bool run_one_pass() {
    static std::atomic<uint64_t> next_token{0};
    const uint64_t token = ++next_token;
    fiber::fiber_ref_t self(fiber::current());
    fiber::current_scheduler()->invoke(
        [self, token] { fiber::post(self.get(), new internal::pass_msg_t(token)); });
    fiber::msg_stash_t others;
    bool quit = false;
    while (fiber::msg_ref_t m = fiber::receive(false)) {
        if (m->is<internal::pass_msg_t>() && fiber::msg_field0<uint64_t>(*m) == token)
            break;
        quit = quit || m->is<fiber::quit_msg_t>();
        others.stash(m);
    }
    return !quit;
}

// In a fiber: runs the loop until `done` holds. False when `ceiling_ms`
// (real time) passed first or a quit request came. Something outside the
// loop (another thread, a child process) may be what is awaited, so after
// the first passes each pass also gives the processor away for a moment.
[[nodiscard]] inline bool fiber_wait_until(const std::function<bool()>& done,
                                           uint32_t ceiling_ms = wait_ceiling_ms) {
    const uint64_t deadline = base::monotonic_ms() + ceiling_ms;
    for (uint32_t passes = 0; !done(); ++passes) {
        if (base::monotonic_ms() >= deadline)
            return done();
        if (!run_one_pass())
            return false;
        if (passes >= 16) {
            const timespec moment{0, 500000};
            nanosleep(&moment, nullptr);
        }
    }
    return true;
}

// In a fiber: runs the loop until two passes in a row resume no other
// fiber: every message sent, call queued and descriptor event ready has
// been served. Timers not yet due stay. False on the ceiling or a quit.
[[nodiscard]] inline bool run_until_idle(uint32_t ceiling_ms = wait_ceiling_ms) {
    fiber::scheduler_t& s = *fiber::current_scheduler();
    const uint64_t deadline = base::monotonic_ms() + ceiling_ms;
    for (int quiet = 0; quiet < 2;) {
        if (base::monotonic_ms() >= deadline)
            return false;
        const uint64_t before = s.resumes();
        if (!run_one_pass())
            return false;
        quiet = s.resumes() - before <= 1 ? quiet + 1 : 0;  // 1: this fiber's own
    }
    return true;
}

// In a fiber: runs the loop for `ms` of real time. Only where the quiet
// period is itself what is tested (nothing may happen meanwhile); a test
// waiting for something uses fiber_wait_until or run_until_idle.
inline void fiber_pause_ms(uint32_t ms) {
    (void)fiber_wait_until([] { return false; }, ms);
}

// In a fiber, fiber_wait_until (the loop keeps serving its other fibers);
// on a plain thread, wait_until.
[[nodiscard]] inline bool wait_here(const std::function<bool()>& done,
                                    uint32_t ceiling_ms = wait_ceiling_ms) {
    return fiber::current() ? fiber_wait_until(done, ceiling_ms) : wait_until(done, ceiling_ms);
}

// From another thread, or a fiber of another scheduler: waits until the
// loop of `s` has served what was queued before the call (timers due now
// included) and then run its fibers: two of its iterations, one after the
// other. False on the ceiling.
[[nodiscard]] inline bool wait_for_loop_passes(fiber::scheduler_t& s,
                                               uint32_t ceiling_ms = wait_ceiling_ms) {
    const bool in_fiber = fiber::current() != nullptr;
    const uint64_t deadline = base::monotonic_ms() + ceiling_ms;
    for (int pass = 0; pass < 2; ++pass) {
        // Shared: after a time-out the call may still run.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        s.invoke([ran] { ran->store(true); });
        const uint64_t now = base::monotonic_ms();
        const uint32_t left = now < deadline ? uint32_t(deadline - now) : 0;
        auto done = [&] { return ran->load(); };
        if (!(in_fiber ? fiber_wait_until(done, left) : wait_until(done, left)))
            return false;
    }
    return true;
}

}  // namespace test
