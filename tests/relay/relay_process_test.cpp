// The quenlix-relay executable as a child process: what it prints, what it
// keeps in its state folder across restarts, and how it stops.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/relay/relay_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "vexnet/relay_services.h"

namespace relay {
namespace {

// 0x04: revision 0, request id, alias.
class alias_pkt_t : public prot::packet_t {
public:
    explicit alias_pkt_t(const std::string& alias)
        : packet_t(make_type_word(0x04, 0)), alias_(alias) {}
    void serialise(base::prot::data_writer_t& w) const override {
        write_revision(w);
        w.write_u32(1);
        w.write_string(alias_.c_str());
    }

private:
    std::string alias_;
};

// A running quenlix-relay on `state`, with the port and the client
// settings it printed.
struct relay_process_t {
    ::test::child_process_t child;
    uint16_t port = 0;
    std::string boot, methods, ca;

    explicit relay_process_t(const std::string& state)
        : child({QX_RELAY_BINARY, "--listen", "127.0.0.1:0", "--state", state}, [] {
              ::test::child_options_t o;
              o.capture_output = true;
              o.error_file = "/dev/null";
              return o;
          }()) {
        const std::string first = child.read_line();
        if (first.rfind("port=", 0) == 0)
            port = uint16_t(std::stoi(first.substr(5)));
        for (int i = 0; i < 3; ++i) {
            const std::string line = child.read_line();
            const size_t eq = line.find('=');
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "qx.vexnet.boot_addrs")
                boot = value;
            else if (key == "qx.vexnet.conn_methods")
                methods = value;
            else if (key == "qx.vexnet.ca_certs")
                ca = value;
        }
    }
    int stop() {
        child.kill(SIGTERM);
        return child.wait_exit_for(10000);
    }
};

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
        ASSERT_TRUE(client.send(alias_pkt_t("kept")));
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
    ASSERT_TRUE(other.send(alias_pkt_t("kept")));
    vexnet::relay_pkt_05_t refused;
    ASSERT_TRUE(other.expect(refused));
    EXPECT_EQ(refused.result, vexnet_invalid_alias);
    EXPECT_EQ(again.stop(), 0);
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
        EXPECT_EQ(child.wait_exit_for(10000), c.exit) << c.args[0];
        EXPECT_NE((out + ::test::read_file(o.error_file)).find(c.says), std::string::npos)
            << c.args[0];
    }
}

}  // namespace
}  // namespace relay
