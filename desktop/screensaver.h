// desktop/screensaver.h: the desktops' screensavers as screen locks: the
// D-Bus services of Cinnamon, the freedesktop interface (KDE, Xfce), GNOME
// and MATE on the session bus, and the xscreensaver-command tool.
#pragma once

#include <atomic>
#include <string>

#include "desktop/dbus_object.h"
#include "desktop/screen_lock.h"

namespace desktop {

// The common part of the four D-Bus clients. A client that could not
// reach its service at construction (or whose probe failed) is not
// connected and answers false everywhere without D-Bus. Calls block for
// at most the layer's time-out; destruction cancels a call in progress on
// another thread.
class dbus_screensaver_t : public dbus_object_t, public i_screen_lock_t {
public:
    ~dbus_screensaver_t() override;

    bool is_connected() const override { return proxy_ != nullptr; }

protected:
    // `probe`: GetActive once at construction, a failure leaves the client
    // unconnected. `bus` is borrowed for the construction.
    dbus_screensaver_t(GDBusConnection* bus, const char* name, const char* path, bool probe);

    enum class outcome_t { ok, timed_out, failed };
    outcome_t get_active(bool& value);
    outcome_t call(const char* method, bool with_text_argument = false);
    bool usable() const;

private:
    GDBusProxy* proxy_ = nullptr;
    GCancellable* cancellable_ = nullptr;
};

// GetActive, SimulateUserActivity and Lock("").
class cinnamon_screensaver_t : public dbus_screensaver_t {
public:
    explicit cinnamon_screensaver_t(GDBusConnection* session_bus);
    bool lock() override;
    // Active: a nudge (SimulateUserActivity) first, then the state after it.
    bool is_active() override;
};

// GetActive, SimulateUserActivity and Lock: KDE and Xfce.
class freedesktop_screensaver_t : public dbus_screensaver_t {
public:
    explicit freedesktop_screensaver_t(GDBusConnection* session_bus);
    bool lock() override;
    bool is_active() override;
};

// GNOME's screen shield: GetActive only probes; a lock is asked every time.
class gnome_screensaver_t : public dbus_screensaver_t {
public:
    explicit gnome_screensaver_t(GDBusConnection* session_bus);
    // A Lock that times out counts only when GetActive then says the
    // shield is up: the peer must never be told of a lock that is not.
    bool lock() override;
    bool is_active() override { return false; }
};

// MATE: as Cinnamon, but a GetActive that times out keeps the value last
// read.
class mate_screensaver_t : public dbus_screensaver_t {
public:
    explicit mate_screensaver_t(GDBusConnection* session_bus);
    bool lock() override;
    bool is_active() override;

private:
    std::atomic<bool> last_active_{false};
};

// What "xscreensaver-command -time" printed says the screen is locked: its
// first line, trimmed, contains "screen locked since".
bool xscreensaver_time_says_locked(const std::string& output);

// xscreensaver through its command-line tool, run without a shell, killed
// after tool_timeout_ms. One run at a time: a call that finds a run in
// progress answers false at once.
class xscreensaver_t : public i_screen_lock_t {
public:
    static constexpr unsigned tool_timeout_ms = 2000;

    // `tool`: the tool's path (default: xscreensaver-command from the
    // system's folders). Runs "-version" once to learn whether it works.
    explicit xscreensaver_t(std::string tool = {});

    bool lock() override;
    bool is_connected() const override { return available_; }
    // "-time" says "screen locked since".
    bool is_active() override;

private:
    std::string tool_;
    bool available_ = false;
    std::atomic<bool> running_{false};
};

}  // namespace desktop
