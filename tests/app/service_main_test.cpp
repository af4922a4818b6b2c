#include "app/roles/service_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/roles/roles.h"
#include "base/crypto/crypto.h"
#include "base/ipc/shared_memory.h"
#include "base/system/folders.h"
#include "base/text/string_containers.h"
#include "base/threads/thread_pool.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/mailbox.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "service/hub/hub_packets.h"
#include "service/hub/packet_msg.h"
#include "tests/app/cli_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_process.h"
#include "tests/support/child_process.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/vexnet/tinyproxy.h"
#include "vexnet/socket_msgs.h"

namespace app {
namespace {

// A child run of quenlix with a unique prefix and a private HOME; its
// standard output goes to a file.
class quenlix_run_t {
public:
    quenlix_run_t(const test::prefix_scope_t& names, std::vector<std::string> args,
                  const std::string& program = test::quenlix_path())
        : child_(command(args, program), options(names)) {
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
    std::string errors() const { return ::test::read_file(home_.file("stderr")); }

private:
    static std::vector<std::string> command(std::vector<std::string> args,
                                            const std::string& program) {
        args.insert(args.begin(), program);
        return args;
    }
    ::test::child_options_t options(const test::prefix_scope_t& names) const {
        ::test::child_options_t o;
        o.output_file = home_.file("stdout");
        o.error_file = home_.file("stderr");
        o.replace_env = true;
        // The service's network monitor must not reach the machine's bus.
        o.env = {"QX_PREFIX=" + names.text(), test::home_variable(), "PATH=/usr/bin:/bin",
                 "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home_.file("no_bus")};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* v = getenv(keep))
                o.env.push_back(std::string(keep) + "=" + v);
        return o;
    }

    ::test::temp_dir_t home_;  // before child_: its options use it
    ::test::child_process_t child_;
};

using test::data_folder_t;

// A registered process of the installation (quenlix-keepalive, kind 8):
// a local service alone in its namespace ends at once.
class keepalive_t {
public:
    explicit keepalive_t(const test::prefix_scope_t& names)
        : run_(names, {}, test::quenlix_path() + "-keepalive") {
        EXPECT_TRUE(::test::wait_until(
            [&] { return run_.output().find("registered") != std::string::npos; }));
        EXPECT_EQ(run_.output(), "registered\n");
    }
    ~keepalive_t() {
        kill(run_.pid(), SIGTERM);
        EXPECT_EQ(run_.wait(::test::wait_ceiling_ms), 0);
    }

private:
    quenlix_run_t run_;
};

// The test process as a registered tool of the installation: the service
// serves only processes its namespace knows.
class tool_row_t {
public:
    explicit tool_row_t(const test::prefix_scope_t& names) {
        EXPECT_TRUE(space_.open_existing(names.prefix(), false));
        EXPECT_TRUE(space_.register_self(ipc::process_kind_t::tool,
                                         base::process_handle_from_pid(getpid())));
    }
    ~tool_row_t() { space_.unregister_self(); }

private:
    ipc::ipc_namespace_t space_;
};

// Waits until a live service is registered under the prefix.
base::process_handle_t wait_for_service(const test::prefix_scope_t& names,
                                        uint32_t timeout_ms = ::test::wait_ceiling_ms) {
    base::process_handle_t found;
    (void)::test::wait_until(
        [&] {
            ipc::ipc_namespace_t space;
            const base::process_handle_t h = space.find_service(names.prefix());
            if (!base::process_handle_valid(h) ||
                !space.has_process(ipc::process_kind_t::service, ipc::any_session))
                return false;
            found = h;
            return true;
        },
        timeout_ms);
    return found;
}

// A local service of its own prefix with a keep-alive process, up.
class service_up : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(h.pid, service.pid()); }

