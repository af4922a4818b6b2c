// desktop/internal/gdbus.h: GDBus calls as the desktop layer's clients make
// them: owned GLib references, one synchronous call with its outcome, and
// the reply shapes the clients read.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace desktop::internal {

struct variant_deleter_t {
    void operator()(GVariant* v) const {
        if (v)
            g_variant_unref(v);
    }
};
using variant_ptr_t = std::unique_ptr<GVariant, variant_deleter_t>;

struct object_deleter_t {
    void operator()(gpointer p) const {
        if (p)
            g_object_unref(p);
    }
};
template <typename T>
using object_ptr_t = std::unique_ptr<T, object_deleter_t>;

struct call_outcome_t {
    variant_ptr_t reply;  // null on failure
    std::string error;    // the GError's message on failure
    bool timed_out = false;
    // The cancellable was cancelled when the call returned (the client is
    // going away): the reply must not be used.
    bool cancelled = false;
    explicit operator bool() const { return reply != nullptr && !cancelled; }
};

// One synchronous call of `method` through `proxy` (null: fails at once
// without D-Bus). `args` is floating or null and always consumed. Blocks
// the calling thread for at most `timeout_ms`.
call_outcome_t call(GDBusProxy* proxy, const char* method, GVariant* args, int timeout_ms,
                    GCancellable* cancellable = nullptr);

// A proxy of `interface` at `path` of `name` on `bus` (borrowed; null
// fails), with the layer's time-out as its default; null with *error_text
// set when it cannot be made.
GDBusProxy* new_proxy(GDBusConnection* bus, const char* name, const char* path,
                      const char* interface, std::string* error_text);

// Reply readers: false (out unchanged) unless the reply has that shape.
bool string_reply(const call_outcome_t& outcome, std::string& out);
bool bool_reply(const call_outcome_t& outcome, bool& out);
bool uint_reply(const call_outcome_t& outcome, uint32_t& out);
bool path_array_reply(const call_outcome_t& outcome, std::vector<std::string>& out);

// The same on a bare reply (null: false).
bool string_reply(GVariant* reply, std::string& out);
bool bool_reply(GVariant* reply, bool& out);
bool uint_reply(GVariant* reply, uint32_t& out);
bool path_array_reply(GVariant* reply, std::vector<std::string>& out);
// ListSessions' answer (a(susso)): the fifth field of each entry.
bool session_paths_reply(GVariant* reply, std::vector<std::string>& out);
// Properties.Get's answer (v) holding a value of `type`: the value (the
// caller owns it), else null.
GVariant* property_reply(GVariant* reply, const char* type);

}  // namespace desktop::internal
