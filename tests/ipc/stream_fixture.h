// tests/ipc/stream_fixture.h: running a test body in a fiber and waiting
// for its messages with a time limit.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"

namespace ipc::test {

// Runs `body` as the only root fiber of a fresh scheduler on this thread,
// its timers on `clock` (null: the system's).
inline void run_in_fiber(const std::function<void(fiber::scheduler_t&)>& body,
                         const base::clock_source_t* clock = nullptr) {
    fiber::scheduler_t scheduler(clock);
    fiber::spawn(
        scheduler, [&] { body(scheduler); }, "test");
    scheduler.run();
}

// The next message of the current fiber, or none after `timeout_ms`.
inline fiber::msg_ref_t next_msg(uint32_t timeout_ms) {
    fiber::timer_t timer;
    timer.start(timeout_ms);
    fiber::msg_ref_t m = fiber::receive(false);
    if (m && m->is<fiber::timer_t::expired_msg_t>())
        return nullptr;
    return m;
}

// Skips messages until one of class T arrives (none after the limit).
// Skipped messages are counted in `skipped` when given.
template <typename T>
fiber::msg_ref_t wait_for_msg(uint32_t timeout_ms, int* skipped = nullptr) {
    fiber::timer_t timer;
    timer.start(timeout_ms);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || m->is<fiber::timer_t::expired_msg_t>())
            return nullptr;
        if (m->is<T>())
            return m;
        if (skipped)
            ++*skipped;
    }
}

inline std::string msg_class(const fiber::msg_ref_t& m) { return fiber::msg_name(m.get()).c_str(); }

}  // namespace ipc::test
