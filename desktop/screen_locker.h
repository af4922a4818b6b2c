// desktop/screen_locker.h: locks the desktop the backend serves, through
// the screensaver of the detected desktop, else through the session
// provider (logind's or ConsoleKit's Lock).
#pragma once

#include <memory>
#include <string>

#include "base/memory/ref_counted.h"
#include "base/threads/lock.h"
#include "desktop/desktop_kind.h"
#include "desktop/screen_lock.h"

typedef struct _GDBusConnection GDBusConnection;

namespace desktop {

class login1_manager_client_t;

// The backend hears whether any way to lock exists.
class i_screen_locker_listener_t {
public:
    virtual ~i_screen_locker_listener_t();
    // Called once per change of the flag, on the thread that refreshed.
    virtual void on_lock_available(bool available) = 0;
};

class screen_locker_t {
public:
    // `listener` (may be null) is borrowed for the locker's life. The
    // screensaver is looked for on `session_bus`; `system_bus` carries
    // logind's seat and session signals, after each of which the choice is
    // made again (both borrowed for the construction; either may be null).
    // `xscreensaver_tool` as xscreensaver_t takes it. Refreshes once.
    screen_locker_t(i_screen_locker_listener_t* listener, GDBusConnection* session_bus,
                    GDBusConnection* system_bus, std::string xscreensaver_tool = {});
    screen_locker_t(const screen_locker_t&) = delete;
    screen_locker_t& operator=(const screen_locker_t&) = delete;
    ~screen_locker_t();

    // Chooses the screensaver client for the desktop detected now; the
    // client of the same known desktop is kept without a D-Bus call.
    // Returns whether one is available.
    bool refresh();
    // True when the screen is locked now: already, by the screensaver, or
    // by the session provider as the last resort.
    bool lock();
    bool is_locked();
    bool is_available();

private:
    i_screen_locker_listener_t* listener_;
    GDBusConnection* session_bus_ = nullptr;  // own reference
    std::string xscreensaver_tool_;
    base::recursive_mutex_t mutex_;
    base::ref_ptr_t<i_screen_lock_t> client_;
    desktop_kind_t last_desktop_ = desktop_kind_t::unknown;
    bool available_ = false;
    std::unique_ptr<login1_manager_client_t> login1_;
};

}  // namespace desktop
