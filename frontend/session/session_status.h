// frontend/session/session_status.h: the session's status as the page shows
// it (tab state, activity icons, the monitor the remote user works on).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/text/string.h"
#include "frontend/session/session_window.h"

namespace session {

struct session_snapshot_t {
    bool network_activity = false;
    bool disk_activity = false;
    bool privacy = false;
    base::string_t cipher;
    base::string_t fingerprint;
    std::optional<std::vector<base::string_t>> clipboard_files;
    uint32_t transfer_percent = 0;
    int32_t active_monitor = -1;
};

// 1 connecting, 2 established, 6 ended.
enum session_state_t : uint32_t {
    session_connecting = 1,
    session_established = 2,
    session_ended = 6,
};

// Read by the page from the GUI thread; the controller keeps it current.
class session_status_t {
public:
    virtual ~session_status_t();
    virtual session_snapshot_t snapshot() const = 0;
    // Microseconds since the session began.
    virtual int64_t duration_us() const = 0;
    virtual session_state_t state() const = 0;
    // The peer as the page names it.
    virtual peer_info_t peer() const = 0;
    // 1: a direct connection; other values go through a relay.
    virtual uint32_t route() const = 0;
    // True while the session is still being set up.
    virtual bool connecting() const = 0;
};

// Told when the session's status changes; the page implements it. Any
// thread: the page reads the status and carries widget work to the GUI
// thread. Null stands for a session that has gone.
class i_session_status_listener_t {
public:
    virtual ~i_session_status_listener_t();
    // State, peer or route changed: the tab and the bar follow.
    virtual void session_changed(const session_status_t* status) = 0;
    virtual void duration_changed(const session_status_t& status) = 0;
    virtual void network_activity(const session_status_t& status) = 0;
    virtual void disk_activity(const session_status_t& status) = 0;
    virtual void privacy_changed(const session_status_t& status) = 0;
    virtual void cipher_changed(const session_status_t& status) = 0;
    virtual void clipboard_files(const session_status_t& status) = 0;
    virtual void transfer_progress(const session_status_t& status) = 0;
    virtual void active_monitor(const session_status_t& status) = 0;
};

}  // namespace session