    // First: the namespace names carry the version.
    base::string_t version = record_program_version();
    test::prefix_scope_t names;
    data_folder_t data{names};
    keepalive_t keepalive{names};
    quenlix_run_t service{names, {"--local-service"}};
    base::process_handle_t h = wait_for_service(names);
};

bool shm_has_objects_of(const test::prefix_scope_t& names, int32_t pid) {
    const std::string tag = "_" + std::to_string(pid) + "_";
    for (const base::string_t& name : base::list_directory("/dev/shm"))
        if (std::string(name.c_str()).rfind(names.text() + "_", 0) == 0 &&
            std::string(name.c_str()).find(tag) != std::string::npos)
            return true;
    return false;
}

TEST_F(service_up, serves_a_connection_and_stops_cleanly_on_sigterm) {
    // A second service of the same namespace refuses to start.
    quenlix_run_t second(names, {"--local-service"});
    EXPECT_EQ(second.wait(::test::wait_ceiling_ms), 1);

    tool_row_t row(names);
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
            EXPECT_EQ(socket->send(ipc::ipc_hello_pkt_t()), result_success);
            EXPECT_EQ(socket->send(ipc_delete_config_cache_pkt_t()), result_success);
            // The service logs the request once it has read it; then stop it.
            const std::string handled =
                "request to delete the config cache from " + std::to_string(getpid());
            EXPECT_TRUE(::test::fiber_wait_until([&] {
                return data.trace().find(handled) != std::string::npos;
            })) << data.trace();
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
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
    const std::string trace = data.trace();
    EXPECT_NE(trace.find("connection from " + std::to_string(getpid()) + " (tool) accepted"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("signal 15"), std::string::npos);
    EXPECT_NE(trace.find("quenlix stops with exit code 0"), std::string::npos);
    // Unregistered, and none of its mailboxes or queues left behind.
    ipc::ipc_namespace_t space;
    EXPECT_FALSE(base::process_handle_valid(space.find_service(names.prefix())) &&
                 space.has_process(ipc::process_kind_t::service, ipc::any_session));
    EXPECT_FALSE(shm_has_objects_of(names, service.pid()));
}

// What a user who starts the service from a terminal sees: one line once it
// is up, and why a second one refuses to start.
TEST(service_main, local_service_says_it_is_up_and_a_second_one_why_it_refuses) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    keepalive_t keepalive(names);
    quenlix_run_t service(names, {"--local-service"});
    ASSERT_TRUE(base::process_handle_valid(wait_for_service(names)));
    quenlix_run_t second(names, {"--local-service"});
    EXPECT_EQ(second.wait(::test::wait_ceiling_ms), 1);
    EXPECT_NE(second.errors().find("a service runs already in this namespace: " +
                                   std::to_string(service.pid())),
              std::string::npos)
        << second.errors();
    // The banner follows the network side's start (a new key pair first).
    EXPECT_TRUE(::test::wait_until(
        [&] { return service.output().find("stop it with") != std::string::npos; }));
    const std::string up = service.output();
    EXPECT_NE(up.find("the local service (pid " + std::to_string(service.pid()) +
                      ") is up in namespace \"" + names.text() + "\""),
              std::string::npos)
        << up;
    EXPECT_NE(up.find(".trace; stop it with Ctrl+C or kill " + std::to_string(service.pid())),
              std::string::npos)
        << up;
    // A hang-up (a closing terminal) changes nothing: the service is still
    // there after a quiet period.
    kill(service.pid(), SIGHUP);
    EXPECT_EQ(service.wait(200), -1);
    kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
}

// The service reads its own configuration layers: a trace level there
// lets lines above info into the trace.
TEST(service_main, trace_level_of_the_service_configuration_applies) {
    record_program_version();
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "qx.trace.level=9" : "no level set");
        test::prefix_scope_t names;
        data_folder_t data(names);
        const std::string folder =
            std::string(base::home_folder().c_str()) + "/.quenlix_" + names.text();
        base::make_directories(folder.c_str());
        if (verbose)
            ::test::write_file(folder + "/service.conf", "qx.trace.level=9\n");
        keepalive_t keepalive(names);
        quenlix_run_t service(names, {"--local-service"});
        ASSERT_TRUE(base::process_handle_valid(wait_for_service(names)));
        kill(service.pid(), SIGTERM);
        EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
        const std::string trace = data.trace();
        EXPECT_EQ(trace.find("the service's configuration is read from") != std::string::npos,
                  verbose)
            << trace;
    }
}

// A connected peer that keeps the mutex of its mailbox locked, or fills it
// with other bytes, costs the service that one connection: SIGTERM is
// still served, and the close line names the peer.
TEST(service_main, a_peer_that_keeps_or_ruins_its_mailbox_mutex_cannot_hold_up_the_service) {
    record_program_version();
    // A held mutex costs the close a short wait; anything near the service's
    // own 10 s stop would mean it waited on the peer. Loose for loaded runs.
    const auto stop_bound = std::chrono::seconds(7);
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "40 other bytes" : "kept locked");
        test::prefix_scope_t names;
        data_folder_t data(names);
        keepalive_t keepalive(names);
        quenlix_run_t service(names, {"--local-service"});
        const base::process_handle_t h = wait_for_service(names);
        ASSERT_TRUE(base::process_handle_valid(h));
        tool_row_t row(names);
        base::thread_pool_t pool(1);
        pool.start();
        {
            ipc::ipc_channel_t channel(pool);
            const base::process_handle_t own = base::process_handle_from_pid(getpid());
            ASSERT_TRUE(channel.connect(names.prefix(), own, h));
            const std::string accepted =
                "connection from " + std::to_string(getpid()) + " (tool) accepted";
            ASSERT_TRUE(data.wait_for_trace(accepted)) << data.trace();
            ipc::ipc_mailbox_t box;
            ASSERT_TRUE(box.open(names.prefix(), own, channel.outgoing_id()));
            bool held = false;
            if (overwrite) {
                base::shared_memory_t raw;
                ASSERT_TRUE(raw.open_existing(
                    ipc::ipc_mailbox_t::make_name(names.prefix(), own, channel.outgoing_id(),
                                                  base::object_kind_t::local, 0)
                        .with_suffix("mtx")));
                std::memset(raw.address(), 0x5a, 40);
            } else {
                held = box.mutex().lock() != base::lock_result_t::failed;
                ASSERT_TRUE(held);
            }
            box.signal();
            if (!overwrite) {
                // SIGTERM while the service waits for the mutex. Nothing
                // shows that wait from outside: give its reader time to
                // reach it (the test holds either way, this makes the case
                // it means the likely one).
                ::test::pause_ms(300);
                const auto signalled = std::chrono::steady_clock::now();
                kill(service.pid(), SIGTERM);
                EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
                EXPECT_LT(std::chrono::steady_clock::now() - signalled, stop_bound);
            }
            const std::string ended = "connection of " + std::to_string(getpid()) + " (tool) ended";
            EXPECT_TRUE(data.wait_for_trace(ended)) << data.trace();
            if (overwrite) {
                const auto signalled = std::chrono::steady_clock::now();
                kill(service.pid(), SIGTERM);
                EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
                EXPECT_LT(std::chrono::steady_clock::now() - signalled, stop_bound);
            }
            if (held)
                (void)box.mutex().unlock();
        }
        pool.stop();
    }
}

