// service/hub/routing_rows.h: the rows of the hub dispatcher that only move
// packets: session packets from local processes to sessions, notices for
// the tray or front end of the sender's desktop session, requests another
// process answers (kept as pending entries until then), flag changes,
// clipboard changes for the other sessions of a desktop session, print
// events and the tray's script process.
//
// A local user must not reach another user's remote session: packets that
// name a session or desktop session go only where the sender's verified
// desktop session is (root may name any), and a script process is taken
// only from the tray of the session's desktop session.
#pragma once

#include <cstdint>

#include "base/ipc/local_socket.h"
#include "base/memory/hash_map.h"
#include "fiber/msg.h"

namespace ipc {
class ipc_socket_t;
}

namespace service {

class service_t;
struct process_identity_t;

// Session id of IPC 0x03 that means every session of the sender's desktop
// session.
constexpr uint32_t every_own_session = 0xffffffff;

// Whether a sender of `uid` whose verified desktop session is
// `sender_session` may hand packets to a session of `target_session`.
[[nodiscard]] bool may_reach_session(uint32_t uid, uint32_t sender_session,
                                     uint32_t target_session);

// IPC 0x6d: op 0 sets `key` to `value` (insert or overwrite), op 1 erases
// it; any other op changes nothing.
void apply_flag_change(base::hash_map_t<uint32_t, uint8_t>& table, uint32_t op, uint32_t key,
                       uint8_t value);

// One routing row of the connection of `peer`; false when `m` is none.
[[nodiscard]] bool handle_routing_row(service_t& service, const fiber::msg_ref_t& m,
                                      const process_identity_t& peer,
                                      const base::peer_credential_t& credential,
                                      ipc::ipc_socket_t& socket);

}  // namespace service
