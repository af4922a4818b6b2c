// The quenlix-relay executable as a child process: what it prints, what it
// keeps in its state folder across restarts, and how it stops.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "vexnet/relay_services.h"

namespace relay {
namespace {

using test::alias_request_pkt_t;

// The relay's CA as a client reads it from the printed settings.
vexnet::tls_certificate_t printed_ca(const std::string& escaped) {
    return vexnet::tls_certificate_t::from_pem(base::string_t(escaped.c_str()).unescape());
}

// A client trusting `ca`: connect with identity `n`.
bool connect_with(test::test_client_t& c, uint16_t port, const vexnet::tls_certificate_t& ca,
                  int n) {
    return c.connect(port, test::client_identity(n), 3, &ca);
}

TEST(quenlix_relay, prints_its_settings_and_keeps_ids_and_aliases_across_restarts) {
    ::test::temp_dir_t dir;
    const std::string state = dir.file("state");
    uint32_t id = 0;
    std::string ca_text;
    {
        relay_process_t relay(state);
        ASSERT_NE(relay.port, 0);
        EXPECT_EQ(relay.boot, "127.0.0.1:" + std::to_string(relay.port));
        EXPECT_EQ(relay.methods, "direct:" + std::to_string(relay.port) + "!");
        EXPECT_EQ(::test::read_file(state + "/port"), std::to_string(relay.port) + "\n");
        ca_text = relay.ca;
        const vexnet::tls_certificate_t ca = printed_ca(relay.ca);
        ASSERT_FALSE(ca.empty());
        test::test_client_t client;
        ASSERT_TRUE(connect_with(client, relay.port, ca, 0));
        id = client.welcome.client_id;
        ASSERT_TRUE(client.send(alias_request_pkt_t(1, "kept")));
        vexnet::relay_pkt_05_t answer;
        ASSERT_TRUE(client.expect(answer));
        ASSERT_EQ(answer.result, vexnet_success);
        EXPECT_EQ(relay.stop(), 0);
        // Every link closed on the way out.
        EXPECT_TRUE(client.ended_by_peer(2000));
    }
    relay_process_t again(state);
    ASSERT_NE(again.port, 0);
    EXPECT_EQ(again.ca, ca_text);  // the same CA: clients keep trusting it
    const vexnet::tls_certificate_t ca = printed_ca(again.ca);
    test::test_client_t same, other;
    ASSERT_TRUE(connect_with(same, again.port, ca, 0));
    EXPECT_EQ(same.welcome.client_id, id);
    EXPECT_EQ(same.welcome.alias, base::string_t("kept"));
    ASSERT_TRUE(connect_with(other, again.port, ca, 1));
    EXPECT_NE(other.welcome.client_id, id);
    // The alias stays with its holder.
    ASSERT_TRUE(other.send(alias_request_pkt_t(1, "kept")));
    vexnet::relay_pkt_05_t refused;
    ASSERT_TRUE(other.expect(refused));
    EXPECT_EQ(refused.result, vexnet_invalid_alias);
    EXPECT_EQ(again.stop(), 0);
}

// The client's connector against the real relay: it reaches it, records
// it, and while the relay is down keeps trying until it is back.
TEST(quenlix_relay, the_connector_reaches_it_and_waits_while_it_is_down) {
    ::test::temp_dir_t dir;
    const std::string state = dir.file("state");
    auto relay = std::make_unique<relay_process_t>(state);
    ASSERT_NE(relay->port, 0);
    const uint16_t port = relay->port;
    const vexnet::tls_certificate_t ca = printed_ca(relay->ca);
    test::connector_t c(test::client_identity(0), port, "", &ca);
    c.store.values["qx.vexnet.boot_addrs"] = relay->boot;
    c.store.values["qx.vexnet.conn_methods"] = relay->methods;
    c.connector.read_settings(c.store);
    ASSERT_EQ(c.connect(), result_success);
    const uint32_t id = c.connector.welcome()->client_id;
    c.connector.record_relay();
    EXPECT_EQ(c.store.values["qx.vexnet.last_relay"], relay->boot);
    // The link closed first, so the relay leaves no connection behind on
    // its port and can listen there again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(relay->stop(), 0);
    relay.reset();

    std::vector<uint32_t> kinds;
    int waits = 0;
    result_t r;
    test::run_in_fiber([&] {
        c.connector.set_state_callback([&](const vexnet::connector_state_t& s) {
            kinds.push_back(s.kind);
            if (s.kind == vexnet::connector_state_t::waiting && ++waits == 2) {
                // Back on the same port and state folder.
                relay = std::make_unique<relay_process_t>(state, port);
            }
            if (waits > 500)
                fiber::post(fiber::current(), fiber::msg_ref_t(new fiber::quit_msg_t()));
        });
        vexnet::buffered_stream_ref_t link;
        r = c.connector.connect(link, nullptr);
        if (link)
            link->close();
    });
    ASSERT_EQ(r, result_success);
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ((std::vector<uint32_t>(kinds.begin(), kinds.begin() + 3)),
              (std::vector<uint32_t>{1, 3, 2}));
    EXPECT_EQ(kinds.back(), uint32_t(vexnet::connector_state_t::connected));
    EXPECT_EQ(c.connector.welcome()->client_id, id);
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->stop(), 0);
}

TEST(quenlix_relay, command_line_errors_and_help) {
    struct case_t {
        std::vector<std::string> args;
        int exit;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "--listen ADDRESS:PORT"},
        {{"--listen", "127.0.0.1:0"}, 2, "--state DIR is required"},
        {{"--state", "/tmp/x", "--listen", "nowhere"}, 2, "--listen wants ADDRESS:PORT"},
        {{"--bogus"}, 2, "unknown or incomplete option"},
        {{"--state", "/tmp/x", "--name", std::string(256, 'n')}, 2, "at most 255 bytes"},
        {{"--help"}, 0, "--threads N"},
        {{"--state", "/tmp/x", "--threads", "0"}, 2, "--threads takes 1 to 64"},
        {{"--state", "/tmp/x", "--threads", "65"}, 2, "--threads takes 1 to 64"},
        {{"--state", "/tmp/x", "--threads", "two"}, 2, "--threads takes 1 to 64"},
    };
    for (const case_t& c : cases) {
        std::vector<std::string> argv{QX_RELAY_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ::test::child_options_t o;
        o.capture_output = true;
        ::test::temp_dir_t dir;
        o.error_file = dir.file("err");
        ::test::child_process_t child(argv, o);
        const std::string out = child.read_all();
        EXPECT_EQ(child.wait_exit_for(::test::wait_ceiling_ms), c.exit) << c.args[0];
        EXPECT_NE((out + ::test::read_file(o.error_file)).find(c.says), std::string::npos)
            << c.args[0];
    }
}

// The control input: each line gets one line back; what is no request to
// an online client fails without ending the relay; the end of the input
// leaves it serving until SIGTERM.
// CPU seconds (user and system) the process has used so far.
double cpu_seconds(pid_t pid) {
    const std::string stat = ::test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // Fields 14 and 15 after the command name, which ends with ")".
    std::string rest = stat.substr(stat.rfind(')') + 2);
    std::vector<std::string> fields;
    for (size_t at = 0; at < rest.size();) {
        const size_t end = rest.find(' ', at);
        fields.push_back(rest.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (fields.size() < 13)
        return 0;
    return double(std::stoull(fields[11]) + std::stoull(fields[12])) / sysconf(_SC_CLK_TCK);
}

size_t lines_with(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A relay whose descriptor limit is reached by a flood of connections
// that never speak: it neither spins nor floods its log, a connected
// client can still have its alias stored (the registry is written), and
// once the flood is gone a new client gets an ID.
TEST(quenlix_relay, a_flood_past_its_descriptor_limit_leaves_it_working) {
    ::test::temp_dir_t dir;
    const std::string log = dir.file("relay.log");
    relay_process_t relay(dir.file("state"), 0,
                          {"/bin/sh", "-c", "ulimit -n 96 && exec \"$@\" 2>\"$0\"", log});
    ASSERT_NE(relay.port, 0);
    const vexnet::tls_certificate_t ca = printed_ca(relay.ca);
    test::test_client_t first;
    ASSERT_TRUE(connect_with(first, relay.port, ca, 0));

    std::vector<int> flood;
    for (int i = 0; i < 400; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(relay.port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        flood.push_back(fd);
    }
    ASSERT_TRUE(::test::wait_until(
        [&] { return ::test::read_file(log).find("closed unserved") != std::string::npos; }, 20000))
        << "the relay never turned the flood away";

    ASSERT_TRUE(first.send(alias_request_pkt_t(1, "still-writable")));
    vexnet::relay_pkt_05_t stored;
    ASSERT_TRUE(first.expect(stored));
    EXPECT_EQ(stored.result, vexnet_success) << "the registry could not be written";

    for (int fd : flood)
        ::close(fd);
    // The flood's links end as their sockets close; until then the link
    // limit may still turn a new client away.
    std::unique_ptr<test::test_client_t> later;
    ASSERT_TRUE(::test::wait_until(
        [&] {
            later = std::make_unique<test::test_client_t>();
            return connect_with(*later, relay.port, ca, 1);
        },
        30000));
    EXPECT_NE(later->welcome.client_id, 0u);
    EXPECT_NE(later->welcome.client_id, first.welcome.client_id);

    // A spinning accept loop used most of a core and logged every failed
    // accept; a few seconds of CPU and a few lines are what the work needs.
    EXPECT_LT(cpu_seconds(relay.child.pid()), 10.0);
    const std::string text = ::test::read_file(log);
    EXPECT_LE(lines_with(text, "closed unserved"), 10u);
    EXPECT_EQ(lines_with(text, "accept failed"), 0u);
    EXPECT_LT(text.size(), size_t(256) << 10);
    EXPECT_EQ(relay.stop(), 0);
}

TEST(quenlix_relay, control_lines_are_answered_one_each) {
    ::test::temp_dir_t dir;
    ::test::child_options_t o;
    o.capture_output = true;
    o.feed_input = true;
    o.error_file = "/dev/null";
    ::test::child_process_t relay(
        {QX_RELAY_BINARY, "--listen", "127.0.0.1:0", "--state", dir.file("state"), "--control"}, o);
    ASSERT_EQ(relay.read_line().rfind("port=", 0), 0u);
    (void)read_relay_settings(relay);
    const struct {
        const char* line;
        const char* answer;
    } rows[] = {
        {"hello", "unknown command"},
        {"ask", "unknown command"},
        {"ask 12x 00", "unknown command"},
        {"ask 100000001 0000 extra", "unknown command"},
        {"ask 100000001 zz", "ask failed"},
        {"ask 100000001 000", "ask failed"},
        {"ask 100000001 0000", "ask failed"},  // nobody online
        {"roster-fail 6 23", "roster set"},
        {"roster-fail 6 0", "roster set"},
        {"roster-fail 256 23", "unknown command"},
        {"roster-fail 6 256", "unknown command"},
        {"roster-fail 6", "unknown command"},
        {"roster-fail x 2", "unknown command"},
        {"roster-fail 6 2 extra", "unknown command"},
        {"roster-fault 5 truncated", "roster set"},
        {"roster-fault 5 none", "roster set"},
        {"roster-fault 5 sideways", "unknown command"},
        {"roster-other 5 none", "unknown command"},
    };
    for (const auto& row : rows) {
        relay.write_line(row.line);
        EXPECT_EQ(relay.read_line(), row.answer) << row.line;
    }
    relay.close_input();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    relay.kill(SIGTERM);
    EXPECT_EQ(relay.wait_exit_for(::test::wait_ceiling_ms), 0);
}

}  // namespace
}  // namespace relay
