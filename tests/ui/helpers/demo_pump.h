// tests/ui/helpers/demo_pump.h: the main-context loops of the demo
// programs, which run GTK themselves (no test fixture) on a loaded
// machine, hence the long default ceiling.
#pragma once

#include <glib.h>

namespace test {

// Runs the main context until `done` or `timeout_ms`; false on time-out.
template <typename F>
bool pump_until(F done, int timeout_ms = 20000) {
    const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(500);
    }
    return true;
}

// Runs the main context until nothing is pending.
inline void pump_idle() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

}  // namespace test
