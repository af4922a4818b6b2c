// tests/ui/helpers/demo_pump.h: the main-context loops of the demo
// programs, which run GTK themselves (no test fixture) on a loaded
// machine, hence the long default ceiling.
#pragma once

#include <glib.h>

#include "tests/support/main_loop_wait.h"

namespace test {

// Runs the main context until `done` or `timeout_ms`; false on time-out.
template <typename F>
bool pump_until(F done, int timeout_ms = 20000) {
    return main_loop_until(done, timeout_ms);
}

// Runs the main context until nothing is pending.
inline void pump_idle() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

}  // namespace test
