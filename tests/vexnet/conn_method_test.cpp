// Connection attempts end to end on loopback: a TLS stand-in relay that
// answers one framed hello, reached directly, through an HTTP CONNECT
// proxy and through a SOCKS5 proxy that really tunnel the bytes.
#include "vexnet/conn_method.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/vexnet/net_fixture.h"
#include "vexnet/dns_resolver.h"
#include "vexnet/tls_context.h"

namespace vexnet {
namespace {

struct resolver_guard_t {
    resolver_guard_t() {
        set_dns_fallback_enabled(false);
        set_system_resolver([](const base::string_t& host, ip_address_t& v4, ip_address_t&) {
            if (std::string(host.c_str()) != "relay.test")
                return result_t{6, 2};
            v4 = test::loopback4();
            return result_success;
        });
    }
    ~resolver_guard_t() {
        set_system_resolver(nullptr);
        set_dns_fallback_enabled(true);
    }
};

TEST(conn_method_t, port_texts) {
    struct row_t {
        const char* text;
        bool ok;
        uint16_t port;
        bool force;
    } rows[] = {
        {"443", true, 443, false},   {"443!", true, 443, true},  {"#1bb", true, 443, false},
        {"#", true, 0, false},       {"70000", false, 0, false}, {"", false, 0, false},
        {"44x", false, 0, false},    {"4!4", false, 0, false},   {"000000000443", true, 443, false},
        {"#10000", false, 0, false},
    };
    for (const row_t& r : rows) {
        uint16_t port = 0;
        bool force = false;
        try {
            conn_method_t::parse_port(r.text, port, force);
            EXPECT_TRUE(r.ok) << r.text;
            EXPECT_EQ(port, r.port) << r.text;
            EXPECT_EQ(force, r.force) << r.text;
        } catch (const base::strconv_exception_t&) {
            EXPECT_FALSE(r.ok) << r.text;
        }
    }
}

TEST(conn_method_t, attempts_reach_the_relay_by_every_method) {
    resolver_guard_t resolver;
    for (const char* kind : {"direct", "connect", "socks"}) {
        test::relay_stand_in_t relay;
        std::unique_ptr<test::tunnel_proxy_t> proxy;
        test::stand_in_ctx_t ctx;
        ctx.short_timeouts_on = true;
        ctx.connector = true;
        std::unique_ptr<conn_method_t> method;
        const base::string_t port = base::string_t::format("%u", unsigned(relay.port()));
        if (std::string(kind) == "direct") {
            method = std::make_unique<direct_method_t>(port);
        } else if (std::string(kind) == "connect") {
            proxy = std::make_unique<test::tunnel_proxy_t>(false);
            ctx.http_proxy = {"https", "127.0.0.1", proxy->port, ""};
            method = std::make_unique<connect_proxy_method_t>(port);
        } else {
            proxy = std::make_unique<test::tunnel_proxy_t>(true);
            ctx.socks_proxy = {"socks", "127.0.0.1", proxy->port, ""};
            method = std::make_unique<socks_proxy_method_t>(port);
        }
        relay_target_t target;
        target.host = "relay.test";
        target.add_port(relay.port());
        test::run_in_fiber([&](fiber::scheduler_t&) {
            buffered_stream_ref_t link;
            EXPECT_EQ(method->run(ctx, target, link, deadline_t::after(10000)), result_success)
                << kind;
            EXPECT_TRUE(link) << kind;
            EXPECT_TRUE(relay.got_hello) << kind;
            if (link)
                link->close();
        });
        const bool via = std::string(kind) != "direct";
        EXPECT_EQ(ctx.flags, via ? 0x85 : 0x81) << kind;
        EXPECT_EQ(ctx.stages, via ? (std::vector<uint32_t>{3, 4, 5, 6, 7})
                                  : (std::vector<uint32_t>{1, 2, 5, 6, 7}))
            << kind;
        EXPECT_FALSE(ctx.cipher.empty()) << kind;
        if (via) {
            EXPECT_EQ(ctx.scheme_seen, "[none]") << kind;
            EXPECT_NE(proxy->request.find("relay.test"), std::string::npos) << kind;
        }
    }
}

TEST(conn_method_t, attempts_that_end_before_any_traffic) {
    resolver_guard_t resolver;
    test::run_in_fiber([](fiber::scheduler_t&) {
        relay_target_t target;
        target.host = "relay.test";
        target.add_port(443);
        buffered_stream_ref_t link;
        test::stand_in_ctx_t ctx;
        direct_method_t not_listed("80");
        EXPECT_EQ(not_listed.run(ctx, target, link, deadline_t::after(1000)), result_not_supported);
        connect_proxy_method_t no_proxy("443");
        EXPECT_EQ(no_proxy.run(ctx, target, link, deadline_t::after(1000)), result_no_proxy_found);
        socks_proxy_method_t no_socks("443");
        EXPECT_EQ(no_socks.run(ctx, target, link, deadline_t::after(1000)), result_no_proxy_found);
        ctx.mandatory = true;
        direct_method_t disabled("443");
        EXPECT_EQ(disabled.run(ctx, target, link, deadline_t::after(1000)), result_disabled);
        EXPECT_FALSE(link);
        EXPECT_TRUE(ctx.stages.empty());

        ctx.mandatory = false;
        relay_target_t unknown;
        unknown.host = "nowhere.test";
        unknown.add_port(443);
        direct_method_t direct("443");
        EXPECT_EQ(direct.run(ctx, unknown, link, deadline_t::after(1000)), vexnet_no_dns_entry);
    });
}

}  // namespace
}  // namespace vexnet
