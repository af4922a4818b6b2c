// desktop/screen_locker.cpp: the screen locker.
#include "desktop/screen_locker.h"

#include <utility>

#include "base/log/log.h"
#include "base/system/session_provider.h"
#include "desktop/internal/gdbus.h"
#include "desktop/login1_client.h"
#include "desktop/screensaver.h"

namespace desktop {
namespace {

base::logger_t& screen_locker_logger() {
    static base::logger_t logger("screen_lock");
    return logger;
}

base::ref_ptr_t<i_screen_lock_t> client_for(desktop_kind_t kind, GDBusConnection* bus,
                                            const std::string& tool) {
    switch (kind) {
    case desktop_kind_t::mate: return base::ref_ptr_t<i_screen_lock_t>(new mate_screensaver_t(bus));
    case desktop_kind_t::gnome:
    case desktop_kind_t::gnome_deprecated:
    case desktop_kind_t::unity:
        return base::ref_ptr_t<i_screen_lock_t>(new gnome_screensaver_t(bus));
    case desktop_kind_t::kde:
    case desktop_kind_t::xfce:
        return base::ref_ptr_t<i_screen_lock_t>(new freedesktop_screensaver_t(bus));
    case desktop_kind_t::cinnamon:
        return base::ref_ptr_t<i_screen_lock_t>(new cinnamon_screensaver_t(bus));
    case desktop_kind_t::lxde:
    case desktop_kind_t::lxqt: return base::ref_ptr_t<i_screen_lock_t>(new xscreensaver_t(tool));
    case desktop_kind_t::unknown: break;
    }
    return nullptr;
}

}  // namespace

i_screen_locker_listener_t::~i_screen_locker_listener_t() = default;

screen_locker_t::screen_locker_t(i_screen_locker_listener_t* listener, GDBusConnection* session_bus,
                                 GDBusConnection* system_bus, std::string xscreensaver_tool)
    : listener_(listener),
      session_bus_(session_bus ? G_DBUS_CONNECTION(g_object_ref(session_bus)) : nullptr),
      xscreensaver_tool_(std::move(xscreensaver_tool)) {
    if (system_bus) {
        login1_ = std::make_unique<login1_manager_client_t>(system_bus);
        auto again = [this](const std::string&, const std::string&) { (void)refresh(); };
        login1_->connect_seat_new(again);
        login1_->connect_seat_removed(again);
        login1_->connect_session_new(again);
        login1_->connect_session_removed(again);
    }
    (void)refresh();
}

screen_locker_t::~screen_locker_t() {
    login1_.reset();
    {
        base::mutex_guard_t guard(mutex_);
        client_.reset();
    }
    if (session_bus_)
        g_object_unref(session_bus_);
}

bool screen_locker_t::refresh() {
    base::mutex_guard_t guard(mutex_);
    const desktop_kind_t kind = detect_desktop();
    const bool was = available_;
    if (!available_ || (kind != last_desktop_ && kind != desktop_kind_t::unknown)) {
        last_desktop_ = kind;
        client_.reset();
        if (kind == desktop_kind_t::unknown) {
            screen_locker_logger().error("no known desktop: no screensaver to lock with");
        } else {
            base::ref_ptr_t<i_screen_lock_t> client =
                client_for(kind, session_bus_, xscreensaver_tool_);
            if (client && client->is_connected()) {
                screen_locker_logger().debug("screensaver of desktop %d", int(kind));
                client_ = client;
            }
        }
        available_ = bool(client_);
    } else if (kind == desktop_kind_t::unknown) {
        screen_locker_logger().warning("the desktop is no longer known");
        last_desktop_ = desktop_kind_t::unknown;
        client_.reset();
        available_ = false;
    }
    if (available_ != was && listener_)
        listener_->on_lock_available(available_);
    return available_;
}

bool screen_locker_t::lock() {
    base::mutex_guard_t guard(mutex_);
    // The clients look at the screensaver's state themselves before they
    // lock: asking here first would double every call.
    if (client_ && client_->lock()) {
        screen_locker_logger().debug("locked by the screensaver");
        return true;
    }
    screen_locker_logger().debug("locking through the session");
    return base::session_provider_get()->lock_session();
}

bool screen_locker_t::is_locked() {
    base::mutex_guard_t guard(mutex_);
    return client_ && client_->is_active();
}

bool screen_locker_t::is_available() {
    base::mutex_guard_t guard(mutex_);
    return available_;
}

}  // namespace desktop
