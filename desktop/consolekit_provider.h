// desktop/consolekit_provider.h: the desktop-session provider over ConsoleKit.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/system/session_provider.h"
#include "base/threads/lock.h"
#include "desktop/consolekit_client.h"
#include "desktop/internal/rescan_pace.h"
#include "desktop/session_facts.h"

namespace desktop {

// Lists the local sessions of every seat and holds the first one that is
// active and shows an X11 display. Signal and rescan modes as
// logind_provider_t: in signal mode the seats' and sessions' signals keep
// it current through the GLib main context that was the thread's default
// at construction; in rescan mode the queries rescan first, at most once
// per rescan_interval_ms. Listeners are told every change of the active
// session, also to none.
class consolekit_provider_t : public base::session_provider_t {
public:
    static constexpr uint64_t rescan_interval_ms = 250;

    // `bus` is borrowed for the construction.
    // `clock` paces the rescans (null: the monotonic clock).
    consolekit_provider_t(GDBusConnection* bus, bool rescan_on_query,
                          const base::clock_source_t* clock = nullptr);
    ~consolekit_provider_t() override;

    uint32_t current_session() const override;
    int64_t active_user() const override;
    // Only a session with an X11 display counts: a text console has
    // nothing to show.
    bool is_x11_session() const override;
    bool is_x11_session_quick() const override;
    bool is_available() const override;
    std::string display_name() const override;
    bool can_reboot() const override;
    bool reboot() override;
    bool lock_session() override;
    bool can_lock_session() const override { return true; }

    // Sessions listed now (tests).
    size_t listed_sessions() const;

private:
    using seat_ptr_t = base::ref_ptr_t<consolekit_seat_t>;
    using session_ptr_t = base::ref_ptr_t<consolekit_session_t>;

    session_facts_t facts(bool fresh) const;
    void rescan_if_due() const;
    void rescan();
    void watch_seat(consolekit_seat_t& seat);
    void watch_session(consolekit_session_t& session);
    // Finds the active session again; tells the listeners when it changed.
    void refresh_active();
    void on_session_active_changed(bool active);
    void on_session_added(const std::string& path);
    void on_session_removed(const std::string& path);

    GDBusConnection* bus_ = nullptr;  // own reference
    const bool rescan_on_query_;
    internal::rescan_pace_t pace_;
    mutable consolekit_manager_t manager_;
    base::recursive_mutex_t state_mutex_;
    std::vector<seat_ptr_t> seats_;
    std::vector<session_ptr_t> sessions_;
    session_ptr_t active_;
    std::atomic<bool> available_{false};
    mutable std::mutex facts_mutex_;
    session_facts_t facts_;
};

}  // namespace desktop
