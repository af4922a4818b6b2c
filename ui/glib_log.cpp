// ui/glib_log.cpp
#include "ui/glib_log.h"

#include <glib.h>

#include "base/log/log.h"

namespace ui {
namespace {

const char* const domains[] = {nullptr, "GLib", "Gtk", "GLib-GObject"};

const base::logger_t& glib_log() {
    static const base::logger_t log("glib");
    return log;
}

void route(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer user_data) {
    glib_log_handler(domain, uint32_t(level), message, user_data);
}

}  // namespace

void glib_log_handler(const char* domain, uint32_t level, const char* message, void*) {
    // A flagged message (a g_error is always fatal) is the one most worth
    // keeping: the flags go, the level stays.
    const uint32_t plain = level & ~uint32_t(G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    uint32_t trace_level = 0;
    switch (plain) {
    case G_LOG_LEVEL_ERROR:
    case G_LOG_LEVEL_CRITICAL: trace_level = base::log_error; break;
    case G_LOG_LEVEL_WARNING: trace_level = base::log_warning; break;
    case G_LOG_LEVEL_MESSAGE:
    case G_LOG_LEVEL_INFO: trace_level = base::log_info; break;
    case G_LOG_LEVEL_DEBUG: trace_level = base::log_debug; break;
    default: return;
    }
    glib_log().log(trace_level, "%s: %s", domain != nullptr ? domain : "default",
                   message != nullptr ? message : "");
}

glib_log_routing_t::glib_log_routing_t() {
    const GLogLevelFlags all =
        GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    for (int i = 0; i < 4; ++i)
        ids_[i] = g_log_set_handler(domains[i], all, &route, nullptr);
}

glib_log_routing_t::~glib_log_routing_t() {
    for (int i = 0; i < 4; ++i)
        g_log_remove_handler(domains[i], ids_[i]);
}

}  // namespace ui
