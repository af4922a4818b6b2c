// service/sessions/backend_control.h: the steps of starting and stopping a session's
// backend that do not depend on how a process is started or signalled:
// the elevated start that must announce itself within 10 s and falls back
// to a plain one, the stop request followed by checks and then signals,
// and what a result the backend reports does to the session. The caller
// passes the process operations, so the steps run on the session fiber
// and in tests alike.
#pragma once

#include <cstdint>
#include <functional>

namespace service {

constexpr uint32_t backend_started_wait_ms = 10000;
constexpr uint32_t backend_stop_checks = 20;
constexpr uint32_t backend_stop_interval_ms = 500;
// A restart that follows the user to another desktop session looks for it
// this often before it gives up.
constexpr uint32_t backend_session_polls = 60;
constexpr uint32_t backend_session_poll_ms = 500;

// Divides the stop checks' and the session polls' pauses (tests run them
// at a fraction of their length); 1 by default.
void set_backend_wait_divisor(uint32_t divisor);
uint32_t backend_wait_ms(uint32_t ms);

enum backend_launch_kind_t : uint32_t { backend_plain = 0, backend_elevated = 1 };
// Waiting on the "backend_started" event.
enum backend_wait_t : uint32_t {
    backend_signalled = 0,
    backend_wait_timed_out = 1,
    backend_wait_failed = 2
};

struct backend_launch_ops_t {
    // Starts a backend of that kind; its pid, 0 on failure.
    std::function<int32_t(backend_launch_kind_t kind)> start;
    // Waits on the "backend_started" event (made before the first start).
    std::function<backend_wait_t(uint32_t timeout_ms)> wait_started;
};

struct backend_launch_t {
    int32_t pid = 0;           // 0: no backend
    bool end_session = false;  // end with (5, 2): the elevated and the plain start failed
};
// Plain: one start, no wait; a failure is the caller's to judge. Elevated:
// the start must be signalled within 10 s; else a plain start whose signal
// must come within 10 s as well.
backend_launch_t launch_backend(backend_launch_kind_t kind, const backend_launch_ops_t& ops);

struct backend_stop_ops_t {
    // Posts IPC 0x28 {1} to the desktop session's backend connections.
    std::function<void()> request_stop;
    std::function<void(uint32_t ms)> sleep;
    // The pid of the desktop session's live backend, 0 when none runs.
    std::function<int32_t()> find_alive;
    std::function<void(int32_t pid, int signal)> kill;
};
// True when the backend left within 20 checks 500 ms apart; else the last
// pid found gets SIGTERM and at once SIGKILL, and false.
bool stop_backend(const backend_stop_ops_t& ops);

// What an IPC 0x0b result from the backend does, by its code (of the
// desk_rt_ results).
struct backend_result_action_t {
    bool forget_volatile_token = false;  // desk_rt_user_close with a run context
    // desk_rt_console_disconnected, desk_rt_session_ended: follow the new
    // desktop session.
    bool restart = false;
    bool end_session = true;  // otherwise, or when the restart fails
};
backend_result_action_t backend_result_action(uint32_t code, bool has_run_context);

}  // namespace service
