// service/handoff/main_rows.h: the rows of the service's main loop that pass
// updates on to the local processes: discovery's data, peer list and
// status to the front ends of the desktop sessions that asked for them, a
// new signed client configuration to every IPC connection, and the
// packets the invitations address to GUI processes.
#pragma once

#include "fiber/msg.h"

namespace service {

class service_t;

// Handles `message` when it is one of these rows; false otherwise.
[[nodiscard]] bool handle_update_row(service_t& service, const fiber::msg_ref_t& message);

}  // namespace service
