// app/roles/service_main.h: the service roles' entry point: builds what the
// roles layer owns (the configuration store, the launcher, the paths, the
// tray autostart entry) and hands it to the service hub.
#pragma once

#include <cstdint>
#include <mutex>

#include "app/config/config.h"
#include "base/text/string.h"
#include "ipc/service_packets.h"

namespace base {
class config_store_t;
}

namespace service {
class service_t;
}

namespace app {

// The service's configuration. A layer the service itself writes (the
// relay's state, the alias, the Wake-on-LAN hash...) is announced to every
// GUI process, which reads it again: else a front end started before the
// relay came online would show it offline for good.
class service_config_t final : public config_t {
public:
    using config_t::config_t;
    // Any thread; calls come only between attach(hub) and attach(nullptr).
    void on_config_changed(int32_t layer) override;
    void attach(service::service_t* hub);

private:
    std::mutex mutex_;
    service::service_t* hub_ = nullptr;
};

// The command-line tools ask the service to drop the cached remote
// configuration.
using ipc::ipc_delete_config_cache_pkt_t;

// Runs the service hub in namespace `prefix` (global for the installed
// system service) on the calling thread until a stop signal arrives on
// `signal_fd` (from base::block_stop_signals; closed here), its idle rule
// ends a local service, or a local service finds itself alone. Exit code:
// 0 after any of those; 1 when a live service is registered already or
// the set-up failed. `config` (may be null) is the service's layered
// configuration. The installed service (`global`) keeps the desktop entry
// that starts `program` "--tray" at every login in "/etc/xdg/autostart/"
// while it runs.
int run_service(const base::string_t& prefix, bool global, int signal_fd,
                const base::string_t& program, service_config_t* config = nullptr);

}  // namespace app