// A local service that finds no other process of its installation ends at
// once, before its network side or its acceptors exist.
TEST(service_main, a_local_service_alone_ends_at_once_with_status_0) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    quenlix_run_t service(names, {"--local-service"});
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
    const std::string trace = data.trace();
    EXPECT_NE(trace.find("no other process of the installation runs"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("acceptors ready"), std::string::npos);
    EXPECT_EQ(trace.find("network side"), std::string::npos);
    // Started by hand, it says on its terminal why it ended and what to do.
    const std::string errors = service.errors();
    EXPECT_NE(errors.find("the local service ends: no other process of the installation runs"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("quenlix-keepalive"), std::string::npos) << errors;
    size_t said = 0;
    for (size_t at = errors.find("the local service ends"); at != std::string::npos;
         at = errors.find("the local service ends", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << errors;
}

// quenlix-relay on a free loopback port with its state in `state`, read
// up to its ready line; its client settings go to `settings`. With
// `control` it takes commands on its input; with `discovery_key` it hands
// out the network's discovery key. Null when it did not start.
std::unique_ptr<::test::child_process_t> start_relay(const ::test::temp_dir_t& state, bool control,
                                                     std::string& settings,
                                                     bool discovery_key = false) {
    ::test::child_options_t o;
    o.capture_output = true;
    o.feed_input = control;
    o.error_file = "/dev/null";
    std::vector<std::string> argv = {QX_RELAY_BINARY, "--listen", "127.0.0.1:0", "--state",
                                     state.file("state")};
    if (control)
        argv.push_back("--control");
    if (discovery_key)
        argv.push_back("--discovery-key");
    auto relay = std::make_unique<::test::child_process_t>(argv, o);
    if (relay->read_line().rfind("port=", 0) != 0)
        return nullptr;
    for (const std::string& line : relay::read_relay_settings(*relay))
        settings += line + "\n";
    return relay;
}

// The local service's own configuration file (service.conf).
void write_service_conf(const test::prefix_scope_t& names, const std::string& text) {
    const std::string folder =
        std::string(base::home_folder().c_str()) + "/.quenlix_" + names.text();
    base::make_directories(folder.c_str());
    ::test::write_file(folder + "/service.conf", text);
}

// Against quenlix-relay: the service's relay connection goes online with
// the settings the relay printed; SIGTERM ends the hub with code 1 and the
// process with 0, the log-off recorded before the components stop.
TEST(service_main, goes_online_at_the_relay_and_stops_on_sigterm) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    ::test::temp_dir_t state;
    std::string settings;
    auto started = start_relay(state, false, settings, true);
    ASSERT_TRUE(started);
    ::test::child_process_t& relay = *started;
    // Discovery asks for the key but never multicasts from this namespace.
    write_service_conf(names, settings + "qx.discovery.enabled=false\n");
    keepalive_t keepalive(names);
    quenlix_run_t service(names, {"--local-service"});
    EXPECT_TRUE(data.wait_for_trace("main relay connection online: client")) << data.trace();
    // Once connected, discovery gets the network's key from the relay.
    EXPECT_TRUE(data.wait_for_trace("discovery key from the relay (")) << data.trace();
    kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
    const std::string trace = data.trace();
    EXPECT_NE(trace.find("the service hub ended with code 1"), std::string::npos) << trace;
    const size_t logoff = trace.find("telemetry event logoff");
    EXPECT_NE(logoff, std::string::npos);
    EXPECT_LT(logoff, trace.find("account client stopped"));
    relay.kill(SIGTERM);
    EXPECT_EQ(relay.wait_exit_for(::test::wait_ceiling_ms), 0);
}

// A local process that sends a truncated packet, an unknown type code and
// a count beyond its bytes loses those packets, each with a log line; its
// connection stays, and a flood of one process does not reorder the
// packets of another.
TEST_F(service_up, hostile_packets_are_dropped_and_the_connection_stays) {
    tool_row_t row(names);
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
            stream->connect(space, base::process_handle_from_pid(getpid()), h);
            ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
            EXPECT_EQ(socket->send(ipc::ipc_hello_pkt_t()), result_success);
            const std::vector<std::vector<uint8_t>> hostile = {
                {0x66, 0, 0},                                   // truncated
                {0x99, 1, 2, 3},                                // no such type
                {0x66, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff},  // count beyond the bytes
            };
            for (const auto& bytes : hostile)
                EXPECT_EQ(stream->send(bytes.data(), uint32_t(bytes.size())), result_success);
            EXPECT_EQ(socket->send(ipc_delete_config_cache_pkt_t()), result_success);
            const std::string handled =
                "request to delete the config cache from " + std::to_string(getpid());
            EXPECT_TRUE(::test::fiber_wait_until([&] {
                return data.trace().find(handled) != std::string::npos;
            })) << data.trace();
            socket->unbind();
            stream->close();
        },
        "client");
    scheduler.run();
    const std::string trace = data.trace();
    EXPECT_NE(trace.find("packet type 102 is truncated"), std::string::npos) << trace;
    EXPECT_NE(trace.find("no decoder for packet type 153"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("connection of " + std::to_string(getpid()) + " (tool) ended") <
                  trace.find("request to delete the config cache"),
              false)
        << "the connection outlived the bad packets";
    kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
}

// The system service (root, the global namespace of the test's prefix and
// its own global folder) never arms the idle timer: a process that stops
// leaves it serving.
TEST(service_main, the_system_service_never_arms_the_idle_timer) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t tool_data(names);  // the tool's trace
    const std::string global = "/etc/quenlix_" + names.text();
    struct remove_t {
        std::string path;
        ~remove_t() { base::remove_tree(path.c_str()); }
    } remove{global};
    quenlix_run_t service(names, {"--service"});
    const std::string trace_path = global + "/quenlix_" + names.text() + ".trace";
    ASSERT_TRUE(::test::wait_for_file_text(trace_path, "serves in the global namespace"))
        << ::test::read_file(trace_path);
    // A process of the installation registers and ends.
    quenlix_run_t tool(names, {"--delete-config-cache"});
    EXPECT_EQ(tool.wait(::test::wait_ceiling_ms), 0);
    const std::string ended = "process " + std::to_string(tool.pid()) + " ended";
    EXPECT_TRUE(::test::wait_for_file_text(trace_path, ended)) << ::test::read_file(trace_path);
    const std::string trace = ::test::read_file(trace_path);
    EXPECT_EQ(trace.find("idle check"), std::string::npos);
    kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
}

