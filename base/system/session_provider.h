// base/system/session_provider.h: the process-wide source of the current desktop
// session. The desktop layer installs the real provider at start-up; until
// then a provider that knows no session answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/threads/lock.h"

namespace base {

// Told when the active desktop session changes; the listener then asks the
// provider what it needs. Called on the thread where the provider saw the
// change (the GLib main loop's, or a querying thread).
class i_session_listener_t {
public:
    virtual ~i_session_listener_t();
    virtual void on_session_changed() = 0;
};

class session_provider_t {
public:
    static constexpr uint32_t no_session = 0xffffffffu;

    session_provider_t();
    session_provider_t(const session_provider_t&) = delete;
    session_provider_t& operator=(const session_provider_t&) = delete;
    // Listeners are not told.
    virtual ~session_provider_t();

    // Every query may be called from any thread. This base knows no session
    // and answers the none values.

    // The active desktop session's number: stable for one session and
    // different between sessions; no_session when there is none.
    virtual uint32_t current_session() const;
    // The user id of the active session's owner; -1 when there is none.
    virtual int64_t active_user() const;
    // The active session is graphical on an X11 server.
    virtual bool is_x11_session() const;
    // The same question answered from what the provider holds, never
    // asking its session service.
    virtual bool is_x11_session_quick() const;
    virtual bool is_wayland_session() const;
    // The display manager's login screen is the active session.
    virtual bool is_greeter_session() const;
    // The provider reached its session service and could list sessions.
    virtual bool is_available() const;
    // The active session's X11 display, seat and XDG_SESSION_ID; "" when
    // none or unknown.
    virtual std::string display_name() const;
    virtual std::string seat_id() const;
    virtual std::string xdg_session_id() const;
    // Whether the machine may be restarted from here, and the restart
    // itself (true when the request was accepted). The base answers false
    // to both and restarts nothing.
    virtual bool can_reboot() const;
    virtual bool reboot();
    // Locks the active session's screen through the session service; true
    // when it accepted.
    virtual bool lock_session();
    virtual bool can_lock_session() const;

    // `listener` is borrowed until remove_listener; registering it twice
    // keeps one registration, removing an unknown one does nothing. Both
    // may be called from inside on_session_changed.
    void add_listener(i_session_listener_t* listener);
    void remove_listener(i_session_listener_t* listener);

protected:
    // Calls every registered listener once, in registration order; a
    // listener removed during the walk is not called afterwards.
    void notify_listeners();

private:
    recursive_mutex_t listeners_mutex_;
    std::vector<i_session_listener_t*> listeners_;
};

// The active desktop session's user id as the installed provider reports
// it, -1 when there is none.
int64_t active_session_uid();

// The installed provider, never null (the base provider when none is
// installed).
session_provider_t* session_provider_get();
// Installs `provider` (borrowed: it must outlive its use); null goes back
// to the base provider.
void session_provider_set(session_provider_t* provider);

}  // namespace base
