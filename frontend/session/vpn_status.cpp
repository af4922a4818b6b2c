#include "frontend/session/vpn_status.h"

#include "ipc/session_packets.h"

namespace session {

void vpn_status_t::apply(const ipc::ipc_vpn_state_pkt_t& report) {
    switch (report.kind) {
    case ipc::ipc_vpn_state_pkt_t::kind_counters:
        sent += report.count_a;
        received += report.count_b;
        break;
    case ipc::ipc_vpn_state_pkt_t::kind_addresses:
        local = report.address_b;
        remote = report.address_a;
        break;
    case ipc::ipc_vpn_state_pkt_t::kind_state:
        connected = report.state == vpn_connected;
        if (report.state == vpn_reset || report.state == vpn_stopped) {
            *this = vpn_status_t();
        } else if (report.state == vpn_addresses_dropped) {
            local = vexnet::ip_address_t();
            remote = vexnet::ip_address_t();
        }
        break;
    default: break;
    }
}

}  // namespace session
