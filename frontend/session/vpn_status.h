// frontend/session/vpn_status.h: what the service reported of a session's
// VPN (IPC 0x44), as the viewer's controller keeps it.
#pragma once

#include <cstdint>

#include "vexnet/ip_address.h"

namespace ipc {
class ipc_vpn_state_pkt_t;
}

namespace session {

// The VPN states of a kind-0 report.
enum vpn_report_state_t : uint8_t {
    vpn_stopped = 0,
    vpn_reset = 1,
    vpn_connected = 2,
    vpn_addresses_dropped = 3,
};

// The traffic summed over the reports (wrapping at 2^64, as counters do)
// and both ends' addresses while the VPN stands. One thread at a time.
struct vpn_status_t {
    uint64_t sent = 0;
    uint64_t received = 0;
    vexnet::ip_address_t local;
    vexnet::ip_address_t remote;
    bool connected = false;

    // Kind 1 adds the counters; kind 2 sets the addresses (the peer's
    // first); kind 0 records whether the VPN is connected, and a reset or
    // a stop clears everything, dropped addresses only the addresses.
    // Other kinds change nothing.
    void apply(const ipc::ipc_vpn_state_pkt_t& report);
};

}  // namespace session
