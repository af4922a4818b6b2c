// service/hub/internal/local_requests.h: the rules the IPC connection fiber and the
// dispatcher apply to a local process: whether an outgoing session may
// start and may go direct, and which packets greet a process of each kind,
// in their order.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"

namespace base {
class config_store_t;
}

namespace service {

// Request types of a local process's session request (IPC 0x00).
enum local_request_t : uint32_t {
    local_outgoing_session = 1,
    local_peer_query = 2,
    local_playback = 3,
};

// The outgoing-session limit that is reached, {0, 26}.
inline constexpr result_t outgoing_limit_reached{result_category_general, 26};

// qx.session.limit_outgoing (0 or not a number: no limit) against the
// outgoing sessions running; only requests of type 1 are limited.
bool outgoing_allowed(const base::config_store_t& config, uint32_t request_type,
                      uint32_t outgoing_sessions);
// qx.vexnet.direct true and the request's flag bit 0 ("never direct")
// clear.
bool direct_allowed(const base::config_store_t& config, uint32_t request_flags);

// What decides the greeting besides the kind.
struct greeting_facts_t {
    uint32_t kind = 0;
    bool config_handshake = false;  // qx.features.vexnet_config_layer and a signed configuration
    bool discovery = false;         // the discovery component exists
    bool backend_items = false;     // broadcast items are collected for backends
};
// The IPC types the dispatcher sends before its main loop, in order:
// 0x62 (handshake), 0x1a and 0x6f (tray), 0x2a, 0x07, 0x46 (front end
// with discovery), 0x66 (backend with items).
std::vector<uint8_t> greeting_packets(const greeting_facts_t& facts);

}  // namespace service
