// Local peers as the kernel reports them, with stand-in processes: a
// process dropped to "nobody" is taken only as far as its credential backs
// its namespace row (rows that need root skip without it), and the
// backend's side takes the service's channel only from the registered
// service of root or of its own uid.
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abook/roster_ipc_packets.h"
#include "app/roles/roles.h"
#include "base/crypto/crypto.h"
#include "base/system/folders.h"
#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "quiver/scope.h"
#include "service/hub/hub_packets.h"
#include "service/hub/local_peer.h"
#include "tests/app/cli_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/service/real_service.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service {
namespace {

using test::hex_of;
using test::lines_until;
using test::local_hub_t;
using test::packets_in;
using test::real_service_t;
using test::send_option;
using test::standin;

uint32_t nobody_uid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? uint32_t(pw->pw_uid) : 0;
}

// A system service (root) in-process; a stand-in tray dropped to nobody
// whose row names another desktop session is greeted as nobody without a
// kind; one whose row carries another process's pid is not known at all;
// one whose row is its own is the tray of its own desktop session.
TEST(local_peer_process, a_process_dropped_to_nobody_is_taken_as_far_as_the_kernel_backs_it) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the child is dropped to the user nobody";
    const uint32_t nobody = nobody_uid();
    ASSERT_NE(nobody, 0u) << "no user nobody";
    (void)app::record_program_version();
    struct case_t {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> greeting;  // type codes
        bool entered;
        uint32_t kind;
    };
    const std::string test_pid = std::to_string(getpid());
    const case_t cases[] = {
        {"another desktop session", {"nobody", "session=0"}, {"2a", "07"}, true, 0},
        {"another process's pid", {"nobody", "row_pid=" + test_pid}, {}, false, 0},
        {"its own row", {"nobody"}, {"1a", "6f", "2a", "07"}, true, 4},
    };
    test::uid_session_t sessions;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t names{"qxr"};
        local_hub_t hub(names, [](service_options_t& o) { o.is_system = true; });
        std::vector<std::string> args = {names.text(), "1", "4", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::unique_ptr<::test::child_process_t> child = standin(args);
        const std::vector<std::string> lines = lines_until(*child, "packet 07");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "uid " + std::to_string(nobody));
        EXPECT_EQ(packets_in(lines), c.greeting) << ::testing::PrintToString(lines);
        const auto entries = hub.connections();
        if (!c.entered) {
            EXPECT_EQ(lines.back(), "closed");
            EXPECT_TRUE(entries.empty());
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].identity.kind, c.kind);
            EXPECT_EQ(entries[0].identity.session, nobody);
            EXPECT_EQ(entries[0].credential.uid, nobody);
            EXPECT_EQ(entries[0].credential.pid, child->pid());
        }
        child->close_input();
        EXPECT_EQ(child->wait_exit_for(::test::wait_ceiling_ms), 0);
        EXPECT_EQ(hub.stop(), 1);
    }
    quiver::set_scope(quiver::scope_local);
}