// Forty connection requests at once: the connect queue takes what it can
// hold and refuses the rest at once; every connected process is served
// and the service still stops at once.
TEST_F(service_up, forty_connections_at_once_are_served_or_refused_at_once) {
    tool_row_t row(names);
    base::thread_pool_t pool(2);
    pool.start();
    {
        std::vector<std::unique_ptr<ipc::ipc_channel_t>> channels;
        size_t connected = 0;
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < 40; ++i) {
            channels.push_back(std::make_unique<ipc::ipc_channel_t>(pool));
            if (channels.back()->connect(names.prefix(), base::process_handle_from_pid(getpid()),
                                         h))
                ++connected;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
            << "no connect waits for the service";
        EXPECT_GE(connected, 1u);
        const std::string accepted =
            "connection from " + std::to_string(getpid()) + " (tool) accepted";
        size_t served = 0;
        EXPECT_TRUE(::test::wait_until([&] {
            const std::string trace = data.trace();
            served = 0;
            for (size_t at = trace.find(accepted); at != std::string::npos;
                 at = trace.find(accepted, at + 1))
                ++served;
            return served >= connected;
        }));
        EXPECT_EQ(served, connected);
        const auto signalled = std::chrono::steady_clock::now();
        kill(service.pid(), SIGTERM);
        EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
        // Well below the service's own 10 s stop, loose for loaded runs.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(6));
    }
    pool.stop();
}

