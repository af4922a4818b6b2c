// tests/support/wait.h: waiting for what a test waits for. A condition is
// polled until it holds; the ceiling is generous and only fails the test,
// so a loaded machine makes a test slower, never wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace test {

// Only a hung test reaches it: a 2-core machine with other builds running
// can take seconds for what takes milliseconds alone.
constexpr uint32_t wait_ceiling_ms = 30000;

// Any thread: calls `done` until it returns true, pausing a little longer
// each time (up to 10 ms). False when `ceiling_ms` passed first; `done`
// was then called one last time at the ceiling.
[[nodiscard]] bool wait_until(const std::function<bool()>& done,
                              uint32_t ceiling_ms = wait_ceiling_ms);

// Any thread: waits until the file at `path` holds `text` (a trace line,
// a written setting, a child's output). False on the ceiling.
[[nodiscard]] bool wait_for_file_text(const std::string& path, const std::string& text,
                                      uint32_t ceiling_ms = wait_ceiling_ms);

// The kernel's id of the calling thread.
int32_t current_thread_id();

// Any thread: waits until the thread `thread_id` of this process sleeps in
// the kernel (a blocking wait, a lock), as a test does that must reach a
// thread while it waits. False on the ceiling.
[[nodiscard]] bool wait_until_blocked(int32_t thread_id, uint32_t ceiling_ms = wait_ceiling_ms);

// Sleeps the calling thread. Only where the time itself is what is tested
// (a quiet period in which nothing may happen, a deadline to cross); a
// test that waits for something to happen uses wait_until.
void pause_ms(uint32_t ms);

}  // namespace test