// The backend's listener takes a channel only from the process the
// namespace names as the service, running as root or as the backend's
// user.
TEST(local_peer_process, the_backend_takes_the_service_channel_only_from_the_registered_service) {
    (void)app::record_program_version();
    struct case_t {
        const char* name;
        bool root_only;
        bool global;
        // The connector: this process under the service row, or a stand-in
        // with these options.
        bool from_service_row;
        std::vector<std::string> standin;
        bool accepted;
    };
    const case_t cases[] = {
        {"the registered service", false, false, true, {}, true},
        {"another process of the same user",
         false,
         false,
         false,
         {"unregistered", "silent"},
         false},
        {"another user registered as the service", true, true, false, {"nobody", "silent"}, false},
    };
    test::uid_session_t sessions;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root_only && geteuid() != 0) {
            printf("skipped without root: %s\n", c.name);
            continue;
        }
        ::test::name_scope_t names{"qxk"};
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open(names.prefix(), c.global));
        base::process_handle_t service_row;
        service_row.pid = getpid();
        service_row.tag = 424242;
        // The stand-in registers as the service itself where it should
        // be the one the namespace names.
        const bool standin_is_service = c.root_only;
        ipc::ipc_namespace_t service_space;
        if (!standin_is_service) {
            ASSERT_TRUE(service_space.open(names.prefix(), c.global));
            ASSERT_TRUE(service_space.register_self(ipc::process_kind_t::service, service_row));
        }
        base::thread_pool_t pool(1);
        pool.start();
        {
            const base::process_handle_t own = base::process_handle_from_pid(getpid());
            ipc::ipc_channel_t listener(pool);
            ASSERT_TRUE(listener.listen(names.prefix(), own));
            ipc::ipc_channel_t connector(pool);
            std::unique_ptr<::test::child_process_t> child;
            if (c.from_service_row) {
                ASSERT_TRUE(connector.connect(names.prefix(), service_row, own));
            } else {
                std::vector<std::string> args = {names.text(), c.global ? "1" : "0",
                                                 standin_is_service ? "1" : "2", "0",
                                                 "target=" + std::to_string(getpid())};
                args.insert(args.end(), c.standin.begin(), c.standin.end());
                child = standin(args);
                std::vector<std::string> lines = lines_until(*child, "connected");
                ASSERT_FALSE(lines.empty());
                ASSERT_EQ(lines.back(), "connected") << ::testing::PrintToString(lines);
            }
            // As the backend does it: on its pool's control thread.
            ipc::ipc_channel_t accepted(pool);
            bool taken = false;
            pool.run_on_ctrl([&] { taken = accept_service_channel(listener, accepted, space); });
            pool.sync();
            EXPECT_EQ(taken, c.accepted);
            if (child) {
                EXPECT_EQ(lines_until(*child, "closed").back(), "closed")
                    << "the refused channel is closed";
                child->close_input();
                EXPECT_EQ(child->wait_exit_for(::test::wait_ceiling_ms), 0);
            }
            pool.run_on_ctrl([&] { accepted.stop(); });
            pool.sync();
        }
        pool.stop();
        if (!standin_is_service)
            service_space.unregister_self();
    }
}

// The real local service with stand-in processes: a tray is greeted as the
// tray of its user's desktop session and the service names the kernel's
// pid and uid for it; of two hubs asking to be alone the second is refused
// and the first is told.
TEST(local_peer_process, the_service_greets_a_stand_in_tray_and_refuses_a_second_unique_hub) {
    real_service_t real;
    ASSERT_TRUE(real.serving);
    const app::test::prefix_scope_t& names = real.names;
    const app::test::data_folder_t& data = real.data;
    const std::vector<std::string> tray = {names.text(), "0", "4", "1"};
    std::unique_ptr<::test::child_process_t> first = standin(tray);
    EXPECT_EQ(packets_in(lines_until(*first, "packet 07")),
              (std::vector<std::string>{"1a", "6f", "2a", "07"}));
    // The namespace holds one tray per desktop session; hubs may be more,
    // but only one asking to be alone is served.
    const std::vector<std::string> hub = {names.text(), "0", "8", "1"};
    std::unique_ptr<::test::child_process_t> hub_a = standin(hub);
    EXPECT_EQ(packets_in(lines_until(*hub_a, "packet 07")), (std::vector<std::string>{"2a", "07"}));
    std::unique_ptr<::test::child_process_t> hub_b = standin(hub);
    const std::vector<std::string> refused = lines_until(*hub_b, "closed");
    EXPECT_EQ(packets_in(refused), std::vector<std::string>{"2a"});
    EXPECT_NE(std::find(refused.begin(), refused.end(), "packet 2a 01"), refused.end());
    EXPECT_EQ(refused.back(), "closed");
    EXPECT_EQ(lines_until(*hub_a, "packet 2d"), std::vector<std::string>{"packet 2d 00000002"})
        << "the first hub is told";

    const std::string pid = std::to_string(first->pid());
    const std::string uid = std::to_string(getuid());
    EXPECT_NE(data.trace().find("connection from " + pid + " (control:" + uid + ") accepted (pid " +
                                pid + ", uid " + uid + ")"),
              std::string::npos)
        << data.trace();
    for (auto* child : {first.get(), hub_a.get(), hub_b.get()}) {
        child->close_input();
        EXPECT_EQ(child->wait_exit_for(::test::wait_ceiling_ms), 0);
    }
}

