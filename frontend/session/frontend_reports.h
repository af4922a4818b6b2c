// frontend/session/frontend_reports.h: the peer's last on/off reports, a
// part of the viewer's session controller (frontend_session_t owns it):
// desktop state, encoder paused, privacy, VPN ready, the monitor it shows
// and the service's record of the peer, each told to the main window's
// entry as it arrives.
//
// Threads: the reports on the channel's workers, the readers on any. One
// lock, reports_lock_, guards the record; no call leaves the part under it.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace prot {
class sess_state_notice_pkt_t;
}

namespace session {

class session_listener_t;

struct peer_reports_t {
    bool desktop_state = false;
    bool paused = false;
    bool privacy = false;
    bool vpn_ready = false;
    uint8_t monitor = 255;  // 255: none
    // The service's record of the peer (IPC 0x10).
    base::string_t text;
    base::shared_buffer_t data;
};

class frontend_reports_t {
public:
    frontend_reports_t() = default;
    frontend_reports_t(const frontend_reports_t&) = delete;
    frontend_reports_t& operator=(const frontend_reports_t&) = delete;

    peer_reports_t snapshot();
    void set_record(const base::string_t& text, const base::shared_buffer_t& data);
    void set_vpn_ready(bool ready);
    void set_monitor(uint8_t monitor);
    // A state notice of kinds 0 to 4, recorded, then told `listener`
    // (borrowed for the call); other kinds change nothing.
    void on_state_notice(const prot::sess_state_notice_pkt_t& packet, session_listener_t& listener);

private:
    std::mutex reports_lock_;
    peer_reports_t reports_;
};

}  // namespace session
