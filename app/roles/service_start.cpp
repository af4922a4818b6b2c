#include "app/roles/service_start.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/launcher.h"
#include "base/log/log.h"
#include "base/time/clock.h"
#include "ipc/namespace.h"

namespace app {
namespace {

const base::logger_t& service_start_logger() {
    static const base::logger_t log("service_start");
    return log;
}

// Gone, or a zombie nobody reaped yet (the role may have no SIGCHLD
// reaper): neither will register.
bool has_ended(int32_t pid) {
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", int(pid));
    FILE* f = fopen(path, "re");
    if (!f)
        return false;
    char text[512];
    const size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    text[n] = 0;
    // "pid (name) S ...": the name may hold ')' itself.
    const char* close = strrchr(text, ')');
    return close && close[1] == ' ' && close[2] == 'Z';
}

}  // namespace

base::process_handle_t find_or_start_service(ipc::ipc_namespace_t& space,
                                             process_launcher_t& launcher,
                                             const base::string_t& prefix,
                                             const service_wait_t& wait) {
    base::process_handle_t service = space.find_service(prefix);
    if (base::process_handle_valid(service))
        return service;
    // The local namespace exists before the service starts, so the role can
    // register in it whatever the service's timing.
    if (!space.open(prefix, false)) {
        service_start_logger().error("the local namespace %s cannot be opened", prefix.c_str());
        return base::process_handle_t();
    }
    const base::process_handle_t child = launcher.start_local_service();
    if (!base::process_handle_valid(child)) {
        service_start_logger().error("no service runs and none could be started");
        space.close();
        return base::process_handle_t();
    }
    service_start_logger().info("no service runs: local service %d started", child.pid);
    const uint64_t deadline = base::monotonic_ms() + wait.timeout_ms;
    for (;;) {
        // Looked at once more after the child ended: another process may
        // have started the service first, which is why ours stopped.
        const bool ended = has_ended(child.pid);
        service = space.find_service(prefix);
        if (base::process_handle_valid(service)) {
            service_start_logger().info("service %d registered", service.pid);
            return service;
        }
        if (ended) {
            service_start_logger().error("the local service %d ended without registering",
                                         child.pid);
            break;
        }
        const uint64_t now = base::monotonic_ms();
        if (now >= deadline) {
            service_start_logger().error("the local service %d did not register within %u ms",
                                         child.pid, wait.timeout_ms);
            break;
        }
        base::sleep_ms(int32_t(std::min<uint64_t>(wait.poll_ms, deadline - now)));
    }
    space.close();
    return base::process_handle_t();
}

base::process_handle_t start_role_service(ipc::ipc_namespace_t& space, process_launcher_t& launcher,
                                          const base::string_t& prefix, ipc::process_kind_t kind,
                                          const service_wait_t& wait) {
    const base::process_handle_t service = space.find_service(prefix);
    if (base::process_handle_valid(service))
        return service;
    if (!space.open(prefix, false)) {
        service_start_logger().error("the local namespace %s cannot be opened", prefix.c_str());
        return base::process_handle_t();
    }
    // Not registered: looking for the service again reopens the namespace,
    // which would drop a registered row but keeps a reservation.
    if (!space.register_starting(kind, base::process_handle_from_pid(getpid())))
        service_start_logger().warning(
            "this process's row could not be reserved: the started "
            "service may find itself alone");
    return find_or_start_service(space, launcher, prefix, wait);
}

bool start_session_tray(process_launcher_t& launcher) {
    uint32_t session = 0;
    if (!launcher.current_desktop_session(session)) {
        service_start_logger().info("no desktop session known: no tray started");
        return false;
    }
    return launcher.start_tray(session);
}

base::process_handle_t start_role_needs(mode_t mode, uint32_t euid, ipc::ipc_namespace_t& space,
                                        process_launcher_t& launcher,
                                        const base::string_t& prefix) {
    ipc::process_kind_t kind;
    bool with_tray = true;
    switch (mode) {
    case mode_t::frontend:
    case mode_t::file_transfer: kind = ipc::process_kind_t::frontend; break;
    case mode_t::settings: kind = ipc::process_kind_t::settings; break;
    case mode_t::tray:
        kind = ipc::process_kind_t::control;
        with_tray = false;
        break;
    default: return base::process_handle_t();
    }
    if (euid == 0) {
        service_start_logger().info("%s as root starts no service", mode_option(mode));
        return base::process_handle_t();
    }
    const base::process_handle_t service = start_role_service(space, launcher, prefix, kind);
    if (!base::process_handle_valid(service))
        return service;
    if (with_tray && !start_session_tray(launcher))
        service_start_logger().info(
            "no tray started: one runs in this desktop session, or "
            "none could start");
    return service;
}

}  // namespace app