// The real service online at `relay`, and the client ID the relay gave it.
struct online_service_t {
    explicit online_service_t(relay::test::relay_runner_t& relay, const std::string& more = "")
        : real(options(relay) + more) {
        if (!real.serving)
            return;
        std::string conf;
        EXPECT_TRUE(test::wait_until([&] {
            conf = "\n" + ::test::read_file(real.folder + "/system.conf");
            const size_t at = conf.find("\nqx.vexnet.id=");
            client_id = at == std::string::npos
                            ? 0
                            : uint32_t(strtoul(conf.c_str() + at + 14, nullptr, 10));
            return client_id != 0 && conf.find("\nqx.vexnet.relay.state=2") != std::string::npos;
        })) << conf
            << real.data.trace();
    }
    static std::string options(relay::test::relay_runner_t& relay) {
        std::string ca =
            base::certificate_to_pem_text(relay::test::shared_identity().ca.get()).c_str();
        std::string escaped;
        for (char c : ca)
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        const std::string port = std::to_string(relay.port());
        return "qx.vexnet.boot_addrs=127.0.0.1:" + port +
               "\nqx.vexnet.conn_methods=direct:" + port + "!\nqx.vexnet.ca_certs=" + escaped +
               "\n";
    }
    real_service_t real;
    uint32_t client_id = 0;
};

// Lines of `process` until `done` says enough, its output ends, or nothing
// comes within the generous ceiling.
std::vector<std::string> lines_until(::test::child_process_t& process,
                                     const std::function<bool(const std::string&)>& done) {
    std::vector<std::string> lines;
    for (std::string line = process.read_line(); !line.empty(); line = process.read_line()) {
        lines.push_back(line);
        if (done(line))
            break;
    }
    return lines;
}

// Through the real service online at an in-process relay, a stand-in
// process looks its service's client up, watches it (the poller reports
// it again), and asks for its address books: the relay's answers come back
// as IPC 0x1c and a successful IPC 0x20 of kind 1.
TEST(local_peer_process, a_stand_in_reaches_the_relay_through_the_service) {
    app::record_program_version();
    relay::test::relay_runner_t relay;
    online_service_t online(relay);
    real_service_t& real = online.real;
    ASSERT_TRUE(real.serving);
    const uint32_t client_id = online.client_id;
    ASSERT_NE(client_id, 0u);

    std::unique_ptr<::test::child_process_t> process =
        standin({real.names.text(), "0", "6", "0",
                 send_option(ipc_pkt_1b_t(5, client_id, base::shared_buffer_t())),
                 send_option(ipc_pkt_1b_t(1, client_id, base::shared_buffer_t())),
                 send_option(abook::roster_ipc_request_t(1))});
    size_t lookups = 0, results = 0;
    std::vector<std::string> lines;
    for (std::string line = process->read_line(); !line.empty() && (lookups < 2 || !results);
         line = process->read_line()) {
        lines.push_back(line);
        if (line.rfind("packet 1c ", 0) == 0)
            ++lookups;
        if (line.rfind("packet 20 01", 0) == 0)
            ++results;
    }
    EXPECT_GE(lookups, 2u) << "the look-up and a pass of the poller: "
                           << ::testing::PrintToString(lines) << real.data.trace();
    EXPECT_EQ(results, 1u) << ::testing::PrintToString(lines);
    process->close_input();
    EXPECT_EQ(process->wait_exit_for(::test::wait_ceiling_ms), 0);
}

