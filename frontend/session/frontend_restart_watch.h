// frontend/session/frontend_restart_watch.h: the wait for a restarting
// peer, a part of the viewer's session controller (frontend_session_t owns
// it). When the service reports that the remote computer restarts, the
// page waits and the application's online watch reports the peer; a peer
// back online after a restart asked for from here reconnects the session.
//
// Threads: the service's events on the channel's workers; the online
// reports on the watch's thread. One lock, save_lock_, guards the test
// that ends a restart's wait; the flags are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "frontend/session/online_watch.h"

namespace session {

class auth_exchange_t;
class i_frontend_app_t;
class session_settings_t;

class frontend_restart_watch_t final : public i_online_observer_t {
public:
    // All borrowed: they outlive the part. `reconnect` opens the session
    // to the peer again.
    frontend_restart_watch_t(i_frontend_app_t& app, session_settings_t& settings,
                             auth_exchange_t& auth, std::function<void()> reconnect);
    frontend_restart_watch_t(const frontend_restart_watch_t&) = delete;
    frontend_restart_watch_t& operator=(const frontend_restart_watch_t&) = delete;
    ~frontend_restart_watch_t() override;

    // The remote computer restarts: the wait begins and the peer is
    // watched.
    void begin();
    // An event ended the wait: the watch ends.
    void end();
    // The controller goes: no report reaches it any more.
    void stop();
    // The remote computer restarts and the page waits for it.
    bool pending() const { return restart_watch_.load(); }
    // The peer's online state is watched.
    bool watched() const { return online_watched_.load(); }

    // i_online_observer_t: the peer came back online after its computer
    // restarted; a pending restart ends and the session reconnects.
    void on_peer_online(uint32_t flags, uint32_t client_id) override;

private:
    i_frontend_app_t& app_;
    session_settings_t& settings_;
    auth_exchange_t& auth_;
    const std::function<void()> reconnect_;
    std::atomic<bool> restart_watch_{false};
    std::atomic<bool> online_watched_{false};
    std::mutex save_lock_;
};

}  // namespace session
