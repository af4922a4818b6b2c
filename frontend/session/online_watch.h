// frontend/session/online_watch.h: what the viewer's session controller
// needs of the front end's watch of remote clients' online state (the
// account manager's, over the service's online monitor). While the remote
// computer restarts, the controller watches its peer and reconnects once
// the peer is back.
#pragma once

#include <cstdint>

namespace session {

// Told the watched client's state. Any thread.
class i_online_observer_t {
public:
    virtual ~i_online_observer_t();
    // `flags` bit 0: the client is online.
    virtual void on_peer_online(uint32_t flags, uint32_t client_id) = 0;
};

class i_online_watch_t {
public:
    virtual ~i_online_watch_t();
    // Reports `client_id`'s state to `observer` (borrowed until unwatch)
    // from now on; a second watch of the same observer replaces the first.
    virtual void watch(uint32_t client_id, i_online_observer_t& observer) = 0;
    // Once this returns `observer` is not called again. Never called from
    // within the observer's own report.
    virtual void unwatch(i_online_observer_t& observer) = 0;
};

}  // namespace session