// The first packets of a local process: a hello that asks to be the only
// one of its kind in its desktop session is refused (0x2a {1}) while
// another is served; a session request is answered "not supported".
TEST_F(service_up, a_second_unique_tray_is_refused_and_session_requests_are_answered) {
    ipc::ipc_namespace_t tray;
    ASSERT_TRUE(tray.open_existing(names.prefix(), false));
    ASSERT_TRUE(
        tray.register_self(ipc::process_kind_t::control, base::process_handle_from_pid(getpid())));
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            struct client_t {
                ipc::ipc_stream_ref_t stream;
                ipc::ipc_socket_ref_t socket;
            };
            auto connect = [&] {
                client_t c;
                c.stream = new ipc::ipc_stream_t(vexnet::framing_u32);
                c.stream->connect(space, base::process_handle_from_pid(getpid()), h);
                c.socket = new ipc::ipc_socket_t(c.stream.get(), true);
                c.socket->dispatcher().register_decoder(
                    0x2a, &base::prot::decode_packet<ipc::ipc_hello_reply_pkt_t>);
                c.socket->dispatcher().register_decoder(
                    0x0b, &base::prot::decode_packet<ipc::ipc_result_pkt_t>);
                c.socket->set_default_wrapper(&service::make_packet_msg<prot::packet_t>);
                return c;
            };
            // The next packet of `c`; none when it closed or nothing came.
            auto next = [](client_t& c, bool* closed) -> prot::packet_ref_t {
                fiber::timer_t limit;
                limit.start(5000);
                while (fiber::msg_ref_t m = fiber::receive(false)) {
                    if (m->is<fiber::timer_t::expired_msg_t>())
                        return nullptr;
                    if (fiber::msg_as_from<vexnet::close_msg_t>(m, c.stream.get())) {
                        *closed = true;
                        return nullptr;
                    }
                    if (fiber::msg_ref_t w = c.socket->on_message(m))
                        if (auto p = service::packet_from<prot::packet_t>(c.socket.get(), w))
                            return p;
                }
                return nullptr;
            };
            ipc::ipc_hello_pkt_t unique;
            unique.flags = ipc::ipc_hello_pkt_t::flag_unique;
            client_t first = connect();
            EXPECT_EQ(first.socket->send(unique), result_success);
            EXPECT_TRUE(::test::fiber_wait_until(
                [&] { return data.trace().find("hello from") != std::string::npos; }));
            client_t second = connect();
            EXPECT_EQ(second.socket->send(unique), result_success);
            bool closed = false;
            prot::packet_ref_t reply = next(second, &closed);
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->type_code(), 0x2a);
            EXPECT_EQ(static_cast<ipc::ipc_hello_reply_pkt_t*>(reply.get())->status, 1);
            EXPECT_FALSE(next(second, &closed));
            EXPECT_TRUE(closed) << "the newcomer's connection ends";

            client_t asking = connect();
            // An outgoing session to no address: the connect fails and the
            // requester hears why.
            ipc::ipc_session_request_pkt_t request;
            request.kind = 1;
            EXPECT_EQ(asking.socket->send(request), result_success);
            prot::packet_ref_t answer = next(asking, &closed);
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->type_code(), 0x0b);
            EXPECT_FALSE(static_cast<ipc::ipc_result_pkt_t*>(answer.get())->result.succeeded());
            for (client_t* c : {&first, &second, &asking}) {
                c->socket->unbind();
                c->stream->close();
            }
        },
        "client");
    scheduler.run();
    EXPECT_NE(data.trace().find("a second control of desktop session"), std::string::npos)
        << data.trace();
    tray.unregister_self();
    kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
}

// A process that announces a frame above 64 MiB loses its connection with
// a protocol error; another process's connection is served on.
TEST_F(service_up, a_frame_above_the_cap_ends_that_connection_only) {
    tool_row_t row(names);
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            const base::process_handle_t own = base::process_handle_from_pid(getpid());
            // Raw framing: the bytes go out as they are, length prefix included.
            ipc::ipc_stream_ref_t hostile(new ipc::ipc_stream_t(vexnet::framing_raw));
            ipc::ipc_stream_ref_t calm(new ipc::ipc_stream_t(vexnet::framing_u32));
            hostile->connect(space, own, h);
            calm->connect(space, own, h);
            const uint8_t header[] = {0x05, 0x00, 0x00, 0x00, 0x76};
            EXPECT_EQ(hostile->send(header, sizeof(header)), result_success);
            bool closed = false;
            fiber::timer_t limit;
            limit.start(10000);
            while (fiber::msg_ref_t m = fiber::receive(false)) {
                if (m->is<fiber::timer_t::expired_msg_t>())
                    break;
                if (fiber::msg_as_from<vexnet::close_msg_t>(m, hostile.get())) {
                    closed = true;
                    break;
                }
            }
            EXPECT_TRUE(closed) << "the service ends the hostile connection";
            ipc::ipc_socket_ref_t b(new ipc::ipc_socket_t(calm.get(), true));
            ipc::ipc_hello_pkt_t hello;
            hello.flags = 42;
            EXPECT_EQ(b->send(hello), result_success);
            EXPECT_TRUE(::test::fiber_wait_until([&] {
                return data.trace().find("flags 42") != std::string::npos;
            })) << data.trace();
            b->unbind();
            hostile->close();
            calm->close();
        },
        "client");
    scheduler.run();
    const std::string trace = data.trace();
    EXPECT_NE(trace.find("flags 42"), std::string::npos) << trace;
    EXPECT_NE(trace.find("result_protocol_error"), std::string::npos) << trace;
    kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
}

// A full mailbox refuses a write: let the loop run (the service drains it)
// and retry.
bool send_retrying(ipc::ipc_socket_t& socket, const prot::packet_t& packet) {
    return ::test::fiber_wait_until([&] { return socket.send(packet) == result_success; });
}

