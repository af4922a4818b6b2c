// app/roles/service_start.h: what a GUI role does first: find the service, start
// a local one when none runs, and start the tray of its desktop session.
#pragma once

#include <cstdint>

#include "app/roles/cmdline.h"
#include "base/system/process.h"
#include "base/text/string.h"

namespace ipc {
class ipc_namespace_t;
enum class process_kind_t : uint32_t;
}  // namespace ipc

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

// A GUI role of `kind` at its start, before its window:
// find_or_start_service, with this process's own row reserved (`starting`,
// as `kind`) in the local namespace before a service is started, since a
// local service alone in its namespace ends at once. The role's own
// register_self later takes the row over. The row stays when a running
// service was found or none could be started; it goes with this process.
base::process_handle_t start_role_service(ipc::ipc_namespace_t& space, process_launcher_t& launcher,
                                          const base::string_t& prefix, ipc::process_kind_t kind,
                                          const service_wait_t& wait = {});

// The front end and the settings: "--tray" in the current desktop session
// unless one runs there. False when no session is known or nothing was
// started.
bool start_session_tray(process_launcher_t& launcher);

// What a role needs running before it starts, called by main once the
// launcher is built: the front end ("--frontend", "--file-transfer"), the
// settings and the tray find or start the service (start_role_service);
// the front end and the settings then start the tray of their desktop
// session. Other roles, and any role whose effective user `euid` is root
// (which must not leave a root service behind for a user's desktop), start
// nothing. The service's handle when one runs.
base::process_handle_t start_role_needs(mode_t mode, uint32_t euid, ipc::ipc_namespace_t& space,
                                        process_launcher_t& launcher, const base::string_t& prefix);

}  // namespace app
