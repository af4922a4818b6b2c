// Starting and stopping a session's backend with scripted process
// operations.
#include "service/sessions/backend_control.h"

#include <csignal>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(launch_backend, elevated_start_falls_back_to_a_plain_one) {
    struct case_t {
        const char* name;
        backend_launch_kind_t kind;
        std::vector<int32_t> pids;          // per start
        std::vector<backend_wait_t> waits;  // per wait
        int32_t pid;
        bool end_session;
        std::vector<backend_launch_kind_t> starts;
    };
    const case_t cases[] = {
        {"elevated, signalled",
         backend_elevated,
         {10},
         {backend_signalled},
         10,
         false,
         {backend_elevated}},
        {"elevated times out, plain signalled",
         backend_elevated,
         {10, 11},
         {backend_wait_timed_out, backend_signalled},
         11,
         false,
         {backend_elevated, backend_plain}},
        {"elevated start fails, plain signalled",
         backend_elevated,
         {0, 11},
         {backend_signalled},
         11,
         false,
         {backend_elevated, backend_plain}},
        {"both fail",
         backend_elevated,
         {10, 11},
         {backend_wait_timed_out, backend_wait_failed},
         0,
         true,
         {backend_elevated, backend_plain}},
        {"plain start: no wait", backend_plain, {12}, {}, 12, false, {backend_plain}},
        {"plain start fails: the caller decides",
         backend_plain,
         {0},
         {},
         0,
         false,
         {backend_plain}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<backend_launch_kind_t> starts;
        size_t start_i = 0, wait_i = 0;
        backend_launch_ops_t ops;
        ops.start = [&](backend_launch_kind_t kind) {
            starts.push_back(kind);
            return start_i < c.pids.size() ? c.pids[start_i++] : 0;
        };
        ops.wait_started = [&](uint32_t timeout_ms) {
            EXPECT_EQ(timeout_ms, 10000u);
            return wait_i < c.waits.size() ? c.waits[wait_i++] : backend_wait_failed;
        };
        const backend_launch_t launch = launch_backend(c.kind, ops);
        EXPECT_EQ(launch.pid, c.pid);
        EXPECT_EQ(launch.end_session, c.end_session);
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(wait_i, c.waits.size());
    }
}

TEST(stop_backend, checks_twenty_times_then_signals) {
    for (uint32_t stops_after : {1u, 20u, 21u}) {
        SCOPED_TRACE(stops_after);
        uint32_t checks = 0, slept_ms = 0;
        bool requested = false;
        std::vector<std::pair<int32_t, int>> signals;
        backend_stop_ops_t ops;
        ops.request_stop = [&] { requested = true; };
        ops.sleep = [&](uint32_t ms) { slept_ms += ms; };
        ops.find_alive = [&] { return ++checks >= stops_after ? 0 : 700 + int32_t(checks); };
        ops.kill = [&](int32_t pid, int signal) { signals.emplace_back(pid, signal); };
        const bool stopped = stop_backend(ops);
        EXPECT_TRUE(requested);
        EXPECT_EQ(stopped, stops_after <= 20);
        EXPECT_EQ(checks, std::min(stops_after, 20u));
        EXPECT_EQ(slept_ms, checks * 500);
        if (stopped) {
            EXPECT_TRUE(signals.empty());
        } else {
            const std::vector<std::pair<int32_t, int>> expected = {{720, SIGTERM}, {720, SIGKILL}};
            EXPECT_EQ(signals, expected);
        }
    }
}

TEST(backend_result_action, by_code) {
    struct case_t {
        uint32_t code;
        bool run_context;
        bool forget, restart, end;
    };
    const case_t cases[] = {
        {4, true, true, false, true},   {4, false, false, false, true},
        {10, true, false, true, false}, {11, false, false, true, false},
        {2, true, false, false, true},  {6, true, false, false, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.code * 10 + c.run_context);
        const backend_result_action_t action = backend_result_action(c.code, c.run_context);
        EXPECT_EQ(action.forget_volatile_token, c.forget);
        EXPECT_EQ(action.restart, c.restart);
        EXPECT_EQ(action.end_session, c.end);
    }
}

}  // namespace
}  // namespace service