// One process floods the service with 10000 packets while another sends
// 10: those 10 arrive complete and in their order.
TEST_F(service_up, a_flood_of_one_process_does_not_lose_or_reorder_anothers_packets) {
    tool_row_t row(names);
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            const base::process_handle_t own = base::process_handle_from_pid(getpid());
            ipc::ipc_stream_ref_t flood(new ipc::ipc_stream_t(vexnet::framing_u32));
            ipc::ipc_stream_ref_t calm(new ipc::ipc_stream_t(vexnet::framing_u32));
            flood->connect(space, own, h);
            calm->connect(space, own, h);
            ipc::ipc_socket_ref_t a(new ipc::ipc_socket_t(flood.get(), true));
            ipc::ipc_socket_ref_t b(new ipc::ipc_socket_t(calm.get(), true));
            uint32_t next_hello = 0;
            ASSERT_TRUE(send_retrying(*a, ipc::ipc_hello_pkt_t()));
            for (int i = 0; i < 10000; ++i) {
                // 0x63 outside the configuration handshake: dropped without a
                // trace line (the trace keeps its last MiB only). Hellos
                // after the first are logged and ignored.
                ASSERT_TRUE(send_retrying(*a, service::ipc_pkt_63_t()));
                if (i % 1000 == 0) {
                    ipc::ipc_hello_pkt_t hello;
                    hello.flags = next_hello++ * 2;  // even: never unique
                    ASSERT_TRUE(send_retrying(*b, hello));
                }
            }
            EXPECT_TRUE(::test::fiber_wait_until(
                [&] { return data.trace().find("flags 18") != std::string::npos; }));
            for (auto* s : {a.get(), b.get()})
                s->unbind();
            flood->close();
            calm->close();
        },
        "client");
    scheduler.run();
    const std::string trace = data.trace();
    size_t at = 0;
    for (int i = 0; i < 10; ++i) {
        const size_t next = trace.find("flags " + std::to_string(i * 2) + ")", at);
        ASSERT_NE(next, std::string::npos) << "hello " << i;
        at = next;
    }
    kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
}

TEST(service_main, unknown_option_is_reported_also_before_version) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    quenlix_run_t version(names, {"--bogus", "--version"});
    EXPECT_EQ(version.wait(::test::wait_ceiling_ms), 0);
    EXPECT_EQ(version.output(), "Unknown command-line argument ignored: --bogus\n6.4.2\n");
    // A query that only reads leaves no trace file behind.
    EXPECT_EQ(data.trace(), "");
}

TEST(service_main, delete_config_cache_tool_reaches_the_service_or_says_none_runs) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    {
        quenlix_run_t tool(names, {"--delete-config-cache"});
        EXPECT_EQ(tool.wait(::test::wait_ceiling_ms), 1);
        EXPECT_EQ(tool.output(), "No service is running.\n");
    }
    keepalive_t keepalive(names);
    quenlix_run_t service(names, {"--local-service"});
    ASSERT_EQ(wait_for_service(names).pid, service.pid());
    quenlix_run_t tool(names, {"--delete-config-cache"});
    EXPECT_EQ(tool.wait(::test::wait_ceiling_ms), 0);
    EXPECT_NE(
        data.trace().find("request to delete the config cache from " + std::to_string(tool.pid())),
        std::string::npos);
    kill(service.pid(), SIGINT);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
}

// The tool registers under its own kind: a tray of the same desktop
// session neither refuses it nor is displaced, and the service names it.
TEST(service_main, delete_config_cache_tool_registers_beside_a_tray) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    keepalive_t keepalive(names);
    quenlix_run_t service(names, {"--local-service"});
    ASSERT_EQ(wait_for_service(names).pid, service.pid());
    ipc::ipc_namespace_t tray;
    ASSERT_TRUE(tray.open_existing(names.prefix(), false));
    ASSERT_TRUE(
        tray.register_self(ipc::process_kind_t::control, base::process_handle_from_pid(getpid())));
    quenlix_run_t tool(names, {"--delete-config-cache"});
    EXPECT_EQ(tool.wait(::test::wait_ceiling_ms), 0);
    EXPECT_NE(data.trace().find("request to delete the config cache from " +
                                std::to_string(tool.pid()) + " (tool)"),
              std::string::npos)
        << data.trace();
    EXPECT_EQ(data.trace().find("is registered already"), std::string::npos);
    EXPECT_TRUE(tray.has_process(ipc::process_kind_t::control, ipc::any_session));
    EXPECT_EQ(tray.count_processes(ipc::process_kind_t::tool), 0u);
    tray.unregister_self();
    kill(service.pid(), SIGINT);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
}

