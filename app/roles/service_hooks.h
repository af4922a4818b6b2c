// app/roles/service_hooks.h: the start-up work of the service layer that every
// process configuration needs: the permission conversions of the
// configuration store, and the trace-file folders.
#pragma once

namespace app {

struct role_paths_t;

// Registers (once per process) the conversions of the legacy permission
// flags on every table layer and the profile layout conversion when
// system.conf and service.conf are both loaded.
void register_permission_conversions();
// The connection and file-transfer traces go to the global folder (system
// service) or the data folder.
void set_service_trace_folders(const role_paths_t& paths);

}  // namespace app
