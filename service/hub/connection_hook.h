// service/hub/connection_hook.h: the service hub's hook into the serving of
// each GUI process's IPC connection. It may take a message away from the
// hub; this one takes none and only counts its calls (which tests read to
// see that each point is reached in order).
#pragma once

#include <cstdint>

#include "fiber/msg.h"

namespace ipc {
class ipc_socket_t;
}

namespace service {

class service_t;
struct process_identity_t;

class ipc_connection_hook_t {
public:
    explicit ipc_connection_hook_t(service_t&) {}

    // A control (tray) process got its opening packets.
    void on_control_connected() { ++control_connected; }
    // Once per connection, before its message loop.
    void on_connection_start(ipc::ipc_socket_t&) { ++starts; }
    // Each message before the hub looks at it; true takes it away.
    bool take_message(const process_identity_t&, ipc::ipc_socket_t&, const fiber::msg_ref_t&) {
        ++messages;
        return false;
    }
    // Once, when the connection's loop ended on a quit request.
    void on_connection_end() { ++ends; }

    uint32_t control_connected = 0;
    uint32_t starts = 0;
    uint32_t messages = 0;
    uint32_t ends = 0;
};

}  // namespace service
