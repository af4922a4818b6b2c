// desktop/screensaver.cpp: the screensaver clients.
#include "desktop/screensaver.h"

#include <cctype>
#include <utility>

#include "base/log/log.h"
#include "base/system/run_program.h"
#include "desktop/internal/gdbus.h"

namespace desktop {
namespace {

base::logger_t& screensaver_logger() {
    static base::logger_t logger("screensaver");
    return logger;
}

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

}  // namespace

dbus_screensaver_t::dbus_screensaver_t(GDBusConnection* bus, const char* name, const char* path,
                                       bool probe)
    : dbus_object_t(path) {
    cancellable_ = g_cancellable_new();
    std::string error;
    proxy_ = internal::new_proxy(bus, name, path, name, &error);
    if (!proxy_) {
        screensaver_logger().debug("no %s: %s", name, error.c_str());
        return;
    }
    if (probe) {
        internal::call_outcome_t outcome =
            internal::call(proxy_, "GetActive", nullptr, dbus_call_timeout_ms);
        if (!outcome) {
            screensaver_logger().debug("%s does not answer: %s", name, outcome.error.c_str());
            g_object_unref(proxy_);
            proxy_ = nullptr;
        }
    }
}

dbus_screensaver_t::~dbus_screensaver_t() {
    g_cancellable_cancel(cancellable_);
    if (proxy_)
        g_object_unref(proxy_);
    g_object_unref(cancellable_);
}

bool dbus_screensaver_t::usable() const {
    return proxy_ && !g_cancellable_is_cancelled(cancellable_);
}

dbus_screensaver_t::outcome_t dbus_screensaver_t::get_active(bool& value) {
    if (!usable())
        return outcome_t::failed;
    internal::call_outcome_t outcome =
        internal::call(proxy_, "GetActive", nullptr, dbus_call_timeout_ms, cancellable_);
    if (outcome.cancelled) {
        screensaver_logger().error("GetActive: call got canceled");
        return outcome_t::failed;
    }
    if (!internal::bool_reply(outcome, value)) {
        screensaver_logger().error("GetActive of %s: %s", path().c_str(), outcome.error.c_str());
        return outcome.timed_out ? outcome_t::timed_out : outcome_t::failed;
    }
    return outcome_t::ok;
}

dbus_screensaver_t::outcome_t dbus_screensaver_t::call(const char* method,
                                                       bool with_text_argument) {
    if (!usable())
        return outcome_t::failed;
    internal::call_outcome_t outcome =
        internal::call(proxy_, method, with_text_argument ? g_variant_new("(s)", "") : nullptr,
                       dbus_call_timeout_ms, cancellable_);
    if (outcome)
        return outcome_t::ok;
    return outcome.timed_out && !outcome.cancelled ? outcome_t::timed_out : outcome_t::failed;
}

cinnamon_screensaver_t::cinnamon_screensaver_t(GDBusConnection* session_bus)
    : dbus_screensaver_t(session_bus, "org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver",
                         true) {}

bool cinnamon_screensaver_t::is_active() {
    bool active = false;
    if (get_active(active) != outcome_t::ok || !active)
        return false;
    (void)call("SimulateUserActivity");
    active = false;
    return get_active(active) == outcome_t::ok && active;
}

bool cinnamon_screensaver_t::lock() {
    if (!usable())
        return false;
    if (is_active())
        return true;
    return call("Lock", true) == outcome_t::ok || is_active();
}

freedesktop_screensaver_t::freedesktop_screensaver_t(GDBusConnection* session_bus)
    : dbus_screensaver_t(session_bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         false) {}

bool freedesktop_screensaver_t::is_active() {
    bool active = false;
    if (get_active(active) != outcome_t::ok || !active)
        return false;
    (void)call("SimulateUserActivity");
    active = false;
    return get_active(active) == outcome_t::ok && active;
}

bool freedesktop_screensaver_t::lock() {
    if (!usable())
        return false;
    if (is_active())
        return true;
    return call("Lock") == outcome_t::ok || is_active();
}

gnome_screensaver_t::gnome_screensaver_t(GDBusConnection* session_bus)
    : dbus_screensaver_t(session_bus, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", true) {}

bool gnome_screensaver_t::lock() {
    switch (call("Lock")) {
    case outcome_t::ok: return true;
    case outcome_t::timed_out: {
        bool active = false;
        return get_active(active) == outcome_t::ok && active;
    }
    case outcome_t::failed: break;
    }
    return false;
}

mate_screensaver_t::mate_screensaver_t(GDBusConnection* session_bus)
    : dbus_screensaver_t(session_bus, "org.mate.ScreenSaver", "/org/mate/ScreenSaver", true) {}

bool mate_screensaver_t::is_active() {
    bool active = last_active_.load();
    const outcome_t first = get_active(active);
    if (first == outcome_t::failed)
        return false;
    last_active_.store(active);
    if (!active)
        return false;
    if (call("SimulateUserActivity") == outcome_t::failed) {
        screensaver_logger().error("SimulateUserActivity of %s failed", path().c_str());
        return false;
    }
    const outcome_t second = get_active(active);
    if (second == outcome_t::failed)
        return false;
    last_active_.store(active);
    return active;
}

bool mate_screensaver_t::lock() {
    if (!usable())
        return false;
    if (is_active())
        return true;
    if (call("Lock") == outcome_t::ok)
        return true;
    // Timed out or refused: only the screensaver's own word counts.
    bool active = false;
    return get_active(active) == outcome_t::ok && active;
}

xscreensaver_t::xscreensaver_t(std::string tool) : tool_(std::move(tool)) {
    if (tool_.empty())
        tool_ = base::program_path("xscreensaver-command");
    if (tool_.empty()) {
        screensaver_logger().debug("no xscreensaver-command");
        return;
    }
    const base::program_run_t run = base::run_program_at(tool_, {"-version"}, tool_timeout_ms);
    available_ = run.started && !run.timed_out && run.exit_status == 0;
    if (!available_)
        screensaver_logger().debug("xscreensaver-command -version: status %d%s", run.exit_status,
                                   run.timed_out ? ", killed" : "");
}

bool xscreensaver_t::lock() {
    if (!available_ || running_.exchange(true))
        return false;
    const base::program_run_t run = base::run_program_at(tool_, {"-lock"}, tool_timeout_ms);
    running_.store(false);
    return !run.timed_out && run.exit_status == 0;
}

bool xscreensaver_t::is_active() {
    if (!available_ || running_.exchange(true))
        return false;
    const base::program_run_t run = base::run_program_at(tool_, {"-time"}, tool_timeout_ms, 1024);
    running_.store(false);
    if (run.timed_out || run.exit_status != 0)
        return false;
    return xscreensaver_time_says_locked(run.output);
}

bool xscreensaver_time_says_locked(const std::string& output) {
    const std::string line = trimmed(output.substr(0, output.find('\n')));
    return line.find("screen locked since") != std::string::npos;
}

}  // namespace desktop
