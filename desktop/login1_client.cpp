// desktop/login1_client.cpp: the login1 manager and session clients.
#include "desktop/login1_client.h"

#include <utility>

#include "base/log/log.h"
#include "desktop/internal/gdbus.h"

namespace desktop {
namespace {

base::logger_t& login1_client_logger() {
    static base::logger_t logger("login1");
    return logger;
}

constexpr const char* login1_name = "org.freedesktop.login1";
constexpr const char* session_interface = "org.freedesktop.login1.Session";

std::atomic<uint64_t> sessions_made{0};

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

}  // namespace

login1_manager_client_t::login1_manager_client_t(GDBusConnection* bus)
    : dbus_object_t(object_path) {
    std::string error;
    proxy_ = internal::new_proxy(bus, login1_name, object_path, "org.freedesktop.login1.Manager",
                                 &error);
    if (!proxy_) {
        login1_client_logger().error("no login1 manager: %s", error.c_str());
        return;
    }
    g_signal_connect(proxy_, "g-signal", G_CALLBACK(&login1_manager_client_t::on_signal), this);
}

login1_manager_client_t::~login1_manager_client_t() {
    if (proxy_) {
        g_signal_handlers_disconnect_by_data(proxy_, this);
        g_object_unref(proxy_);
    }
}

bool login1_manager_client_t::list_sessions(std::vector<std::string>& paths) {
    if (!proxy_)
        return false;
    internal::call_outcome_t outcome =
        internal::call(proxy_, "ListSessions", nullptr, dbus_call_timeout_ms);
    if (!outcome) {
        login1_client_logger().error("ListSessions failed: %s", outcome.error.c_str());
        return false;
    }
    if (!internal::session_paths_reply(outcome.reply.get(), paths)) {
        login1_client_logger().error("ListSessions answered %s",
                                     g_variant_get_type_string(outcome.reply.get()));
        return false;
    }
    return true;
}

void login1_manager_client_t::connect_seat_new(login1_signal_handler_t handler) {
    seat_new_ = std::move(handler);
}
void login1_manager_client_t::connect_seat_removed(login1_signal_handler_t handler) {
    seat_removed_ = std::move(handler);
}
void login1_manager_client_t::connect_session_new(login1_signal_handler_t handler) {
    session_new_ = std::move(handler);
}
void login1_manager_client_t::connect_session_removed(login1_signal_handler_t handler) {
    session_removed_ = std::move(handler);
}

void login1_manager_client_t::on_signal(GDBusProxy*, const char*, const char* name, GVariant* args,
                                        void* self) {
    auto* client = static_cast<login1_manager_client_t*>(self);
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(so)")))
        return;
    login1_signal_handler_t* slot = nullptr;
    if (g_strcmp0(name, "SessionNew") == 0)
        slot = &client->session_new_;
    else if (g_strcmp0(name, "SessionRemoved") == 0)
        slot = &client->session_removed_;
    else if (g_strcmp0(name, "SeatNew") == 0)
        slot = &client->seat_new_;
    else if (g_strcmp0(name, "SeatRemoved") == 0)
        slot = &client->seat_removed_;
    if (!slot || !*slot)
        return;
    const char* id = nullptr;
    const char* path = nullptr;
    g_variant_get(args, "(&s&o)", &id, &path);
    // A copy: the handler may install another one while it runs.
    login1_signal_handler_t handler = *slot;
    handler(std::string(id), std::string(path));
}

bool login1_manager_client_t::can_reboot() {
    if (!proxy_)
        return false;
    std::string answer;
    if (!internal::string_reply(internal::call(proxy_, "CanReboot", nullptr, dbus_call_timeout_ms),
                                answer))
        return false;
    answer = lower(answer);
    return answer == "yes" || answer == "true" || answer == "challenge";
}

bool login1_manager_client_t::reboot() {
    if (!proxy_)
        return false;
    return bool(
        internal::call(proxy_, "Reboot", g_variant_new("(b)", TRUE), dbus_reboot_timeout_ms));
}

login1_session_client_t::login1_session_client_t(GDBusConnection* bus, const std::string& path)
    : dbus_object_t(path) {
    sessions_made.fetch_add(1, std::memory_order_relaxed);
    cancellable_ = g_cancellable_new();
    std::string error;
    session_ = internal::new_proxy(bus, login1_name, path.c_str(), session_interface, &error);
    if (!session_) {
        login1_client_logger().error("no proxy for %s: %s", path.c_str(), error.c_str());
        return;
    }
    properties_ = internal::new_proxy(bus, login1_name, path.c_str(),
                                      "org.freedesktop.DBus.Properties", &error);
    if (!properties_) {
        login1_client_logger().error("no properties proxy for %s: %s", path.c_str(), error.c_str());
        return;
    }
    load_all();
    g_signal_connect(properties_, "g-signal", G_CALLBACK(&login1_session_client_t::on_signal),
                     this);
}

login1_session_client_t::~login1_session_client_t() {
    g_cancellable_cancel(cancellable_);
    if (properties_) {
        g_signal_handlers_disconnect_by_data(properties_, this);
        g_object_unref(properties_);
    }
    if (session_)
        g_object_unref(session_);
    g_object_unref(cancellable_);
    for (auto& entry : cache_)
        g_variant_unref(entry.second);
}

uint64_t login1_session_client_t::made_count() {
    return sessions_made.load(std::memory_order_relaxed);
}

bool login1_session_client_t::is_connected() const {
    return session_ && properties_ && !g_cancellable_is_cancelled(cancellable_);
}

void login1_session_client_t::load_all() {
    internal::call_outcome_t outcome =
        internal::call(properties_, "GetAll", g_variant_new("(s)", session_interface),
                       dbus_call_timeout_ms, cancellable_);
    if (!outcome) {
        login1_client_logger().error("properties of %s: %s", path().c_str(), outcome.error.c_str());
        return;
    }
    if (!g_variant_is_of_type(outcome.reply.get(), G_VARIANT_TYPE("(a{sv})")))
        return;
    GVariant* all = g_variant_get_child_value(outcome.reply.get(), 0);
    on_properties_changed(all, nullptr);
    g_variant_unref(all);
}

GVariant* login1_session_client_t::read(const char* name, const char* type, bool fresh) {
    if (!is_connected())
        return nullptr;
    if (!fresh) {
        std::lock_guard<std::mutex> guard(cache_mutex_);
        auto found = cache_.find(name);
        if (found != cache_.end() && g_variant_is_of_type(found->second, G_VARIANT_TYPE(type)))
            return g_variant_ref(found->second);
    }
    internal::call_outcome_t outcome =
        internal::call(properties_, "Get", g_variant_new("(ss)", session_interface, name),
                       dbus_call_timeout_ms, cancellable_);
    if (outcome.cancelled)
        return nullptr;
    if (!outcome.reply)
        login1_client_logger().error("%s of %s: %s", name, path().c_str(), outcome.error.c_str());
    else if (GVariant* value = internal::property_reply(outcome.reply.get(), type))
        return value;
    std::lock_guard<std::mutex> guard(cache_mutex_);
    auto found = cache_.find(name);
    if (found == cache_.end() || !g_variant_is_of_type(found->second, G_VARIANT_TYPE(type)))
        return nullptr;
    return g_variant_ref(found->second);
}

bool login1_session_client_t::read_text(const char* name, std::string& out, bool fresh) {
    GVariant* value = read(name, "s", fresh);
    if (!value)
        return false;
    out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return true;
}

bool login1_session_client_t::is_active(bool& out, bool fresh) {
    GVariant* value = read("Active", "b", fresh);
    if (!value)
        return false;
    out = g_variant_get_boolean(value);
    g_variant_unref(value);
    return true;
}

bool login1_session_client_t::is_local(bool& out) {
    GVariant* value = read("Remote", "b", false);
    if (!value)
        return false;
    out = !g_variant_get_boolean(value);
    g_variant_unref(value);
    return true;
}

bool login1_session_client_t::display(std::string& out) { return read_text("Display", out, false); }

bool login1_session_client_t::is_x11(bool& out) {
    std::string type;
    if (!read_text("Type", type, false))
        return false;
    out = type == "x11";
    return true;
}

bool login1_session_client_t::is_wayland(bool& out) {
    std::string type;
    if (!read_text("Type", type, false))
        return false;
    out = type == "wayland";
    return true;
}

bool login1_session_client_t::user(uint32_t& uid, std::string& user_path) {
    GVariant* value = read("User", "(uo)", false);
    if (!value)
        return false;
    guint32 number = 0;
    const char* object = nullptr;
    g_variant_get(value, "(u&o)", &number, &object);
    uid = number;
    user_path = object;
    g_variant_unref(value);
    return true;
}

bool login1_session_client_t::seat(std::string& out) {
    GVariant* value = read("Seat", "(so)", false);
    if (!value)
        return false;
    const char* name = nullptr;
    g_variant_get(value, "(&s&o)", &name, nullptr);
    out = name;
    g_variant_unref(value);
    return true;
}

bool login1_session_client_t::id(std::string& out) { return read_text("Id", out, false); }
bool login1_session_client_t::service(std::string& out) { return read_text("Service", out, false); }
bool login1_session_client_t::tty(std::string& out) { return read_text("TTY", out, false); }
bool login1_session_client_t::session_class(std::string& out) {
    return read_text("Class", out, false);
}

void login1_session_client_t::set_active_changed_handler(login1_active_handler_t handler) {
    active_changed_ = std::move(handler);
}

bool login1_session_client_t::lock() {
    if (!is_connected())
        return false;
    internal::call_outcome_t outcome =
        internal::call(session_, "Lock", nullptr, dbus_call_timeout_ms, cancellable_);
    if (outcome)
        return true;
    if (!outcome.cancelled)
        login1_client_logger().error("Lock of %s: %s", path().c_str(), outcome.error.c_str());
    return false;
}

void login1_session_client_t::on_signal(GDBusProxy*, const char*, const char* name, GVariant* args,
                                        void* self) {
    if (g_strcmp0(name, "PropertiesChanged") != 0 ||
        !g_variant_is_of_type(args, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    const char* interface = nullptr;
    GVariant* changed = nullptr;
    GVariant* invalidated = nullptr;
    g_variant_get(args, "(&s@a{sv}@as)", &interface, &changed, &invalidated);
    if (g_strcmp0(interface, session_interface) == 0)
        static_cast<login1_session_client_t*>(self)->on_properties_changed(changed, invalidated);
    g_variant_unref(changed);
    g_variant_unref(invalidated);
}

void login1_session_client_t::on_properties_changed(GVariant* changed, GVariant* invalidated) {
    bool active_seen = false;
    bool active = false;
    {
        std::lock_guard<std::mutex> guard(cache_mutex_);
        GVariantIter iter;
        g_variant_iter_init(&iter, changed);
        const char* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            auto found = cache_.find(key);
            if (found != cache_.end()) {
                g_variant_unref(found->second);
                found->second = value;
            } else {
                cache_.emplace(key, value);
            }
            if (g_strcmp0(key, "Active") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE("b"))) {
                active_seen = true;
                active = g_variant_get_boolean(value);
            }
        }
        if (invalidated) {
            g_variant_iter_init(&iter, invalidated);
            while (g_variant_iter_next(&iter, "&s", &key)) {
                auto found = cache_.find(key);
                if (found != cache_.end()) {
                    g_variant_unref(found->second);
                    cache_.erase(found);
                }
            }
        }
    }
    if (!active_seen || active == active_.load())
        return;
    active_.store(active);
    if (active_changed_) {
        login1_active_handler_t handler = active_changed_;
        handler(path(), active);
    }
}

}  // namespace desktop