// Through the real service online at an in-process relay: an alias request
// (IPC 0x2f) comes back as IPC 0x30 with the relay's result and the alias,
// request 0x35 as IPC 0x36 with the relay's "not modified" and its two
// values, and a network-time request as IPC 0x58 with a time.
TEST(local_peer_process, alias_message_and_time_requests_reach_the_relay) {
    app::record_program_version();
    relay::test::relay_runner_t relay;
    online_service_t online(relay);
    ASSERT_TRUE(online.real.serving);
    ASSERT_NE(online.client_id, 0u);
    ipc::svc_message_pkt_t message;
    message.title = "first";
    message.body = "second";
    message.id = 3;
    std::unique_ptr<::test::child_process_t> process = standin(
        {online.real.names.text(), "0", "6", "0", "program", send_option(ipc_pkt_2f_t("hub-alias")),
         send_option(message), "send=5700000005"});  // network time, request 5
    bool named = false, answered = false, timed = false;
    std::string time_line;
    const std::vector<std::string> lines = lines_until(*process, [&](const std::string& line) {
        named = named || line.rfind("packet 30 ", 0) == 0;
        answered = answered || line.rfind("packet 36 ", 0) == 0;
        if (line.rfind("packet 58 ", 0) == 0) {
            timed = true;
            time_line = line;
        }
        return named && answered && timed;
    });
    const std::string all = ::testing::PrintToString(lines);
    ipc_pkt_30_t alias(vexnet_success, "hub-alias");
    const std::string alias_line = "packet 30 " + hex_of(test::body_of(alias));
    EXPECT_NE(all.find(alias_line), std::string::npos) << all << online.real.data.trace();
    // The relay holds no message: "not found" (category 1, code 23), then m1
    // and m2 zero.
    EXPECT_NE(all.find("packet 36 01000000170000000000000000"), std::string::npos) << all;
    // The request number, then a time that is not 0.
    EXPECT_EQ(time_line.rfind("packet 58 00000005", 0), 0u) << all;
    EXPECT_NE(time_line, "packet 58 000000050000000000000000") << all;
    process->close_input();
    EXPECT_EQ(process->wait_exit_for(::test::wait_ceiling_ms), 0);
}

// Through the real service online at an in-process relay: IPC 0x21 registers
// the client in a namespace with the registration settings and a blank name
// removes it, each answered by IPC 0x22.
TEST(local_peer_process, namespace_registration_reaches_the_relay) {
    app::record_program_version();
    relay::test::relay_runner_t relay;
    online_service_t online(relay,
                            "qx.vexnet.register.add_to_namespace=true\n"
                            "qx.vexnet.register.namespace_id=ns-7\n"
                            "qx.vexnet.register.roster_tags=a,b\n");
    ASSERT_TRUE(online.real.serving);
    ASSERT_NE(online.client_id, 0u);
    std::unique_ptr<::test::child_process_t> process =
        standin({online.real.names.text(), "0", "6", "0", "program",
                 send_option(ipc_pkt_21_t(" office\n"))});
    auto answer = [&] {
        return lines_until(
            *process, [](const std::string& line) { return line.rfind("packet 22 ", 0) == 0; });
    };
    std::vector<std::string> lines = answer();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "packet 22 " + hex_of(test::body_of(ipc_pkt_22_t(vexnet_success, false))))
        << ::testing::PrintToString(lines) << online.real.data.trace();
    std::string name, namespace_id, tags;
    uint8_t flags = 0;
    relay.call([&](relay::server_t& server) {
        if (const relay::namespace_request_t* entry = server.namespace_of(online.client_id)) {
            name = entry->name.c_str();
            namespace_id = entry->namespace_id.c_str();
            tags = entry->roster_tags.c_str();
            flags = entry->flags;
        }
    });
    EXPECT_EQ(name, "office");
    EXPECT_EQ(namespace_id, "ns-7");
    EXPECT_EQ(tags, "a,b");
    EXPECT_EQ(flags, 1u);
    process->close_input();
    EXPECT_EQ(process->wait_exit_for(::test::wait_ceiling_ms), 0);

    process = standin(
        {online.real.names.text(), "0", "6", "0", "program", send_option(ipc_pkt_21_t(" \r\n"))});
    lines = answer();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "packet 22 " + hex_of(test::body_of(ipc_pkt_22_t(vexnet_success, true))));
    bool registered = true;
    relay.call([&](relay::server_t& server) {
        registered = server.namespace_of(online.client_id) != nullptr;
    });
    EXPECT_FALSE(registered) << "a blank name removes the registration";
    process->close_input();
    EXPECT_EQ(process->wait_exit_for(::test::wait_ceiling_ms), 0);
}

