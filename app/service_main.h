// app/service_main.h: the service roles' entry point: builds what the
// roles layer owns (the configuration store, the launcher, the paths, the
// tray autostart entry) and hands it to the service hub.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "ipc/service_packets.h"

namespace base {
class config_store_t;
}

namespace app {

// The command-line tools ask the service to drop the cached remote
// configuration.
using ipc::ipc_delete_config_cache_pkt_t;

// Runs the service hub in namespace `prefix` (global for the installed
// system service) on the calling thread until a stop signal arrives on
// `signal_fd` (from base::block_stop_signals; closed here), its idle rule
// ends a local service, or a local service finds itself alone. Exit code:
// 0 after any of those; 1 when a live service is registered already or
// the set-up failed. `store` (may be null) is the service's layered
// configuration. The installed service (`global`) keeps the desktop entry
// that starts `program` "--tray" at every login in "/etc/xdg/autostart/"
// while it runs.
int run_service(const base::string_t& prefix, bool global, int signal_fd,
                const base::string_t& program, base::config_store_t* store = nullptr);

}  // namespace app
