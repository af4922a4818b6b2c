// service/hub/internal/ipc_connection.h: the pieces of a local process's connection that
// the connection fiber (service_t::on_connection) and its tests share: the
// peer as the hub records it, and the refusal of a second unique process.
#pragma once

#include <cstdint>

#include "base/ipc/local_socket.h"

namespace fiber {
class fiber_t;
}
namespace ipc {
class ipc_namespace_t;
class ipc_socket_t;
}  // namespace ipc
namespace base {
struct process_handle_t;
}

namespace service {

struct process_identity_t;
class service_t;

// "service", "backend", "frontend", "control", "global_settings",
// "settings", "message_system", "hub"; anything else "unknown".
const char* process_kind_name(uint32_t kind);

// The peer of a connection: false when the namespace has no entry for
// `handle`. The entry's kind and desktop session are taken only as far as
// `credential` backs them; otherwise the peer is a process of kind 0 in the
// desktop session of its uid, labelled "<pid> (unknown, uid <uid>)".
[[nodiscard]] bool identify_local_peer(ipc::ipc_namespace_t& space,
                                       const base::process_handle_t& handle,
                                       const base::peer_credential_t& credential,
                                       process_identity_t& identity);

// A hello whose flags ask to be the only connection of its kind in its
// desktop session while another is served: IPC 0x2a {1} to the newcomer
// and, for a hub, IPC 0x2d {2} posted to the connection it found. True
// when refused.
[[nodiscard]] bool refuse_duplicate(service_t& service, ipc::ipc_socket_t& socket,
                                    fiber::fiber_t* self, const process_identity_t& id,
                                    uint32_t flags);

}  // namespace service