TEST(service_main, start_up_writes_the_shared_trace_and_answers_version) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    quenlix_run_t version(names, {"--version"});
    EXPECT_EQ(version.wait(::test::wait_ceiling_ms), 0);
    EXPECT_EQ(version.output(), "6.4.2\n");

    quenlix_run_t unbuilt(names, {"--message-system-app", "--bogus"});
    EXPECT_EQ(unbuilt.wait(::test::wait_ceiling_ms), 2);
    EXPECT_EQ(unbuilt.output(), "Unknown command-line argument ignored: --bogus\n");
    const std::string trace = data.trace();
    EXPECT_EQ(trace.rfind(" * * * * * * * * * * * * * * * * * *\n", 0), 0u) << trace;
    // The role column says "qx" until the role is known, then the role's.
    const std::string pid = std::to_string(unbuilt.pid());
    const size_t start = trace.find("quenlix 6.4.2 starting as --message-system-app");
    const size_t role = trace.find("the role of --message-system-app is not built yet");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(role, std::string::npos);
    const size_t start_line = trace.rfind('\n', start);
    const size_t role_line = trace.rfind('\n', role);
    EXPECT_NE(trace.substr(start_line, start - start_line).find("   qx "), std::string::npos);
    EXPECT_NE(trace.substr(role_line, role - role_line).find(" msgw "), std::string::npos);
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// The local service holds the main relay connection: with a relay and its
// authority in system.conf it goes online, publishes its client ID, and
// keeps its identity in service.conf.
TEST(service_main, the_local_service_goes_online_at_the_local_relay) {
    record_program_version();
    relay::test::relay_runner_t relay;
    test::prefix_scope_t names;
    data_folder_t data(names);
    const std::string folder =
        std::string(base::home_folder().c_str()) + "/.quenlix_" + names.text();
    base::make_directories(folder.c_str());
    std::string ca = base::certificate_to_pem_text(relay::test::shared_identity().ca.get()).c_str();
    // The file format keeps a value on one line: line breaks are escaped.
    std::string escaped;
    for (char c : ca)
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    const std::string port = std::to_string(relay.port());
    ::test::write_file(folder + "/system.conf", "qx.vexnet.boot_addrs=127.0.0.1:" + port +
                                                    "\nqx.vexnet.conn_methods=direct:" + port +
                                                    "!\nqx.vexnet.ca_certs=" + escaped + "\n");
    // A local service alone in its namespace ends at once.
    keepalive_t keepalive(names);
    quenlix_run_t service(names, {"--local-service"});
    ASSERT_TRUE(base::process_handle_valid(wait_for_service(names)));
    EXPECT_TRUE(::test::wait_for_file_text(folder + "/system.conf", "qx.vexnet.relay.state=2"))
        << ::test::read_file(folder + "/system.conf") << data.trace();
    const std::string system_conf = ::test::read_file(folder + "/system.conf");
    EXPECT_EQ(system_conf.find("qx.vexnet.id=0\n"), std::string::npos) << system_conf;
    EXPECT_NE(system_conf.find("qx.vexnet.fpr="), std::string::npos);
    // The installation's ID: in system.conf and in its own file.
    const size_t id = system_conf.find("qx.inst.id=");
    ASSERT_NE(id, std::string::npos) << system_conf;
    EXPECT_EQ(::test::read_file(folder + "/.iid").substr(0, 32), system_conf.substr(id + 11, 32));
    EXPECT_NE(::test::read_file(folder + "/service.conf").find("qx.vexnet.pkey="),
              std::string::npos);
    kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0) << service.errors() << data.trace();
    EXPECT_NE(::test::read_file(folder + "/system.conf").find("qx.vexnet.relay.state=0"),
              std::string::npos)
        << "offline once stopped";
}

