// quenlix-keepalive: a registered process of the installation that keeps
// a local service from ending (a local service alone in its namespace
// ends at once, and one whose last window closed 10 s later), for scripts
// and tests without a window.
//   quenlix-keepalive [kind]
// Registers in the local namespace of the product prefix (QX_PREFIX
// honoured) as `kind` in the current desktop session, prints "registered"
// (or "refused" and exits 1), and stays until SIGTERM, SIGINT or SIGHUP.
// Kinds 2 (backend), 3 (front end), 4 (tray), 6 (settings), 7 (message
// window) and 8 (hub, the default) keep the service; 5 (the machine's
// settings) does not. 2 and 4 are one per desktop session: refused while
// the session's own backend or tray runs.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "app/roles/roles.h"
#include "base/log/log.h"
#include "base/system/folders.h"
#include "base/system/process.h"
#include "desktop/session_provider_scope.h"
#include "ipc/namespace.h"

int main(int argc, char** argv) {
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stop, s);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    base::log_sink_init(false);
    // The namespace's name carries the program version.
    app::record_program_version();
    if (const char* prefix = app::custom_prefix_from_environment(stderr))
        base::set_custom_prefix(prefix);
    const auto desktop_sessions = desktop::install_session_provider(false, false);
    const uint32_t kind = argc > 1 ? uint32_t(strtoul(argv[1], nullptr, 10)) : 8;
    if (kind < 2 || kind > 8) {
        fprintf(stderr, "quenlix-keepalive: the kind is 2 to 8\n");
        return 2;
    }
    ipc::ipc_namespace_t space;
    if (!space.open(base::product_prefix(), false)) {
        fprintf(stderr, "quenlix-keepalive: the local namespace cannot be opened\n");
        return 1;
    }
    if (!space.register_self(ipc::process_kind_t(kind), base::process_handle_from_pid(getpid()))) {
        printf("refused\n");
        return 1;
    }
    printf("registered\n");
    fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    space.close();
    return 0;
}
