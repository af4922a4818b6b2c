#include "service/sessions/backend_control.h"

#include <atomic>
#include <csignal>

#include "base/errors/result.h"
#include "base/log/log.h"

namespace service {

namespace {

base::logger_t& backend_control_logger() {
    static base::logger_t log("backend");
    return log;
}

// The pid when the start gave one and, for an elevated start, the event
// came in time.
int32_t start_once(backend_launch_kind_t kind, bool wait, const backend_launch_ops_t& ops) {
    const int32_t pid = ops.start ? ops.start(kind) : 0;
    backend_control_logger().info("backend started as pid %d", pid);
    if (pid == 0 || !wait)
        return pid;
    const backend_wait_t waited =
        ops.wait_started ? ops.wait_started(backend_started_wait_ms) : backend_wait_failed;
    return waited == backend_signalled ? pid : 0;
}

std::atomic<uint32_t> wait_divisor{1};

}  // namespace

void set_backend_wait_divisor(uint32_t divisor) { wait_divisor = divisor == 0 ? 1 : divisor; }

uint32_t backend_wait_ms(uint32_t ms) {
    const uint32_t scaled = ms / wait_divisor.load();
    return scaled == 0 ? 1 : scaled;
}

backend_launch_t launch_backend(backend_launch_kind_t kind, const backend_launch_ops_t& ops) {
    backend_launch_t launch;
    const bool elevated = kind == backend_elevated;
    launch.pid = start_once(kind, elevated, ops);
    if (launch.pid != 0 || !elevated)
        return launch;
    backend_control_logger().warning("the elevated backend did not come up; starting a plain one");
    launch.pid = start_once(backend_plain, true, ops);
    launch.end_session = launch.pid == 0;
    return launch;
}

bool stop_backend(const backend_stop_ops_t& ops) {
    if (ops.request_stop)
        ops.request_stop();
    int32_t last = 0;
    for (uint32_t check = 0; check < backend_stop_checks; ++check) {
        ops.sleep(backend_stop_interval_ms);
        const int32_t pid = ops.find_alive();
        if (pid == 0) {
            backend_control_logger().info("the backend has stopped");
            return true;
        }
        last = pid;
    }
    backend_control_logger().error("the backend %d did not stop; killing it", last);
    ops.kill(last, SIGTERM);
    ops.kill(last, SIGKILL);
    return false;
}

backend_result_action_t backend_result_action(uint32_t code, bool has_run_context) {
    backend_result_action_t action;
    if (code == desk_rt_user_close.code()) {
        action.forget_volatile_token = has_run_context;
    } else if (code == desk_rt_console_disconnected.code() ||
               code == desk_rt_session_ended.code()) {
        action.restart = true;
        action.end_session = false;
    }
    return action;
}

}  // namespace service
