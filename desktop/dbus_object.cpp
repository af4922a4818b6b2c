// desktop/dbus_object.cpp: the D-Bus client base and the call helper.
#include "desktop/dbus_object.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "base/crypto/xxh32.h"
#include "base/log/log.h"
#include "desktop/internal/gdbus.h"

namespace desktop {

dbus_object_t::dbus_object_t(std::string path) : path_(std::move(path)), id_(path_id(path_)) {}

dbus_object_t::~dbus_object_t() = default;

uint32_t dbus_object_t::path_id(const std::string& path) {
    return base::xxh32(path.data(), path.size(), base::hash_map_seed);
}

namespace {

bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

}  // namespace

GDBusConnection* open_bus(bool system) {
    static const base::logger_t log("dbus_bus");
    if (!system && !session_bus_known()) {
        // GIO would autolaunch a bus of its own: its screensavers are none.
        log.debug("no session bus address");
        return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* bus =
        g_bus_get_sync(system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        log.debug("no %s bus: %s", system ? "system" : "session",
                  error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
    }
    return bus;
}

void release_bus(GDBusConnection* bus) {
    if (bus)
        g_object_unref(bus);
}

namespace internal {

call_outcome_t call(GDBusProxy* proxy, const char* method, GVariant* args, int timeout_ms,
                    GCancellable* cancellable) {
    call_outcome_t outcome;
    if (!proxy) {
        if (args)
            g_variant_unref(g_variant_ref_sink(args));
        outcome.error = "not connected";
        return outcome;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_proxy_call_sync(proxy, method, args, G_DBUS_CALL_FLAGS_NONE,
                                             timeout_ms, cancellable, &error);
    outcome.cancelled = cancellable && g_cancellable_is_cancelled(cancellable);
    if (reply) {
        outcome.reply.reset(reply);
    } else {
        outcome.error = error && error->message ? error->message : "call failed";
        outcome.timed_out =
            error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT;
    }
    if (error)
        g_error_free(error);
    return outcome;
}

GDBusProxy* new_proxy(GDBusConnection* bus, const char* name, const char* path,
                      const char* interface, std::string* error_text) {
    if (!bus) {
        if (error_text)
            *error_text = "no bus";
        return nullptr;
    }
    GError* error = nullptr;
    // Properties are read by calls of their own, each with the time-out;
    // the proxy's own loading would wait 25 s for a hanging service.
    GDBusProxy* proxy =
        g_dbus_proxy_new_sync(bus,
                              GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                              G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
                              nullptr, name, path, interface, nullptr, &error);
    if (!proxy) {
        if (error_text)
            *error_text = error && error->message ? error->message : "proxy failed";
        if (error)
            g_error_free(error);
        return nullptr;
    }
    g_dbus_proxy_set_default_timeout(proxy, dbus_call_timeout_ms);
    return proxy;
}

bool string_reply(GVariant* reply, std::string& out) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)")))
        return false;
    const char* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    out = text ? text : "";
    return true;
}

bool bool_reply(GVariant* reply, bool& out) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)")))
        return false;
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    out = value != FALSE;
    return true;
}

bool uint_reply(GVariant* reply, uint32_t& out) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)")))
        return false;
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    out = value;
    return true;
}

bool path_array_reply(GVariant* reply, std::vector<std::string>& out) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(ao)")))
        return false;
    GVariant* array = g_variant_get_child_value(reply, 0);
    std::vector<std::string> paths;
    const gsize n = g_variant_n_children(array);
    paths.reserve(n);
    for (gsize i = 0; i < n; ++i) {
        GVariant* item = g_variant_get_child_value(array, i);
        paths.emplace_back(g_variant_get_string(item, nullptr));
        g_variant_unref(item);
    }
    g_variant_unref(array);
    out = std::move(paths);
    return true;
}

bool session_paths_reply(GVariant* reply, std::vector<std::string>& out) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(a(susso))")))
        return false;
    std::vector<std::string> found;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(susso))", &iter);
    const char* path = nullptr;
    while (g_variant_iter_next(iter, "(&su&s&s&o)", nullptr, nullptr, nullptr, nullptr, &path))
        found.emplace_back(path);
    g_variant_iter_free(iter);
    out = std::move(found);
    return true;
}

GVariant* property_reply(GVariant* reply, const char* type) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)")))
        return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE(type)))
        return value;
    g_variant_unref(value);
    return nullptr;
}

bool string_reply(const call_outcome_t& outcome, std::string& out) {
    return !outcome.cancelled && string_reply(outcome.reply.get(), out);
}

bool bool_reply(const call_outcome_t& outcome, bool& out) {
    return !outcome.cancelled && bool_reply(outcome.reply.get(), out);
}

bool uint_reply(const call_outcome_t& outcome, uint32_t& out) {
    return !outcome.cancelled && uint_reply(outcome.reply.get(), out);
}

bool path_array_reply(const call_outcome_t& outcome, std::vector<std::string>& out) {
    return !outcome.cancelled && path_array_reply(outcome.reply.get(), out);
}

}  // namespace internal
}  // namespace desktop
