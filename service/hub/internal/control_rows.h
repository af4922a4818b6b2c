// service/hub/internal/control_rows.h: the orders local processes give the service
// through the hub: stop, update checks, settings fan-out, proxies,
// reconnects, blocked input devices, the configuration reset and the
// global settings window. Orders that act for the whole machine are taken
// only from root or from a process of the active desktop session's user
// whose kind is the one that sends that order; the uid is the kernel's.
#pragma once

#include <cstdint>
#include <vector>

#include "base/ipc/local_socket.h"
#include "fiber/msg.h"

namespace ipc {
class ipc_socket_t;
}

namespace service {

class service_t;
struct process_identity_t;

// The orders that need the check.
enum class order_t : uint8_t {
    stop,              // IPC 0x12 command 0
    config_reset,      // IPC 0x76
    proxies,           // IPC 0x6c
    blocked_inputs,    // IPC 0x4a
    settings_fanout,   // IPC 0x07
    admin_settings,    // IPC 0x2a
    update_check,      // IPC 0x12 command 3, modes 0 and 1
    update_reinstall,  // IPC 0x12 command 3, mode 2: any build, older ones too
};

// What the check knows of the requester and the machine.
struct requester_facts_t {
    uint32_t uid = 0;   // the kernel's, of the connection
    uint32_t kind = 0;  // ipc::process_kind_t the process registered as
    bool active_known = false;
    uint32_t active_uid = 0;  // the active desktop session's user
    bool system = false;      // a system-wide (global namespace) service
};

// Whether `order` is taken from that requester.
[[nodiscard]] bool order_allowed(order_t order, const requester_facts_t& facts);

// Replaces `devices` with `ids`, in order. The capacity starts at the
// present one (5 when it is 0) and doubles until the ids fit; the storage
// is reallocated only when that capacity differs.
void replace_blocked_devices(std::vector<int32_t>& devices, const std::vector<int32_t>& ids);

// One control row of the connection of `peer`; false when `m` is none.
[[nodiscard]] bool handle_control_row(service_t& service, const fiber::msg_ref_t& m,
                                      const process_identity_t& peer,
                                      const base::peer_credential_t& credential,
                                      ipc::ipc_socket_t& socket);

}  // namespace service
