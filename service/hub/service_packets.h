// service/hub/service_packets.h: two local IPC packets that pass through the
// service hub: 0x55, with which the tray reports the process of a tunnel
// script it started, and 0x37, a relay server notification handed on to a
// local process.
#pragma once

#include <cstdint>

#include "abook/roster_notice.h"
#include "base/system/process.h"
#include "ipc/script_packets.h"
#include "prot/packet.h"

namespace service {

// 0x55, tray to service: the process of a tunnel script it started.
using ipc_pkt_55_t = ipc::script_launch_result_pkt_t;

// 0x37, service to a local process: the roster notice.
using ipc_pkt_37_t = abook::roster_notice_pkt_t;

}  // namespace service
