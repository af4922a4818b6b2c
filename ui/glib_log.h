// ui/glib_log.h: GLib, GObject and GTK messages into the role's trace log
// instead of a standard error stream nobody reads.
#pragma once

#include <cstdint>

namespace ui {

// The GLib log handler (GLogFunc): the level without its fatal and
// recursion flags chooses the trace level (error and critical: error,
// warning: warning, message and info: info, debug: debug); the line holds
// the domain and the message, which is never used as a format. Anything
// else is not written.
void glib_log_handler(const char* domain, uint32_t level, const char* message, void* user_data);

// Routes every level of the default domain and of "GLib", "Gtk" and
// "GLib-GObject" to glib_log_handler while it lives. GUI roles hold one
// from start-up on.
class glib_log_routing_t {
public:
    glib_log_routing_t();
    glib_log_routing_t(const glib_log_routing_t&) = delete;
    glib_log_routing_t& operator=(const glib_log_routing_t&) = delete;
    ~glib_log_routing_t();

private:
    unsigned int ids_[4] = {};
};

}  // namespace ui
