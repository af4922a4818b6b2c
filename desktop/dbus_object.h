// desktop/dbus_object.h: what every D-Bus client of the desktop layer shares:
// the remote object's path with its 32-bit id, and the call time-outs.
#pragma once

#include <cstdint>
#include <string>

// GIO's types by declaration only; desktop/internal/gdbus.h includes GIO.
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusProxy GDBusProxy;
typedef struct _GCancellable GCancellable;

namespace desktop {

// A call waits this long for its reply; a desktop service that hangs must
// not hang the caller (the service's scheduler thread among them).
inline constexpr int dbus_call_timeout_ms = 2000;
// Reboot waits longer: logind may ask the user through polkit first.
inline constexpr int dbus_reboot_timeout_ms = 25000;

class dbus_object_t {
public:
    explicit dbus_object_t(std::string path);
    dbus_object_t(const dbus_object_t&) = delete;
    dbus_object_t& operator=(const dbus_object_t&) = delete;
    virtual ~dbus_object_t();

    const std::string& path() const { return path_; }
    // XXH32 (seed 19) of the path's bytes: the session providers hand it
    // out as a desktop session's number, so equal paths give equal ids.
    uint32_t id() const { return id_; }

    static uint32_t path_id(const std::string& path);

private:
    std::string path_;
    uint32_t id_;
};

// The system or the session bus as GIO finds it (DBUS_SYSTEM_BUS_ADDRESS or
// DBUS_SESSION_BUS_ADDRESS when set), with a reference of the caller's own
// that release_bus drops; null (a debug line) when none answers. The
// session bus only where its address is known: never one autolaunched.
// Callers above this layer hold the bus without including GIO.
GDBusConnection* open_bus(bool system);
void release_bus(GDBusConnection* bus);

}  // namespace desktop