// The main relay connection through an authenticating HTTP proxy (real
// tinyproxy on loopback): the password is read from service.conf, never
// from the world-readable system.conf, and a wrong one leaves the service
// offline with the proxy's refusal in its trace.
TEST(service_main, the_local_service_reaches_the_relay_through_an_authenticating_proxy) {
    struct row_t {
        const char* name;
        const char* password;
        bool online;
    };
    const row_t rows[] = {{"right password", "Proxy-Pass-1", true},
                          {"wrong password", "Proxy-Pass-2", false}};
    record_program_version();
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        vexnet::test::tinyproxy_options_t options;
        options.user = "qx";
        options.password = "Proxy-Pass-1";
        options.log_connects = true;
        vexnet::test::tinyproxy_t proxy(options);
        if (!proxy.ready)
            GTEST_SKIP() << "tinyproxy did not start (scripts/bootstrap.sh installs it)";
        relay::test::relay_runner_t relay;
        test::prefix_scope_t names;
        data_folder_t data(names);
        const std::string folder =
            std::string(base::home_folder().c_str()) + "/.quenlix_" + names.text();
        base::make_directories(folder.c_str());
        std::string ca =
            base::certificate_to_pem_text(relay::test::shared_identity().ca.get()).c_str();
        std::string escaped;
        for (char c : ca)
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        const std::string port = std::to_string(relay.port());
        ::test::write_file(folder + "/system.conf",
                           "qx.vexnet.boot_addrs=127.0.0.1:" + port +
                               "\nqx.vexnet.conn_methods=connect:" + port +
                               "\nqx.vexnet.ca_certs=" + escaped +
                               "\nqx.vexnet.proxy.mode=2\nqx.vexnet.proxy.addr=127.0.0.1"
                               "\nqx.vexnet.proxy.port=" +
                               std::to_string(proxy.port) +
                               "\nqx.vexnet.proxy.mandatory=true\nqx.vexnet.proxy.auth=true"
                               "\nqx.vexnet.proxy.user=qx\n");
        std::string hex;
        for (unsigned char c : std::string(r.password) + std::string(1, '\0')) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        ::test::write_file(folder + "/service.conf", "qx.vexnet.proxy.pass=" + hex + "\n");
        keepalive_t keepalive(names);
        quenlix_run_t service(names, {"--local-service"});
        ASSERT_TRUE(base::process_handle_valid(wait_for_service(names)));
        const std::string tunnel = "CONNECT 127.0.0.1:" + port;
        if (r.online) {
            EXPECT_TRUE(
                ::test::wait_for_file_text(folder + "/system.conf", "qx.vexnet.relay.state=2"))
                << proxy.log() << data.trace();
            EXPECT_NE(proxy.log().find(tunnel), std::string::npos) << proxy.log();
        } else {
            EXPECT_TRUE(::test::wait_until([&] {
                return data.trace().find("proxy refuses the tunnel") != std::string::npos ||
                       data.trace().find("proxy authentication") != std::string::npos;
            })) << data.trace();
            EXPECT_EQ(::test::read_file(folder + "/system.conf").find("qx.vexnet.relay.state=2"),
                      std::string::npos);
        }
        EXPECT_EQ(::test::read_file(folder + "/system.conf").find("qx.vexnet.proxy.pass"),
                  std::string::npos);
        kill(service.pid(), SIGTERM);
        EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0) << service.errors() << data.trace();
    }
}

// A request of the relay's own reaches the service's invitations through
// the relay request router, and the answer comes back to quenlix-relay
// under the request's number: an invitation the settings refuse is
// answered as failed with the reason; one whose bytes do not parse is
// never answered, and the next request still is.
TEST(service_main, answers_a_relay_request_under_its_number) {
    record_program_version();
    test::prefix_scope_t names;
    data_folder_t data(names);
    ::test::temp_dir_t state;
    std::string settings;
    auto started = start_relay(state, true, settings);
    ASSERT_TRUE(started);
    ::test::child_process_t& relay = *started;
    write_service_conf(
        names,
        settings + "qx.features.session_invitation.receive=false\nqx.discovery.enabled=false\n");
    keepalive_t keepalive(names);
    quenlix_run_t service(names, {"--local-service"});
    const std::string online = "main relay connection online: client ";
    ASSERT_TRUE(data.wait_for_trace("invitations from other clients come here") &&
                data.wait_for_trace(online))
        << data.trace();
    const std::string trace = data.trace();
    const uint32_t client = uint32_t(std::stoul(trace.substr(trace.find(online) + online.size())));

    // Inner packet 0x00 revision 0: reserved, token 0a0b, state 1 (active),
    // valid until 5, reason 0, text "me".
    const std::string invitation =
        "0000"
        "0000000000000000"
        "00000002"
        "0a0b"
        "01"
        "0000000000000005"
        "00"
        "00000002"
        "6d65";
    auto ask = [&](const std::string& hex) {
        relay.write_line("ask " + std::to_string(client) + " " + hex);
        const std::string asked = relay.read_line();
        EXPECT_EQ(asked.rfind("asked ", 0), 0u) << asked;
        return asked.substr(6);
    };
    // Cut after the state: the router's parser drops it, nothing answers.
    const std::string cut = ask(invitation.substr(0, 32));
    const std::string number = ask(invitation);
    EXPECT_NE(cut, number);
    const std::string answer = relay.read_line(::test::wait_ceiling_ms);
    // Failed (4), the token echoed, valid until 0, reason 4 (receiving is
    // off), no text.
    EXPECT_EQ(answer, "answer " + number + " " + std::to_string(client) + " 0 " +
                          "0000000000000000"
                          "00000002"
                          "0a0b"
                          "04"
                          "0000000000000000"
                          "04"
                          "00000000")
        << data.trace();
    // The device identity asked quenlix-relay for an identity, and the
    // service's cache keeps it.
    EXPECT_TRUE(data.wait_for_trace("new identity request answered")) << data.trace();
    EXPECT_EQ(data.trace().find("cannot store the identity"), std::string::npos) << data.trace();
    kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(::test::wait_ceiling_ms), 0);
    EXPECT_NE(data.trace().find("packet type 0 is truncated"), std::string::npos);
    relay.kill(SIGTERM);
    EXPECT_EQ(relay.wait_exit_for(::test::wait_ceiling_ms), 0);
}

}  // namespace
}  // namespace app
