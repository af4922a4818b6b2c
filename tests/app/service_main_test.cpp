#include "app/service_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/roles.h"
#include "base/folders.h"
#include "base/string_containers.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/ipc_socket.h"
#include "ipc/namespace.h"
#include "tests/app/cli_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "vexnet/socket_msgs.h"

namespace app {
namespace {

// A child run of quenlix with a unique prefix and a private HOME; its
// standard output goes to a file.
class quenlix_run_t {
public:
    quenlix_run_t(const test::prefix_scope_t& names, std::vector<std::string> args)
        : child_(command(args), options(names)) {
        EXPECT_TRUE(child_.started());
    }
    // Exit code, -1 after `timeout_ms` (the child is then killed), -2 for
    // a death by signal.
    int wait(uint32_t timeout_ms) {
        const int exit = child_.wait_exit_for(timeout_ms);
        if (exit == ::test::child_process_t::timed_out)
            return -1;
        return exit < 0 ? -2 : exit;
    }
    int32_t pid() const { return child_.pid(); }
    std::string output() const { return ::test::read_file(home_.file("stdout")); }

private:
    static std::vector<std::string> command(std::vector<std::string> args) {
        args.insert(args.begin(), test::quenlix_path());
        return args;
    }
    ::test::child_options_t options(const test::prefix_scope_t& names) const {
        ::test::child_options_t o;
        o.output_file = home_.file("stdout");
        o.replace_env = true;
        o.env = {"QX_PREFIX=" + names.text(), "HOME=" + home_.path(), "PATH=/usr/bin:/bin"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* v = getenv(keep))
                o.env.push_back(std::string(keep) + "=" + v);
        return o;
    }

    ::test::temp_dir_t home_;       // before child_: its options use it
    ::test::child_process_t child_;
};

using test::data_folder_t;

// Waits until a live service is registered under the prefix.
base::process_handle_t wait_for_service(const test::prefix_scope_t& names, uint32_t timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        ipc::ipc_namespace_t space;
        base::process_handle_t h = space.find_service(names.prefix());
        if (base::process_handle_valid(h) && space.has_process(ipc::process_kind_t::service, 0xffffffffu))
            return h;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return base::process_handle_t();
}

bool shm_has_objects_of(const test::prefix_scope_t& names, int32_t pid) {
    const std::string tag = "_" + std::to_string(pid) + "_";
    for (const base::string_t& name : base::list_directory("/dev/shm"))
        if (std::string(name.c_str()).rfind(names.text() + "_", 0) == 0 &&
            std::string(name.c_str()).find(tag) != std::string::npos)
            return true;
    return false;
}

TEST(service_main, serves_a_connection_and_stops_cleanly_on_sigterm) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    quenlix_run_t service(names, {"--local-service"});
    const base::process_handle_t h = wait_for_service(names, 10000);
    ASSERT_EQ(h.pid, service.pid());

    // A second service of the same namespace refuses to start.
    quenlix_run_t second(names, {"--local-service"});
    EXPECT_EQ(second.wait(10000), 1);

    bool closed_by_service = false;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
            stream->connect(space, base::process_handle_from_pid(getpid()), h);
            ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
            EXPECT_EQ(socket->send(ipc_delete_config_cache_pkt_t()), result_success);
            // The service logs the request once it has read it; then stop it.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (data.trace().find("request to delete the config cache from " + std::to_string(getpid())) ==
                       std::string::npos &&
                   std::chrono::steady_clock::now() < end) {
                fiber::timer_t pause;
                pause.start(20);
                fiber::receive(false);
            }
            kill(service.pid(), SIGTERM);
            fiber::timer_t limit;
            limit.start(10000);
            while (fiber::msg_ref_t m = fiber::receive(false)) {
                if (m->is<fiber::timer_t::expired_msg_t>())
                    break;
                if (m->is<vexnet::close_msg_t>()) {
                    closed_by_service = true;
                    break;
                }
            }
            socket->unbind();
            stream->close();
        },
        "client");
    scheduler.run();

    EXPECT_TRUE(closed_by_service);
    EXPECT_EQ(service.wait(10000), 0);
    const std::string trace = data.trace();
    EXPECT_NE(trace.find("connection from " + std::to_string(getpid()) + " accepted"), std::string::npos) << trace;
    EXPECT_NE(trace.find("signal 15"), std::string::npos);
    EXPECT_NE(trace.find("quenlix stops with exit code 0"), std::string::npos);
    // Unregistered, and none of its mailboxes or queues left behind.
    ipc::ipc_namespace_t space;
    EXPECT_FALSE(base::process_handle_valid(space.find_service(names.prefix())) &&
                 space.has_process(ipc::process_kind_t::service, 0xffffffffu));
    EXPECT_FALSE(shm_has_objects_of(names, service.pid()));
}

TEST(service_main, delete_config_cache_tool_reaches_the_service_or_says_none_runs) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    {
        quenlix_run_t tool(names, {"--delete-config-cache"});
        EXPECT_EQ(tool.wait(10000), 1);
        EXPECT_EQ(tool.output(), "No service is running.\n");
    }
    quenlix_run_t service(names, {"--local-service"});
    ASSERT_EQ(wait_for_service(names, 10000).pid, service.pid());
    quenlix_run_t tool(names, {"--delete-config-cache"});
    EXPECT_EQ(tool.wait(10000), 0);
    EXPECT_NE(data.trace().find("request to delete the config cache from " + std::to_string(tool.pid())),
              std::string::npos);
    kill(service.pid(), SIGINT);
    EXPECT_EQ(service.wait(10000), 0);
}

TEST(service_main, start_up_writes_the_shared_trace_and_answers_version) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    quenlix_run_t version(names, {"--version"});
    EXPECT_EQ(version.wait(10000), 0);
    EXPECT_EQ(version.output(), "6.4.2\n");

    quenlix_run_t tray(names, {"--tray", "--bogus"});
    EXPECT_EQ(tray.wait(10000), 2);
    EXPECT_EQ(tray.output(), "Unknown command-line argument ignored: --bogus\n");
    const std::string trace = data.trace();
    EXPECT_EQ(trace.rfind(" * * * * * * * * * * * * * * * * * *\n", 0), 0u) << trace;
    // The role column says "qx" until the role is known, then the role's.
    const std::string pid = std::to_string(tray.pid());
    const size_t start = trace.find("quenlix 6.4.2 starting as --tray");
    const size_t role = trace.find("the role of --tray is not built yet");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(role, std::string::npos);
    const size_t start_line = trace.rfind('\n', start);
    const size_t role_line = trace.rfind('\n', role);
    EXPECT_NE(trace.substr(start_line, start - start_line).find("   qx "), std::string::npos);
    EXPECT_NE(trace.substr(role_line, role - role_line).find(" tray "), std::string::npos);
}

}  // namespace
}  // namespace app
