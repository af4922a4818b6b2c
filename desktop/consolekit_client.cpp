// desktop/consolekit_client.cpp: the ConsoleKit clients.
#include "desktop/consolekit_client.h"

#include <atomic>
#include <utility>

#include "base/log/log.h"
#include "desktop/internal/gdbus.h"

namespace desktop {
namespace {

base::logger_t& consolekit_client_logger() {
    static base::logger_t logger("consolekit");
    return logger;
}

constexpr const char* consolekit_name = "org.freedesktop.ConsoleKit";

std::atomic<uint64_t> consolekit_sessions_made{0};

// The call's outcome, its failure logged.
internal::call_outcome_t logged_call(GDBusProxy* proxy, const std::string& path, const char* method,
                                     GVariant* args = nullptr) {
    internal::call_outcome_t outcome = internal::call(proxy, method, args, dbus_call_timeout_ms);
    if (!outcome && proxy)
        consolekit_client_logger().error("%s of %s: %s", method, path.c_str(),
                                         outcome.error.c_str());
    return outcome;
}

GDBusProxy* consolekit_proxy(GDBusConnection* bus, const std::string& path, const char* interface) {
    std::string error;
    GDBusProxy* proxy = internal::new_proxy(bus, consolekit_name, path.c_str(), interface, &error);
    if (!proxy)
        consolekit_client_logger().error("no proxy for %s: %s", path.c_str(), error.c_str());
    return proxy;
}

void drop_proxy(GDBusProxy* proxy, void* owner) {
    if (!proxy)
        return;
    g_signal_handlers_disconnect_by_data(proxy, owner);
    g_object_unref(proxy);
}

}  // namespace

consolekit_manager_t::consolekit_manager_t(GDBusConnection* bus) : dbus_object_t(object_path) {
    proxy_ = consolekit_proxy(bus, object_path, "org.freedesktop.ConsoleKit.Manager");
}

consolekit_manager_t::~consolekit_manager_t() { drop_proxy(proxy_, this); }

bool consolekit_manager_t::get_current_session(std::string& path_out) {
    internal::call_outcome_t outcome = logged_call(proxy_, path(), "GetCurrentSession");
    if (!outcome || !g_variant_is_of_type(outcome.reply.get(), G_VARIANT_TYPE("(o)")))
        return false;
    const char* text = nullptr;
    g_variant_get(outcome.reply.get(), "(&o)", &text);
    path_out = text;
    return true;
}

bool consolekit_manager_t::get_seats(std::vector<std::string>& paths) {
    return internal::path_array_reply(logged_call(proxy_, path(), "GetSeats"), paths);
}

bool consolekit_manager_t::can_reboot() {
    std::string answer;
    if (!internal::string_reply(internal::call(proxy_, "CanReboot", nullptr, dbus_call_timeout_ms),
                                answer))
        return false;
    for (char& c : answer)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return answer == "yes" || answer == "true";
}

bool consolekit_manager_t::reboot() {
    return bool(
        internal::call(proxy_, "Reboot", g_variant_new("(b)", TRUE), dbus_reboot_timeout_ms));
}

consolekit_seat_t::consolekit_seat_t(GDBusConnection* bus, const std::string& path)
    : dbus_object_t(path) {
    proxy_ = consolekit_proxy(bus, path, "org.freedesktop.ConsoleKit.Seat");
    if (proxy_)
        g_signal_connect(proxy_, "g-signal", G_CALLBACK(&consolekit_seat_t::on_signal), this);
}

consolekit_seat_t::~consolekit_seat_t() { drop_proxy(proxy_, this); }

bool consolekit_seat_t::get_id(std::string& id) {
    internal::call_outcome_t outcome = logged_call(proxy_, path(), "GetId");
    if (!outcome || !g_variant_is_of_type(outcome.reply.get(), G_VARIANT_TYPE("(o)")))
        return false;
    const char* text = nullptr;
    g_variant_get(outcome.reply.get(), "(&o)", &text);
    id = text;
    return true;
}

bool consolekit_seat_t::get_sessions(std::vector<std::string>& paths) {
    return internal::path_array_reply(logged_call(proxy_, path(), "GetSessions"), paths);
}

void consolekit_seat_t::on_session_added(consolekit_path_handler_t handler) {
    added_ = std::move(handler);
}

void consolekit_seat_t::on_session_removed(consolekit_path_handler_t handler) {
    removed_ = std::move(handler);
}

void consolekit_seat_t::on_signal(GDBusProxy*, const char*, const char* name, GVariant* args,
                                  void* self) {
    auto* seat = static_cast<consolekit_seat_t*>(self);
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(o)")))
        return;
    consolekit_path_handler_t handler;
    if (g_strcmp0(name, "SessionAdded") == 0)
        handler = seat->added_;
    else if (g_strcmp0(name, "SessionRemoved") == 0)
        handler = seat->removed_;
    if (!handler)
        return;
    const char* path = nullptr;
    g_variant_get(args, "(&o)", &path);
    handler(std::string(path));
}

consolekit_session_t::consolekit_session_t(GDBusConnection* bus, const std::string& path)
    : dbus_object_t(path) {
    consolekit_sessions_made.fetch_add(1, std::memory_order_relaxed);
    proxy_ = consolekit_proxy(bus, path, "org.freedesktop.ConsoleKit.Session");
    if (proxy_)
        g_signal_connect(proxy_, "g-signal", G_CALLBACK(&consolekit_session_t::on_signal), this);
}

consolekit_session_t::~consolekit_session_t() { drop_proxy(proxy_, this); }

uint64_t consolekit_session_t::made_count() { return consolekit_sessions_made.load(); }

bool consolekit_session_t::is_local(bool& out) {
    return internal::bool_reply(logged_call(proxy_, path(), "IsLocal"), out);
}

bool consolekit_session_t::is_active(bool& out) {
    return internal::bool_reply(logged_call(proxy_, path(), "IsActive"), out);
}

bool consolekit_session_t::get_x11_display(std::string& out) {
    return internal::string_reply(logged_call(proxy_, path(), "GetX11Display"), out);
}

bool consolekit_session_t::get_unix_user(uint32_t& out) {
    return internal::uint_reply(logged_call(proxy_, path(), "GetUnixUser"), out);
}

bool consolekit_session_t::lock() { return bool(logged_call(proxy_, path(), "Lock")); }

void consolekit_session_t::on_active_changed(consolekit_flag_handler_t handler) {
    active_changed_ = std::move(handler);
}

void consolekit_session_t::on_signal(GDBusProxy*, const char*, const char* name, GVariant* args,
                                     void* self) {
    auto* session = static_cast<consolekit_session_t*>(self);
    if (g_strcmp0(name, "ActiveChanged") != 0 || !session->active_changed_ ||
        !g_variant_is_of_type(args, G_VARIANT_TYPE("(b)")))
        return;
    gboolean active = FALSE;
    g_variant_get(args, "(b)", &active);
    consolekit_flag_handler_t handler = session->active_changed_;
    handler(active != FALSE);
}

}  // namespace desktop
