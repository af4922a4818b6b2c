// Runs a program as a registered process of the installation: registers
// this process in the namespace of QX_PREFIX as `kind` in its desktop
// session (QX_FIXED_DESKTOP_SESSION), then replaces itself with the
// program, which keeps the pid and so the row, whatever the program does
// with rows of its own.
// Usage: registered_exec <kind> <program> [arguments...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/roles.h"
#include "base/folders.h"
#include "base/process.h"
#include "desktop/fixed_session_provider.h"
#include "ipc/namespace.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: registered_exec <kind> <program> [arguments...]\n");
        return 2;
    }
    (void)app::record_program_version();
    if (const char* prefix = app::custom_prefix_from_environment(stderr))
        base::set_custom_prefix(prefix);
    (void)desktop::install_fixed_session_provider_from_environment();
    ipc::ipc_namespace_t space;
    if (!space.open_existing(base::product_prefix(), false) ||
        !space.register_self(ipc::process_kind_t(std::strtoul(argv[1], nullptr, 10)),
                             base::process_handle_from_pid(getpid()))) {
        std::fprintf(stderr, "registered_exec: not registered\n");
        return 3;
    }
    // The row stays behind in shared memory; the program's process owns it.
    execv(argv[2], argv + 2);
    std::perror("registered_exec");
    return 4;
}
