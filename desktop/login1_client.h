// desktop/login1_client.h: clients of systemd-logind's manager object and
// of one login session object, on a bus handed in (the system bus, or a
// test's private one).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads/callback.h"
#include "desktop/dbus_object.h"
#include "desktop/screen_lock.h"

typedef struct _GVariant GVariant;

namespace desktop {

// Handlers of the manager's signals: the seat's or session's id and its
// object path. They run on the thread of the GLib main context in which
// the client was made.
using login1_signal_handler_t =
    base::callback_t<void(const std::string& id, const std::string& path)>;

class login1_manager_client_t : public dbus_object_t {
public:
    static constexpr const char* object_path = "/org/freedesktop/login1";

    // `bus` is borrowed for the construction; null (or logind missing)
    // leaves a client whose calls fail.
    explicit login1_manager_client_t(GDBusConnection* bus);
    ~login1_manager_client_t() override;

    // The object paths of logind's sessions, in its order; false (and
    // `paths` untouched) when logind cannot answer.
    bool list_sessions(std::vector<std::string>& paths);
    // Installing replaces the handler installed before.
    void connect_seat_new(login1_signal_handler_t handler);
    void connect_seat_removed(login1_signal_handler_t handler);
    void connect_session_new(login1_signal_handler_t handler);
    void connect_session_removed(login1_signal_handler_t handler);
    // CanReboot answered "yes" or "challenge" (any case); a failure is
    // false, not logged.
    bool can_reboot();
    // Asks logind to reboot (interactive); true when it accepted.
    bool reboot();

private:
    static void on_signal(GDBusProxy* proxy, const char* sender, const char* name, GVariant* args,
                          void* self);

    GDBusProxy* proxy_ = nullptr;
    login1_signal_handler_t seat_new_, seat_removed_, session_new_, session_removed_;
};

// Handler of a session's Active changes: the session's path and the new
// value. Runs on the thread of the GLib main context the client was made in.
using login1_active_handler_t = base::callback_t<void(const std::string& path, bool active)>;

// One login session. Every read returns false and leaves its out-parameters
// untouched when it fails; a failed fresh read falls back to the value the
// client last saw (loaded at construction, kept current by
// PropertiesChanged), logging the D-Bus error once per read. Active is read
// afresh every time; the properties fixed for a session's life (Remote,
// Display, Type, User, Seat, Id, Service, TTY, Class) come from what the
// client loaded, asked anew only when it has none. Reads may come from any
// thread.
class login1_session_client_t : public dbus_object_t, public i_screen_lock_t {
public:
    login1_session_client_t(GDBusConnection* bus, const std::string& path);
    ~login1_session_client_t() override;

    // `fresh` false: the value the last PropertiesChanged (or the first
    // read) left, without a call; the signal mode keeps it current.
    bool is_active(bool& out, bool fresh = true);
    // Remote negated.
    bool is_local(bool& out);
    bool display(std::string& out);
    bool is_x11(bool& out);
    bool is_wayland(bool& out);
    bool user(uint32_t& uid, std::string& user_path);
    // The seat's name; "" for a session without a seat.
    bool seat(std::string& out);
    // Logind's name of the session (its XDG_SESSION_ID).
    bool id(std::string& out);
    using dbus_object_t::id;
    bool service(std::string& out);
    bool tty(std::string& out);
    bool session_class(std::string& out);

    void set_active_changed_handler(login1_active_handler_t handler);

    // logind's Session.Lock.
    bool lock() override;
    bool is_connected() const override;
    // A login session shows no screensaver of its own.
    bool is_active() override { return false; }

    // Clients made so far in this process (tests count them).
    static uint64_t made_count();

private:
    // The property `name` as a fresh Get, else from the cache; null when
    // neither holds a value of `type`. With `fresh` false a cached value
    // is taken without a call: for the properties logind never changes
    // during a session's life. The caller owns the result.
    GVariant* read(const char* name, const char* type, bool fresh = true);
    bool read_text(const char* name, std::string& out, bool fresh = true);
    void load_all();
    void on_properties_changed(GVariant* changed, GVariant* invalidated);
    static void on_signal(GDBusProxy* proxy, const char* sender, const char* name, GVariant* args,
                          void* self);

    GDBusProxy* session_ = nullptr;
    GDBusProxy* properties_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    std::mutex cache_mutex_;
    std::map<std::string, GVariant*> cache_;  // owned references
    std::atomic<bool> active_{false};
    login1_active_handler_t active_changed_;
};

}  // namespace desktop
