// The network ID and discovery key of a quenlix-relay: made once in its
// state folder (the key readable by the relay's user only, and made and
// handed out only with --discovery-key), the ID printed with the client
// settings and named in the welcome, so that the installations of one
// relay form one discovery network.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_process.h"
#include "tests/support/temp_dir.h"
#include "vexnet/relay_requests.h"
#include "vexnet/relay_services.h"

namespace relay {
namespace {

std::string first_line(const std::string& path) {
    const std::string text = ::test::read_file(path);
    return text.substr(0, text.find('\n'));
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

bool lower_hex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The welcome's network ID of a client of `relay`.
std::string welcome_network_id(const relay_process_t& relay) {
    const vexnet::tls_certificate_t ca =
        vexnet::tls_certificate_t::from_pem(base::string_t(relay.ca.c_str()).unescape());
    test::test_client_t client;
    if (!client.connect(relay.port, test::client_identity(0), 3, &ca))
        return "(no welcome)";
    return client.welcome.network_id.c_str();
}

const std::vector<std::string> with_key = {"--discovery-key"};

// The answer to a named-value request for "discovery.key" from a client
// of `relay`.
vexnet::relay_pkt_2d_t asked_key(const relay_process_t& relay) {
    const vexnet::tls_certificate_t ca = relay.trusted_ca();
    test::test_client_t client;
    vexnet::relay_pkt_2d_t named;
    if (!client.connect(relay.port, test::client_identity(0), 3, &ca) ||
        !client.send(vexnet::relay_pkt_2c_t(7, "discovery.key")) || !client.expect(named))
        named.result = vexnet_internal_error;
    return named;
}

// Unless told, the relay makes no key and hands none out, so its clients
// never multicast on the machine's interfaces; a key an earlier run left
// in the folder stays unused.
TEST(quenlix_relay, a_discovery_key_is_handed_out_only_when_told) {
    ::test::temp_dir_t dir;
    const std::string state = dir.file("state");
    {
        relay_process_t relay(state);
        ASSERT_NE(relay.port, 0);
        EXPECT_EQ(asked_key(relay).result, vexnet_not_found);
        EXPECT_EQ(mode_of(state + "/discovery.key"), 0u) << "no key file made";
        EXPECT_EQ(relay.stop(), 0);
    }
    std::string key;
    {
        relay_process_t told(state, 0, {}, "127.0.0.1", with_key);
        ASSERT_NE(told.port, 0);
        const vexnet::relay_pkt_2d_t named = asked_key(told);
        EXPECT_EQ(named.result, vexnet_success);
        key = first_line(state + "/discovery.key");
        EXPECT_EQ(named.text, base::string_t(key.c_str()));
        EXPECT_EQ(told.stop(), 0);
    }
    relay_process_t again(state);
    ASSERT_NE(again.port, 0);
    EXPECT_EQ(asked_key(again).result, vexnet_not_found);
    EXPECT_EQ(again.stop(), 0);
}

// The in-process relay of the tests likewise: a key only when the settings
// ask for one or name it.
TEST(relay_server, a_discovery_key_is_handed_out_only_when_told) {
    struct case_t {
        const char* name;
        bool told;
        const char* named;  // named_values["discovery.key"], or null
        result_t expected;
        size_t key_size;
    };
    const case_t cases[] = {
        {"not told", false, nullptr, vexnet_not_found, 0},
        {"told", true, nullptr, vexnet_success, 32},
        {"named", false, "key-of-the-network", vexnet_success, 18},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        server_settings_t settings;
        settings.discovery_key = c.told;
        if (c.named)
            settings.named_values["discovery.key"] = c.named;
        test::relay_runner_t relay(settings);
        test::test_client_t client;
        ASSERT_TRUE(client.connect(relay.port(), test::client_identity(0)));
        ASSERT_TRUE(client.send(vexnet::relay_pkt_2c_t(7, "discovery.key")));
        vexnet::relay_pkt_2d_t named;
        ASSERT_TRUE(client.expect(named));
        EXPECT_EQ(named.result, c.expected);
        EXPECT_EQ(named.text.length(), c.key_size);
    }
}

TEST(quenlix_relay, network_id_and_discovery_key_are_made_once_and_printed) {
    ::test::temp_dir_t dir;
    const std::string state = dir.file("state");
    std::string id, key;
    {
        relay_process_t relay(state, 0, {}, "127.0.0.1", with_key);
        ASSERT_NE(relay.port, 0);
        id = relay.network_id;
        EXPECT_EQ(id.size(), 16u) << id;
        EXPECT_TRUE(lower_hex(id)) << id;
        EXPECT_EQ(first_line(state + "/network.id"), id);
        EXPECT_NE(
            ::test::read_file(state + "/client.conf").find("qx.vexnet.network_id=" + id + "\n"),
            std::string::npos);
        EXPECT_EQ(welcome_network_id(relay), id);
        key = first_line(state + "/discovery.key");
        EXPECT_EQ(key.size(), 32u) << key;
        EXPECT_EQ(mode_of(state + "/discovery.key"), 0600u) << "whoever reads it reads the LAN";
        EXPECT_EQ(relay.stop(), 0);
    }
    // A key an older relay left readable to others is closed on start.
    ASSERT_EQ(::chmod((state + "/discovery.key").c_str(), 0644), 0);
    {
        relay_process_t again(state, 0, {}, "127.0.0.1", with_key);
        ASSERT_NE(again.port, 0);
        EXPECT_EQ(again.network_id, id) << "kept across restarts";
        EXPECT_EQ(first_line(state + "/discovery.key"), key);
        EXPECT_EQ(mode_of(state + "/discovery.key"), 0600u);
        EXPECT_EQ(again.stop(), 0);
    }
    // Another relay makes a network of its own, unless its folder already
    // names one (an operator joining two relays into one network).
    const std::string other_state = dir.file("other");
    relay_process_t other(other_state, 0, {}, "127.0.0.1", with_key);
    ASSERT_NE(other.port, 0);
    EXPECT_NE(other.network_id, id);
    EXPECT_NE(first_line(other_state + "/discovery.key"), key);
    EXPECT_EQ(other.stop(), 0);
    const std::string joined_state = dir.file("joined");
    ASSERT_EQ(::mkdir(joined_state.c_str(), 0700), 0);
    ::test::write_file(joined_state + "/network.id", id + "\n");
    relay_process_t joined(joined_state);
    ASSERT_NE(joined.port, 0);
    EXPECT_EQ(joined.network_id, id);
    EXPECT_EQ(joined.stop(), 0);
}

}  // namespace
}  // namespace relay