// Through the real service online at an in-process relay: the message of
// the day reaches a front end as IPC 0x56 after the connection greeted
// last (the relay connection's receiver) has gone.
TEST(local_peer_process, the_message_of_the_day_outlives_its_receiving_connection) {
    app::record_program_version();
    relay::test::relay_runner_t relay;
    online_service_t online(relay);
    ASSERT_TRUE(online.real.serving);
    ASSERT_NE(online.client_id, 0u);
    const std::string front = std::to_string(uint32_t(ipc::process_kind_t::frontend));
    std::unique_ptr<::test::child_process_t> shown =
        standin({online.real.names.text(), "0", front, "0", "program"});
    auto greeted = [](::test::child_process_t& p) {
        return !lines_until(p, [](const std::string& line) {
                    return line.rfind("packet 07 ", 0) == 0;
                }).empty();
    };
    ASSERT_TRUE(greeted(*shown));
    std::unique_ptr<::test::child_process_t> later =
        standin({online.real.names.text(), "0", "6", "0", "program"});
    ASSERT_TRUE(greeted(*later));
    later->close_input();
    EXPECT_EQ(later->wait_exit_for(::test::wait_ceiling_ms), 0);
    // The service has seen the later connection end once its row is gone.
    ASSERT_TRUE(online.real.data.wait_for_trace("connection of " + std::to_string(later->pid())))
        << online.real.data.trace();
    bool pushed = false;
    relay.call([&](relay::server_t& s) { pushed = s.push_motd(online.client_id, 0x0102, 7); });
    ASSERT_TRUE(pushed);
    const std::vector<std::string> lines = lines_until(
        *shown, [](const std::string& line) { return line.rfind("packet 56 ", 0) == 0; });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "packet 56 000000000000010200000007")
        << ::testing::PrintToString(lines) << online.real.data.trace();
    shown->close_input();
    EXPECT_EQ(shown->wait_exit_for(::test::wait_ceiling_ms), 0);
}

}  // namespace
}  // namespace service

namespace service {
namespace {

// Orders to the real local service: a settings change reaches the other
// processes and not its sender; a process dropped to nobody cannot even
// open its user's namespace, and the service goes on; the tray's stop
// ends the service with code 0.
TEST(local_peer_process, the_real_service_takes_orders_only_as_far_as_the_sender_may) {
    real_service_t real;
    ASSERT_TRUE(real.serving);
    const std::string prefix = real.names.text();
    std::unique_ptr<::test::child_process_t> tray = standin({prefix, "0", "4", "1"});
    ASSERT_FALSE(packets_in(lines_until(*tray, "packet 07")).empty()) << "the tray is greeted";
    std::unique_ptr<::test::child_process_t> settings =
        standin({prefix, "0", "6", "1", "send=0700000005"});
    ASSERT_FALSE(packets_in(lines_until(*settings, "packet 07")).empty()) << "greeted";
    const std::vector<std::string> told = lines_until(*tray, "packet 07");
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "packet 07 00000005");
    EXPECT_TRUE(packets_in(lines_until(*settings, "packet 07")).empty()) << "no echo to the sender";

    if (geteuid() == 0) {
        // Stop, configuration reset, blocked devices, global settings window.
        std::unique_ptr<::test::child_process_t> intruder =
            standin({prefix, "0", "4", "1", "nobody", "send=1200", "send=76",
                     "send=4a0000000100000007", "send=2a01"});
        const std::vector<std::string> lines = lines_until(*intruder, "no namespace");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "no namespace") << "the objects are its owner's alone";
        EXPECT_NE(intruder->wait_exit_for(::test::wait_ceiling_ms), 0);
        EXPECT_EQ(real.service->wait_exit_for(300), ::test::child_process_t::timed_out)
            << "the service keeps running";
    }

    // One tray per desktop session: the first leaves before the one that
    // stops the service comes.
    tray->close_input();
    EXPECT_EQ(tray->wait_exit_for(::test::wait_ceiling_ms), 0);
    std::unique_ptr<::test::child_process_t> stopper =
        standin({prefix, "0", "4", "1", "send=1200"});
    EXPECT_EQ(real.service->wait_exit_for(::test::wait_ceiling_ms), 0);
    EXPECT_NE(real.data.trace().find("asks the service to stop"), std::string::npos);
}

}  // namespace
}  // namespace service
