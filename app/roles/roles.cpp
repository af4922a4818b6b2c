#include "app/roles/roles.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/config/config.h"
#include "app/config/paths.h"
#include "app/crash_handler.h"
#include "app/frontend/frontend_app.h"
#include "app/roles/backend_role.h"
#include "app/roles/cli_tools.h"
#include "app/roles/service_main.h"
#include "app/roles/settings_role.h"
#include "app/roles/tray_role.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/system/version.h"
#include "input/input_blocker.h"
#include "ipc/namespace.h"

namespace app {
namespace {

const role_t roles[] = {
    {mode_t::frontend, 3, "front", true, true},
    {mode_t::file_transfer, 3, "front", true, true},
    {mode_t::accept, 3, "front", true, false},
    {mode_t::play, 3, "front", true, true},
    {mode_t::playback_browser, 3, "front", true, false},
    {mode_t::settings, 6, "sett", true, true},
    {mode_t::admin_settings, 5, "asett", true, true},
    {mode_t::tray, 4, "tray", true, true},
    {mode_t::message_system, 7, "msgw", true, false},
    {mode_t::service, 1, "svc", false, true},
    {mode_t::local_service, 1, "lsvc", false, true},
    {mode_t::backend, 2, "back", true, true},
    {mode_t::set_password, 0, "cli", false, true},
    {mode_t::get_alias, 0, "cli", false, true},
    {mode_t::get_id, 0, "cli", false, true},
    {mode_t::get_status, 0, "cli", false, true},
    {mode_t::delete_config_cache, 0, "cli", false, true},
    {mode_t::version, 0, "qx", false, true},
    {mode_t::finish_update, 0, "qx", false, true},
    {mode_t::unblock_input, 0, "unblk", false, true},
};

const base::logger_t& roles_logger() {
    static const base::logger_t log("roles");
    return log;
}

int not_built(const role_t& role) {
    roles_logger().error("the role of %s is not built yet", mode_option(role.mode));
    fprintf(stderr, "quenlix: %s is not available in this build.\n", mode_option(role.mode));
    return exit_not_built;
}

// The layers of the service roles: system.conf and service.conf of the
// installation (the data folder of a portable one).
std::unique_ptr<service_config_t> service_config(bool system) {
    config_paths_t paths;
    paths.system_conf = global_config_path("system.conf");
    paths.service_conf = global_config_path("service.conf");
    try {
        auto config = std::make_unique<service_config_t>(
            system ? 20 : 10, config_load_system | config_load_service, paths);
        roles_logger().debug("the service's configuration is read from %s and %s",
                             paths.system_conf.c_str(), paths.service_conf.c_str());
        return config;
    } catch (const base::exception_t& e) {
        roles_logger().error("the service's configuration cannot be read: %s", e.what());
        return nullptr;
    }
}

}  // namespace

const role_t& role_of(mode_t mode) {
    for (const role_t& r : roles)
        if (r.mode == mode)
            return r;
    roles_logger().explode("mode %u has no role", uint32_t(mode));
}

base::string_t record_program_version() {
    base::program_version_set(base::version_t::construct(6, 4, 2, 0, nullptr, "(unknown)", "", ""));
    return base::program_version().to_string();
}

const char* custom_prefix_from_environment(FILE* err) {
    const char* p = getenv("QX_PREFIX");
    if (!p || !*p)
        return nullptr;
    const size_t n = strlen(p);
    bool ok = n <= 24;
    for (size_t i = 0; ok && i < n; ++i)
        ok = (p[i] >= 'a' && p[i] <= 'z') || (p[i] >= '0' && p[i] <= '9');
    if (!ok) {
        if (err)
            fprintf(err,
                    "quenlix: QX_PREFIX must be 1 to 24 lower-case letters or digits; ignored\n");
        return nullptr;
    }
    return p;
}

crash_action_t crash_action_of(mode_t mode) {
    return mode == mode_t::backend ? &input::local_input_blocker_t::crash_action : nullptr;
}

int run_role(role_context_t& ctx) {
    const role_t& role = role_of(ctx.command.mode);
    set_crash_action(crash_action_of(ctx.command.mode));
    base::log_set_role_name(role.short_name);
    switch (ctx.command.mode) {
    case mode_t::service:
        if (geteuid() != 0) {
            roles_logger().error("the system service needs root");
            fprintf(stderr,
                    "quenlix: --service is the installed system service and needs root; "
                    "use --local-service for a portable copy.\n");
            return 1;
        }
        {
            std::unique_ptr<service_config_t> config = service_config(true);
            return run_service(ctx.prefix, true, ctx.signal_fd, ctx.program, config.get());
        }
    case mode_t::local_service: {
        // The service's own layers (its trace level among them) apply from
        // here on; a configuration that cannot be read is logged, and the
        // service runs on the defaults.
        std::unique_ptr<service_config_t> config = service_config(false);
        return run_service(ctx.prefix, false, ctx.signal_fd, ctx.program, config.get());
    }
    case mode_t::backend: return run_backend(ctx);
    case mode_t::settings: return run_settings_role(ctx, false);
    case mode_t::admin_settings: return run_settings_role(ctx, true);
    case mode_t::tray: return run_tray_role(ctx);
    case mode_t::frontend:
    case mode_t::file_transfer:
    case mode_t::play: return run_frontend_role(ctx);
    case mode_t::version: printf("%s\n", base::program_version().to_string().c_str()); return 0;
    case mode_t::finish_update:
        // Nothing is left to finish after an update of this system.
        roles_logger().info("finishing an update: nothing to do");
        return 0;
    case mode_t::delete_config_cache:
    case mode_t::set_password:
    case mode_t::get_alias:
    case mode_t::get_id:
    case mode_t::get_status: return run_cli_tool(ctx.command.mode, ctx.prefix, stdout);
    case mode_t::unblock_input:
        // The display is the one the launcher put into DISPLAY.
        return input::run_unblock_input(ctx.command.device_ids);
    default: return not_built(role);
    }
}

}  // namespace app
