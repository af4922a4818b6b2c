// desktop/consolekit_client.h: clients of ConsoleKit's manager, of one seat
// and of one session, on a bus handed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "desktop/dbus_object.h"

typedef struct _GVariant GVariant;

namespace desktop {

// Every call returns false and leaves its out-parameters untouched when it
// fails (logged at level error with the D-Bus error, except where said);
// a client whose proxy could not be made fails every call silently.

class consolekit_manager_t : public dbus_object_t {
public:
    static constexpr const char* object_path = "/org/freedesktop/ConsoleKit/Manager";

    // `bus` is borrowed for the construction.
    explicit consolekit_manager_t(GDBusConnection* bus);
    ~consolekit_manager_t() override;

    bool get_current_session(std::string& path);
    bool get_seats(std::vector<std::string>& paths);
    // CanReboot answered "yes" or "true" (any case); failures not logged.
    bool can_reboot();
    bool reboot();

private:
    GDBusProxy* proxy_ = nullptr;
};

// Handlers run on the thread of the GLib main context the client was made in.
using consolekit_path_handler_t = base::callback_t<void(const std::string& session_path)>;
using consolekit_flag_handler_t = base::callback_t<void(bool active)>;

class consolekit_seat_t : public dbus_object_t, public base::ref_counted_t {
public:
    consolekit_seat_t(GDBusConnection* bus, const std::string& path);
    ~consolekit_seat_t() override;

    bool get_id(std::string& id);
    bool get_sessions(std::vector<std::string>& paths);
    void on_session_added(consolekit_path_handler_t handler);
    void on_session_removed(consolekit_path_handler_t handler);

private:
    static void on_signal(GDBusProxy* proxy, const char* sender, const char* name, GVariant* args,
                          void* self);

    GDBusProxy* proxy_ = nullptr;
    consolekit_path_handler_t added_, removed_;
};

class consolekit_session_t : public dbus_object_t, public base::ref_counted_t {
public:
    consolekit_session_t(GDBusConnection* bus, const std::string& path);
    ~consolekit_session_t() override;

    bool is_local(bool& out);
    bool is_active(bool& out);
    bool get_x11_display(std::string& out);
    bool get_unix_user(uint32_t& out);
    bool lock();
    void on_active_changed(consolekit_flag_handler_t handler);

    // Clients made so far in this process (tests count them).
    static uint64_t made_count();

private:
    static void on_signal(GDBusProxy* proxy, const char* sender, const char* name, GVariant* args,
                          void* self);

    GDBusProxy* proxy_ = nullptr;
    consolekit_flag_handler_t active_changed_;
};

}  // namespace desktop
