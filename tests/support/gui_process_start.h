// tests/support/gui_process_start.h: the first steps every stand-in GUI
// process takes: its version recorded, the run's prefix taken from the
// environment, the desktop session found as every process finds it (the
// fake logind of the test's private system bus, or the own user's without
// one), the namespace opened and this process registered as a front end.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/config/config.h"
#include "app/config/paths.h"
#include "app/roles/roles.h"
#include "base/system/folders.h"
#include "base/system/process.h"
#include "desktop/session_provider_scope.h"
#include "ipc/namespace.h"

namespace test {

struct gui_process_start_t {
    std::unique_ptr<desktop::session_provider_scope_t> desktop_sessions;
    ipc::ipc_namespace_t space;
    base::process_handle_t own{};
    // The running service, found once registered (may be empty).
    base::process_handle_t service{};
};

// 0 once registered ("registered" said); else says why and returns the
// exit code: 4 without a namespace, 5 when registering fails.
inline int start_gui_process(gui_process_start_t& start,
                             const std::function<void(const std::string&)>& say) {
    (void)app::record_program_version();
    if (const char* prefix = app::custom_prefix_from_environment(stderr))
        base::set_custom_prefix(prefix);
    start.desktop_sessions = desktop::install_session_provider(false, false);
    if (!start.space.open(base::product_prefix(), false)) {
        say("no namespace");
        return 4;
    }
    start.own = base::process_handle_from_pid(getpid());
    if (!start.space.register_self(ipc::process_kind_t::frontend, start.own)) {
        say("not registered");
        return 5;
    }
    say("registered");
    start.service = start.space.find_process(ipc::process_kind_t::service, ipc::any_session);
    return 0;
}

// The files of this user in the run's prefix (user.conf, system.conf), as
// a portable front end finds them.
inline app::config_paths_t portable_frontend_paths() {
    app::role_paths_set(app::compute_role_paths(false, uint32_t(getuid())));
    app::config_paths_t paths;
    paths.user_conf = app::user_path("user.conf");
    paths.system_conf = app::global_config_path("system.conf");
    return paths;
}

}  // namespace test
