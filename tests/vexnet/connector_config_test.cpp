// The relay connector's inputs: method lists, relay target lists, relay
// groups, proxy settings and password, and the back-off schedule.
#include "vexnet/connector_config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/address.h"

namespace vexnet {
namespace {

const base::logger_t& test_log() {
    static base::logger_t logger("connector_test");
    return logger;
}

std::vector<std::string> names(const std::vector<std::unique_ptr<conn_method_t>>& methods) {
    std::vector<std::string> out;
    for (const auto& m : methods)
        out.push_back(std::string(m->name().c_str()) + (m->force() ? "!" : ""));
    return out;
}

TEST(connector_config, method_lists) {
    struct row_t {
        const char* text;
        std::vector<std::string> names;
        size_t error_lines;
    } rows[] = {
        {"connect:443;connect:80;socks:443;direct:443;direct:80;direct:6568",
         {"connect_proxy_443", "connect_proxy_80", "socks_proxy_443", "direct_443", "direct_80",
          "direct_6568"},
         0},
        {"bogus:1;direct:7443", {"direct_7443"}, 1},
        {"direct:70000", {}, 1},
        {"direct:#1d13!", {"direct_7443!"}, 0},
        {" direct:80 ;;socks", {"direct_80"}, 1},
        {"", {}, 0},
    };
    for (const row_t& r : rows) {
        ::test::trace_capture_t trace;
        EXPECT_EQ(names(parse_conn_methods(r.text, test_log())), r.names) << r.text;
        EXPECT_EQ(trace.count("skipped"), r.error_lines) << r.text << "\n" << trace.contents();
    }
}

TEST(connector_config, relay_target_lists) {
    ::test::trace_capture_t trace;
    std::vector<relay_target_t> targets;
    parse_relay_targets("127.0.0.1:7443:443;[::1]:7443;relay.example;b%d:1;relay.example:80:6568",
                        targets, test_log());
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].host, "127.0.0.1");
    EXPECT_EQ(targets[0].v4.to_string(), "127.0.0.1");
    EXPECT_EQ(targets[0].ports, (std::vector<uint16_t>{7443, 443}));
    EXPECT_TRUE(targets[1].v4.is_unspecified());
    EXPECT_FALSE(targets[1].v6.is_unspecified());
    EXPECT_EQ(targets[1].ports, (std::vector<uint16_t>{7443}));
    EXPECT_EQ(targets[2].host, "relay.example");
    EXPECT_TRUE(targets[2].v4.is_unspecified());
    EXPECT_EQ(targets[2].ports, (std::vector<uint16_t>{80, 6568}));
    // Skipped entries are named by position: a list may hold anything.
    EXPECT_EQ(trace.count("skipped"), 2u);
    EXPECT_FALSE(trace.contains("b%d"));
}

TEST(connector_config, relay_groups_become_targets_and_bad_hosts_are_dropped) {
    auto host = [](const char* text, std::vector<uint16_t> ports) {
        relay_host_t h;
        h.address = address_t::from_kind_text(address_host, text);
        for (uint16_t p : ports)
            (void)h.address.add_port(p);
        return h;
    };
    relay_group_t g1{"eu", {host("relay1.example", {443, 80}), host("127.0.0.2", {7443})}};
    relay_group_t g2{
        "us",
        {host("evil\r\nHost: x", {443}), host("noports.example", {}), host("1.2.3.4 x", {1})}};
    relay_group_t g3{"empty", {}};
    ::test::trace_capture_t trace;
    std::vector<relay_target_t> t = targets_from_groups({g1, g2, g3}, test_log());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].name, "eu");
    EXPECT_EQ(t[0].host, "relay1.example");
    EXPECT_EQ(t[0].ports, (std::vector<uint16_t>{443, 80}));
    EXPECT_EQ(t[1].host, "127.0.0.2");
    EXPECT_FALSE(t[1].v4.is_unspecified());
    EXPECT_EQ(trace.count("skipped"), 4u);
    EXPECT_FALSE(trace.contains("evil"));
}

// What the hook saw of each decoding temporary.
std::vector<std::string> wiped_temporaries;

TEST(connector_config, the_decoded_password_temporary_is_zeroed) {
    wiped_temporaries.clear();
    set_password_wipe_hook([](const uint8_t* bytes, uint32_t size) {
        wiped_temporaries.emplace_back(reinterpret_cast<const char*>(bytes), size);
    });
    const base::shared_buffer_t password = decode_proxy_password("73656372657400");
    set_password_wipe_hook(nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data()), password.size()),
              "secret");
    ASSERT_EQ(wiped_temporaries.size(), 1u);
    // The hex decoded to "secret" and its zero byte: all seven now zero.
    EXPECT_EQ(wiped_temporaries[0], std::string(7, '\0'));
}

