// frontend/session/frontend_tunnels.h: the session's TCP tunnels, a part of
// the viewer's session controller (frontend_session_t owns it): the peer's
// rules as the settings hold them (alias and client ID) go to the service
// (IPC 0x42) once the view is ready, changed rules follow while the session
// runs, and the rules the tunnel dialog ended with go when all are usable.
//
// Threads: the start on the view's thread, the dialog's rules on the GUI
// thread, the reloads on the store's notifying thread, the stop on any
// (close, teardown). One lock, tunnel_watch_lock_, guards the watch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/text/string.h"
#include "frontend/session/session_window.h"

namespace base {
class config_watcher_t;
}
namespace tunnel {
class tcp_tunnel_rules_t;
}

namespace session {

class i_frontend_app_t;
class i_session_link_t;

class frontend_tunnels_t {
public:
    // Both borrowed: they outlive the part.
    frontend_tunnels_t(i_frontend_app_t& app, i_session_link_t& link);
    frontend_tunnels_t(const frontend_tunnels_t&) = delete;
    frontend_tunnels_t& operator=(const frontend_tunnels_t&) = delete;
    ~frontend_tunnels_t();

    // The peer's rules (`client`; by `alias` too when the address was
    // typed with one), unless tunnels are switched off or a rule is
    // unusable (the window's dialog then shows them); then the watch of
    // their keys, unless the session is given up.
    void start(uint32_t client, const base::string_t& typed_address);
    // Stops reloading the rules on their keys' changes.
    void stop_watch();
    // The dialog's rules, when all are usable.
    void apply(const tcp_tunnel_set_t& rules);
    // Both rule lists and the peer's tunnel script to the service, with
    // the usage event "tcp_tunnel" once when there are rules.
    void send(const tunnel::tcp_tunnel_rules_t& forward,
              const tunnel::tcp_tunnel_rules_t& backward);

private:
    i_frontend_app_t& app_;
    i_session_link_t& link_;
    std::atomic<bool> tunnels_logged_{false};
    // From the first start to the close: changed rule keys send the
    // reloaded rules.
    std::mutex tunnel_watch_lock_;
    std::unique_ptr<base::config_watcher_t> tunnel_watch_;
};

}  // namespace session
