// service/handoff/handoff_rows.h: the rows of the hub dispatcher that hand a
// packet to one of the service's components and, where the component
// answers, send its answer to the process: telemetry events and the
// telemetry server's answers, in-app message events, local discovery and
// its peer list, the identity records, Wake-on-LAN, invitation events,
// and the account link's requests and answers. A row whose component is
// absent drops the packet.
#pragma once

#include <cstdint>
#include <vector>

#include "abook/abook_entry.h"
#include "base/ipc/local_socket.h"
#include "discovery/wol/wol_service.h"
#include "fiber/msg.h"
#include "prot/packet.h"
#include "service/hub/service_msgs.h"

namespace ipc {
class ipc_socket_t;
}

namespace service {

class service_t;
struct connection_state_t;
struct process_identity_t;

// The Wake-on-LAN service's answer for the connection that asked: the
// packet goes to the process unchanged.
using discovery::handle_packet_rsp_t;

// IPC 0x41 with discovery's peer list when its state is 0; null
// otherwise (the request is only remembered then).
prot::packet_ref_t peer_list_answer(uint32_t discovery_state,
                                    const std::vector<abook::abook_entry_t>& peers);

// One hand-off row of the connection of `peer`; false when `m` is none.
[[nodiscard]] bool handle_handoff_row(service_t& service, const fiber::msg_ref_t& m,
                                      const process_identity_t& peer, connection_state_t& state,
                                      ipc::ipc_socket_t& socket);

}  // namespace service
