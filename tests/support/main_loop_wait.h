// tests/support/main_loop_wait.h: waiting on the default GLib main context
// for what a GUI test or demo waits for.
#pragma once

#include <glib.h>

#include <algorithm>

namespace test {

// Runs the default main context until `done` holds; false after
// `timeout_ms`. It sleeps inside the main loop and wakes on its events; a
// tick of at most 10 ms also sees conditions that other threads change.
template <typename F>
bool main_loop_until(F done, int timeout_ms) {
    const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!done()) {
        const gint64 left_ms = (end - g_get_monotonic_time()) / 1000;
        if (left_ms <= 0)
            return done();
        GSource* tick = g_timeout_source_new(guint(std::min<gint64>(left_ms, 10)));
        g_source_set_callback(
            tick, [](gpointer) { return gboolean(G_SOURCE_REMOVE); }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

}  // namespace test
