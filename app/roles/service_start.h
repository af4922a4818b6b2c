// app/roles/service_start.h: what a GUI role does first: find the service, start
// a local one when none runs, and start the tray of its desktop session.
#pragma once

#include <cstdint>

#include "base/system/process.h"
#include "base/text/string.h"

namespace ipc {
class ipc_namespace_t;
}

namespace app {

class process_launcher_t;

// How long a started local service may take to register, and how often
// the namespace is looked at meanwhile.
struct service_wait_t {
    uint32_t timeout_ms = 10000;
    uint32_t poll_ms = 100;
};

// The running service of `prefix` (installed first, then portable), `space`
// left open on its namespace. When none runs: opens (creates) the local
// namespace, starts "--local-service" through `launcher` and looks again
// every poll_ms until timeout_ms. The wait ends early when the started
// service has ended and no other one registered (a second service of the
// namespace refuses to run). An empty handle when no service was found;
// `space` is then closed. Blocks the calling thread (the role's "ctrl").
base::process_handle_t find_or_start_service(ipc::ipc_namespace_t& space,
                                             process_launcher_t& launcher,
                                             const base::string_t& prefix,
                                             const service_wait_t& wait = {});

// The front end and the settings: "--tray" in the current desktop session
// unless one runs there. False when no session is known or nothing was
// started.
bool start_session_tray(process_launcher_t& launcher);

}  // namespace app
