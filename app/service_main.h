// app/service_main.h: the service role until the service hub is built: one
// fiber scheduler on the main thread, registered in the IPC namespace as
// the service, accepting and serving local IPC connections, stopping
// cleanly on SIGTERM or SIGINT.
#pragma once

#include <cstdint>

#include "base/string.h"
#include "ipc/service_packets.h"

namespace base {
class config_store_t;
}

namespace app {

// The command-line tools ask the service to drop the cached remote
// configuration.
using ipc::ipc_delete_config_cache_pkt_t;

// Runs the service in namespace `prefix` (global for the installed system
// service) on the calling thread until a stop signal arrives on
// `signal_fd` (from base::block_stop_signals; closed here). Exit code: 0 after a
// clean stop; 1 when a live service is registered already or the set-up
// failed. The installed service (`global`) keeps the desktop entry that
// starts `program` "--tray" at every login in "/etc/xdg/autostart/" while
// it runs. With `store` (borrowed), the service keeps the client's
// identity there and holds the main relay connection, which publishes its
// state into it.
int run_service(const base::string_t& prefix, bool global, int signal_fd,
                const base::string_t& program, base::config_store_t* store = nullptr);

}  // namespace app