TEST(connector_config, proxy_password_and_credentials) {
    EXPECT_EQ(std::string(
                  reinterpret_cast<const char*>(decode_proxy_password("73656372657400").data()), 6),
              "secret");
    EXPECT_EQ(decode_proxy_password("73656372657400").size(), 6u);
    EXPECT_EQ(decode_proxy_password("736563").size(), 3u);
    EXPECT_EQ(decode_proxy_password("7g").size(), 0u);
    EXPECT_EQ(decode_proxy_password("").size(), 0u);

    test::connector_store_t store;
    connector_settings_t s;
    s.read(store);
    EXPECT_EQ(s.proxy_mode, connector_settings_t::proxy_automatic);
    EXPECT_FALSE(s.manual_proxy().is_set());
    EXPECT_TRUE(s.credentials().user.empty());

    store.values["qx.vexnet.proxy.mode"] = "2";
    store.values["qx.vexnet.proxy.addr"] = "127.0.0.1";
    store.values["qx.vexnet.proxy.port"] = "3128";
    store.values["qx.vexnet.proxy.auth"] = "true";
    store.values["qx.vexnet.proxy.user"] = "bob";
    store.values["qx.vexnet.proxy.pass"] = "73656372657400";
    s.read(store);
    EXPECT_EQ(s.manual_proxy().scheme, "https");
    EXPECT_EQ(s.manual_proxy().port, 3128);
    proxy_credentials_t c = s.credentials();
    EXPECT_EQ(c.user, "bob");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.password.data()), c.password.size()),
              "secret");
    store.values["qx.vexnet.proxy.pass_plain"] = "plain";
    s.read(store);
    c = s.credentials();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.password.data()), c.password.size()),
              "plain");

    // A SOCKS proxy takes no credentials; a port above 65535 is unset; a
    // host text that could split a request line is no proxy.
    store.values["qx.vexnet.proxy.type"] = "1";
    s.read(store);
    EXPECT_EQ(s.manual_proxy().scheme, "socks");
    EXPECT_TRUE(s.credentials().user.empty());
    store.values["qx.vexnet.proxy.port"] = "70000";
    s.read(store);
    EXPECT_FALSE(s.manual_proxy().is_set());
    store.values["qx.vexnet.proxy.port"] = "3128";
    store.values["qx.vexnet.proxy.addr"] = "a\r\nb";
    s.read(store);
    EXPECT_FALSE(s.manual_proxy().is_set());

    // Bad values keep the built-in meaning.
    store.values["qx.vexnet.proxy.mode"] = "9";
    store.values["qx.vexnet.proxy.auth"] = "yes";
    s.read(store);
    EXPECT_EQ(s.proxy_mode, connector_settings_t::proxy_automatic);
    EXPECT_FALSE(s.proxy_auth);
}

TEST(connector_config_death, a_missing_key_ends_the_process) {
    test::connector_store_t store;
    store.values.erase("qx.vexnet.conn_methods");
    connector_settings_t s;
    EXPECT_DEATH(s.read(store), "qx.vexnet.conn_methods");
}

std::vector<uint32_t> schedule(base::backoff_t b, int n) {
    b.set_jitter(0);
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(b.next());
    return out;
}

TEST(connector_backoffs_t, short_and_long_schedules) {
    connector_backoffs_t b;
    EXPECT_FALSE(b.is_short());
    EXPECT_EQ(schedule(b.first, 4), (std::vector<uint32_t>{60000, 90000, 120000, 120000}));
    EXPECT_EQ(schedule(b.second, 3), (std::vector<uint32_t>{30000, 60000, 60000}));
    EXPECT_DOUBLE_EQ(b.first.jitter(), 0.2);
    EXPECT_DOUBLE_EQ(b.second.jitter(), 0.0);
    {
        ::test::trace_capture_t trace;
        EXPECT_TRUE(b.set_short(true));
        EXPECT_TRUE(trace.contains("Short timeouts enabled."));
    }
    EXPECT_EQ(schedule(b.first, 5), (std::vector<uint32_t>{5000, 15000, 45000, 60000, 60000}));
    EXPECT_EQ(schedule(b.second, 3), (std::vector<uint32_t>{5000, 30000, 60000}));

    // Switching back resets to the first delay of the long set.
    b.first.advance();
    b.second.advance();
    {
        ::test::trace_capture_t trace;
        EXPECT_TRUE(b.set_short(false));
        EXPECT_TRUE(trace.contains("Short timeouts disabled."));
    }
    EXPECT_EQ(b.first.current(), 60000u);
    EXPECT_EQ(b.second.current(), 30000u);

    b.first.advance();
    ::test::trace_capture_t trace;
    EXPECT_FALSE(b.set_short(false));
    EXPECT_EQ(b.first.current(), 90000u);
    EXPECT_EQ(trace.lines(), 0u);
}

}  // namespace
}  // namespace vexnet
