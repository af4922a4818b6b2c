// desktop/logind_provider.h: the desktop-session provider over systemd-logind.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/system/session_provider.h"
#include "base/threads/lock.h"
#include "desktop/internal/rescan_pace.h"
#include "desktop/login1_client.h"
#include "desktop/session_facts.h"

namespace desktop {

// Mirrors logind's sessions and holds the active local desktop session:
// active, not remote, on a seat, not opened by su or sudo, on a virtual
// console or none. In signal mode (`rescan_on_query` false) logind's
// signals keep it current; they arrive through the GLib main context that
// was the thread's default at construction, and the owner runs it. In
// rescan mode the queries that need a fresh answer rescan first, at most
// once per rescan_interval_ms; callers between rescans, and callers that
// find another thread scanning, get the last scan's answer at once.
class logind_provider_t : public base::session_provider_t {
public:
    static constexpr uint64_t rescan_interval_ms = 250;

    // `bus` is borrowed for the construction (the clients keep their own
    // references). Scans once.
    // `clock` paces the rescans (null: the monotonic clock).
    logind_provider_t(GDBusConnection* bus, bool rescan_on_query,
                      const base::clock_source_t* clock = nullptr);
    ~logind_provider_t() override;

    uint32_t current_session() const override;
    int64_t active_user() const override;
    bool is_x11_session() const override;
    bool is_x11_session_quick() const override;
    bool is_wayland_session() const override;
    bool is_greeter_session() const override;
    bool is_available() const override;
    std::string display_name() const override;
    std::string seat_id() const override;
    std::string xdg_session_id() const override;
    bool can_reboot() const override;
    bool reboot() override;
    bool lock_session() override;
    bool can_lock_session() const override { return true; }

    // Rescans run so far (tests and benchmarks).
    uint64_t rescans() const { return rescans_.load(); }

private:
    using client_ptr_t = base::ref_ptr_t<login1_session_client_t>;

    session_facts_t facts(bool fresh) const;
    void rescan_if_due() const;
    void rescan();
    client_ptr_t make_client(const std::string& path);
    // `fresh_active` false (a signal told): Active as the signals left it.
    bool passes(login1_session_client_t& client, bool fresh_active = true);
    // Makes `client` (null: none) the active session; true when it changed.
    bool activate(const client_ptr_t& client);
    void on_session_new(const std::string& id, const std::string& path);
    void on_session_removed(const std::string& id, const std::string& path);
    void on_active_changed(const std::string& path, bool active);

    GDBusConnection* bus_ = nullptr;  // own reference
    const bool rescan_on_query_;
    internal::rescan_pace_t pace_;
    mutable login1_manager_client_t manager_;
    base::recursive_mutex_t state_mutex_;  // the list, the active client
    std::vector<client_ptr_t> sessions_;
    client_ptr_t active_;
    std::atomic<bool> available_{false};
    std::atomic<uint64_t> rescans_{0};
    mutable std::mutex facts_mutex_;
    session_facts_t facts_;
};

}  // namespace desktop
