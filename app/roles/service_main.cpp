#include "app/roles/service_main.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/config/config_custom.h"
#include "app/config/paths.h"
#include "app/launcher.h"
#include "base/log/log.h"
#include "base/system/folders.h"
#include "ipc/namespace.h"
#include "service/hub/service.h"

namespace app {

namespace {

const char* const autostart_folder = "/etc/xdg/autostart/";

}  // namespace

void service_config_t::on_config_changed(int32_t layer) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (hub_)
        hub_->settings_changed(layer);
}

void service_config_t::attach(service::service_t* hub) {
    std::lock_guard<std::mutex> hold(mutex_);
    hub_ = hub;
}

int run_service(const base::string_t& prefix, bool global, int signal_fd,
                const base::string_t& program, service_config_t* config) {
    base::logger_t log("service");
    if (signal_fd < 0) {
        log.error("stop signals cannot be read: the service does not start");
        return 1;
    }
    service::service_options_t options;
    options.prefix = prefix;
    options.is_system = global;
    options.signal_fd = signal_fd;
    options.program = program;
    options.data_folder = data_folder();
    options.global_folder = global_config_path(base::string_t());
    options.custom_client_id = custom_client_id();
    options.store = config ? &config->store() : nullptr;
    options.banner = true;
    // Read once here: only whoever starts the service points its backends
    // at another program.
    const char* backend = getenv("QX_BACKEND_PROGRAM");
    const std::string backend_program = backend ? backend : "";
    if (!backend_program.empty())
        log.warning("backends start from %s", backend_program.c_str());
    options.make_launcher = [program, backend_program](ipc::ipc_namespace_t& space) {
        auto launcher = std::make_unique<process_launcher_t>(&space, program);
        launcher->set_backend_program(backend_program);
        return std::unique_ptr<service::launcher_t>(std::move(launcher));
    };
    options.make_download_packet = service::download_packet;
    // Every desktop login of the machine starts a tray; only where desktops
    // keep autostart entries.
    options.autostart = [program](bool write) {
        if (write && !base::is_directory(autostart_folder))
            return false;
        return tray_autostart_write(write, autostart_folder, program);
    };
    int code = 1;
    bool failed = true;
    {
        service::service_t hub(std::move(options));
        if (config)
            config->attach(&hub);
        code = hub.run();
        failed = hub.failed();
        if (config)
            config->attach(nullptr);
    }
    close(signal_fd);
    // A stop signal ends the hub with code 1, its idle rule with 0: both
    // are a clean end of the process.
    log.info("the service hub ended with code %d%s", code, failed ? " after a failed start" : "");
    return failed ? 1 : 0;
}

}  // namespace app
