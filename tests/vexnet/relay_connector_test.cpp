// The relay connector against scripted TLS relays and tunnelling proxies
// on loopback: rounds, refusals and their relay groups, waits and the
// messages that arrive meanwhile, and the state it publishes.
#include "vexnet/relay_connector.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/time/clock.h"
#include "tests/vexnet/connector_store.h"
#include "tests/vexnet/net_fixture.h"
#include "tests/vexnet/relay_stand_in.h"
#include "vexnet/proxy_finder.h"

namespace vexnet {
namespace {

std::string port_text(uint16_t p) { return std::to_string(p); }

// A loopback port on which nothing listens.
uint16_t unused_port() {
    uint16_t port = 0;
    ::close(test::raw_listen(port));
    return port;
}

// A connector with scaled-down back-offs and a state log.
struct connector_fixture_t {
    test::connector_store_t store;
    proxy_finder_t finder;
    relay_connector_t connector{finder, "client-id", "source"};
    std::vector<connector_state_t> states;

    connector_fixture_t() {
        connector.set_tls_context(test::peer_tls_context());
        connector.set_connector_flag(true);
        connector.set_state_callback([this](const connector_state_t& s) { states.push_back(s); });
        for (base::backoff_t* b : {&connector.backoffs().first, &connector.backoffs().second}) {
            b->set_initial(20);
            b->set_maximum(40);
            b->set_jitter(0);
            b->reset();
        }
    }
    void configure(const std::string& boot, const std::string& methods) {
        store.values["qx.vexnet.boot_addrs"] = boot;
        store.values["qx.vexnet.conn_methods"] = methods;
        connector.read_settings(store);
    }
    // A wait after a failed round that outlasts any test.
    void long_first_wait() {
        connector.backoffs().first.set_maximum(60000);
        connector.backoffs().first.set_initial(60000);
        connector.backoffs().first.reset();
    }
    std::vector<uint32_t> kinds() const {
        std::vector<uint32_t> out;
        for (const connector_state_t& s : states)
            out.push_back(s.kind);
        return out;
    }
};

TEST(relay_connector_t, reaches_a_relay_directly_and_records_it) {
    test::scripted_relay_t relay;
    connector_fixture_t f;
    f.configure("127.0.0.1:" + port_text(relay.port), "socks:1;direct:" + port_text(relay.port));
    EXPECT_TRUE(f.connector.set_short_timeouts(true));
    test::run_in_fiber([&](fiber::scheduler_t&) {
        buffered_stream_ref_t link;
        ASSERT_EQ(f.connector.connect(link, nullptr), result_success);
        ASSERT_TRUE(link);
        link->close();
    });
    EXPECT_EQ(f.kinds(), (std::vector<uint32_t>{1, 4}));
    ASSERT_NE(f.connector.welcome(), nullptr);
    EXPECT_EQ(f.connector.protocol_version(), 3);
    EXPECT_EQ(f.connector.method_text(), base::string_t::format("direct:%u", unsigned(relay.port)));
    EXPECT_EQ(relay.hello_flags.load(), 0x0001 | 0x0020 | 0x0040 | 0x0080 | 0x0100);
    EXPECT_NE(relay.hello_bytes().find("client-id"), std::string::npos);
    EXPECT_NE(relay.hello_bytes().find("source"), std::string::npos);
    // The SOCKS method had no proxy: skipped, and the record says so.
    ASSERT_EQ(f.connector.record().attempts.size(), 2u);
    EXPECT_EQ(f.connector.record().attempts[0].status, connector_attempt_t::status_skipped);
    EXPECT_EQ(f.connector.record().attempts[1].status, connector_attempt_t::status_succeeded);

    // Kept where the product's store has a layer for it.
    f.connector.record_relay();
    EXPECT_EQ(f.store.values["qx.vexnet.last_relay"], "127.0.0.1:" + port_text(relay.port));
    EXPECT_EQ(f.store.last_layer, app::config_layer_system);
}

TEST(relay_connector_t, a_refusal_redirects_to_its_relay_groups) {
    test::scripted_relay_t good;
    test::scripted_relay_t refusing(7, {{"127.0.0.1", {good.port}}, {"bad\r\nhost", {good.port}}});
    connector_fixture_t f;
    f.configure("127.0.0.1:" + port_text(refusing.port),
                "direct:" + port_text(refusing.port) + ";direct:" + port_text(good.port));
    test::run_in_fiber([&](fiber::scheduler_t&) {
        buffered_stream_ref_t link;
        ASSERT_EQ(f.connector.connect(link, nullptr), result_success);
        link->close();
    });
    EXPECT_EQ(f.kinds(), (std::vector<uint32_t>{1, 3, 2, 1, 4}));
    EXPECT_EQ(f.states[1].result, result_terminated);
    EXPECT_EQ(f.states[2].result, result_terminated);
    EXPECT_EQ(f.states[4].result, result_success);
    EXPECT_EQ(refusing.hellos.load(), 1);
    EXPECT_EQ(good.hellos.load(), 1);
    // The refusal's wait used the second back-off.
    EXPECT_EQ(f.connector.backoffs().second.current(), 40u);
    EXPECT_EQ(f.connector.backoffs().first.current(), 20u);
}

TEST(relay_connector_t, a_version_refusal_is_final) {
    {
        test::scripted_relay_t relay(2);
        connector_fixture_t f;
        f.configure("127.0.0.1:" + port_text(relay.port), "direct:" + port_text(relay.port));
        test::run_in_fiber([&](fiber::scheduler_t&) {
            buffered_stream_ref_t link;
            EXPECT_EQ(f.connector.connect(link, nullptr), vexnet_invalid_ver);
            EXPECT_FALSE(link);
        });
        EXPECT_EQ(relay.hellos.load(), 1);
        EXPECT_EQ(f.states.back().kind, connector_state_t::failed);
    }
    {
        // An offer without a common version: a hello is never sent.
        test::scripted_relay_t relay(0, {}, 7, 9);
        connector_fixture_t f;
        f.configure("127.0.0.1:" + port_text(relay.port), "direct:" + port_text(relay.port));
        test::run_in_fiber([&](fiber::scheduler_t&) {
            buffered_stream_ref_t link;
            EXPECT_EQ(f.connector.connect(link, nullptr), vexnet_invalid_ver);
        });
        EXPECT_EQ(relay.hellos.load(), 0);
    }
}

// The filter's verdicts during the wait between rounds, with nothing
// listening anywhere (every round fails).
TEST(relay_connector_t, messages_during_the_wait) {
    const uint16_t closed = unused_port();
    connector_fixture_t f;
    f.configure("127.0.0.1:" + port_text(closed) + ";nonsense:x:y", "direct:" + port_text(closed));
    f.long_first_wait();
    std::vector<int> filtered;
    std::vector<int> after;
    uint64_t took = 0;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        // The messages arrive once the connector waits for its next round.
        f.connector.set_state_callback([&](const connector_state_t& s) {
            f.states.push_back(s);
            if (s.kind == connector_state_t::waiting)
                for (int v : {1, 3, 2, 4})
                    fiber::post(fiber::current(), new test::note_msg_t(v));
        });
        const uint64_t start = base::monotonic_ms();
        buffered_stream_ref_t link;
        const result_t r = f.connector.connect(link, [&](const fiber::msg_ref_t& m) {
            const int v = fiber::msg_field0<int>(*m);
            filtered.push_back(v);
            return v == 4 ? result_reconnect : v == 3 ? result_success : result_postpone;
        });
        took = base::monotonic_ms() - start;
        EXPECT_EQ(r, result_reconnect);
        while (fiber::msg_ref_t m = fiber::poll(fiber::current(), true))
            if (m->is<test::note_msg_t>())
                after.push_back(fiber::msg_field0<int>(*m));
    });
    EXPECT_EQ(filtered, (std::vector<int>{1, 3, 2, 4}));
    EXPECT_EQ(after, (std::vector<int>{1, 2}));
    EXPECT_LT(took, 10000u);
    EXPECT_EQ(f.kinds(), (std::vector<uint32_t>{1, 3, 2}));
    EXPECT_NE(f.states[1].result, result_success);
}

TEST(relay_connector_t, connection_refused_everywhere_keeps_retrying) {
    const uint16_t closed = unused_port();
    connector_fixture_t f;
    f.configure("127.0.0.1:" + port_text(closed), "direct:" + port_text(closed) + ";connect:1");
    int rounds = 0;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        f.connector.set_state_callback([&](const connector_state_t& s) {
            if (s.kind == connector_state_t::waiting && ++rounds == 3)
                fiber::post(fiber::current(), new test::note_msg_t(0));
        });
        buffered_stream_ref_t link;
        EXPECT_EQ(
            f.connector.connect(link, [](const fiber::msg_ref_t&) { return result_reconnect; }),
            result_reconnect);
    });
    EXPECT_EQ(rounds, 3);
}

TEST(relay_connector_t, a_quit_during_the_wait_ends_connect) {
    const uint16_t closed = unused_port();
    connector_fixture_t f;
    f.configure("127.0.0.1:" + port_text(closed), "direct:" + port_text(closed));
    f.long_first_wait();
    test::run_in_fiber([&](fiber::scheduler_t&) {
        f.connector.set_state_callback([](const connector_state_t& s) {
            if (s.kind == connector_state_t::waiting)
                fiber::post(fiber::current(), new fiber::quit_msg_t());
        });
        buffered_stream_ref_t link;
        EXPECT_EQ(f.connector.connect(link, nullptr), result_quit);
    });
}

// An HTTP proxy that wants a Basic login and never accepts one: records
// every request it gets.
class login_proxy_t {
public:
    login_proxy_t() {
        listener_ = test::raw_listen(port);
        thread_ = std::thread([this] {
            int fd = ::accept(listener_, nullptr, nullptr);
            std::string request;
            char c;
            while (fd >= 0 && ::read(fd, &c, 1) == 1) {
                request.push_back(c);
                if (request.size() >= 4 &&
                    request.compare(request.size() - 4, 4, "\r\n\r\n") == 0) {
                    requests.push_back(request);
                    request.clear();
                    const char answer[] =
                        "HTTP/1.1 407 Login\r\nProxy-Authenticate: Basic "
                        "realm=\"p\"\r\nContent-Length: 0\r\n\r\n";
                    if (::write(fd, answer, sizeof answer - 1) < 0)
                        break;
                }
            }
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~login_proxy_t() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    uint16_t port = 0;
    std::vector<std::string> requests;

private:
    int listener_ = -1;
    std::thread thread_;
};

TEST(relay_connector_t, proxy_login_from_the_stored_password) {
    login_proxy_t proxy;
    connector_fixture_t f;
    f.store.values["qx.vexnet.proxy.mode"] = "2";
    f.store.values["qx.vexnet.proxy.addr"] = "127.0.0.1";
    f.store.values["qx.vexnet.proxy.port"] = port_text(proxy.port);
    f.store.values["qx.vexnet.proxy.auth"] = "true";
    f.store.values["qx.vexnet.proxy.user"] = "bob";
    f.store.values["qx.vexnet.proxy.pass"] = "73656372657400";
    f.configure("127.0.0.1:443", "connect:443");
    connector_address_record_t seen;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        f.connector.set_state_callback([&](const connector_state_t& s) {
            if (s.kind == connector_state_t::waiting) {
                seen = f.connector.record();
                fiber::post(fiber::current(), new test::note_msg_t(0));
            }
        });
        buffered_stream_ref_t link;
        EXPECT_EQ(
            f.connector.connect(link, [](const fiber::msg_ref_t&) { return result_reconnect; }),
            result_reconnect);
    });
    ASSERT_EQ(proxy.requests.size(), 2u);
    // "bob:secret": the trailing zero byte of the stored form is not sent.
    EXPECT_NE(proxy.requests[1].find("Proxy-Authorization: Basic Ym9iOnNlY3JldA==\r\n"),
              std::string::npos)
        << proxy.requests[1];
    EXPECT_EQ(seen.connection_result(), result_proxy_login_failed);
}

TEST(relay_connector_t, reaches_the_relay_through_proxies) {
    for (bool socks : {false, true}) {
        test::scripted_relay_t relay;
        test::tunnel_proxy_t proxy(socks);
        connector_fixture_t f;
        f.store.values["qx.vexnet.proxy.mode"] = "2";
        f.store.values["qx.vexnet.proxy.type"] = socks ? "1" : "0";
        f.store.values["qx.vexnet.proxy.addr"] = "127.0.0.1";
        f.store.values["qx.vexnet.proxy.port"] = port_text(proxy.port);
        f.store.values["qx.vexnet.proxy.mandatory"] = "true";
        const std::string p = port_text(relay.port);
        f.configure("127.0.0.1:" + p, "direct:" + p + (socks ? ";socks:" : ";connect:") + p);
        test::run_in_fiber([&](fiber::scheduler_t&) {
            buffered_stream_ref_t link;
            ASSERT_EQ(f.connector.connect(link, nullptr), result_success);
            link->close();
        });
        // The proxy is mandatory: the direct method was skipped.
        ASSERT_EQ(f.connector.record().attempts.size(), 2u) << socks;
        EXPECT_EQ(f.connector.record().attempts[0].result, result_disabled) << socks;
        EXPECT_EQ(relay.hello_flags.load() & 0x0004, 0x0004) << socks;
        EXPECT_EQ(
            f.connector.method_text(),
            base::string_t::format("%s:%u", socks ? "socks" : "connect", unsigned(relay.port)));
        EXPECT_TRUE(f.connector.record().flags & connector_address_record_t::flag_via_proxy);
    }
}

TEST(relay_connector_t, the_first_method_goes_before_the_list_order) {
    test::scripted_relay_t relay;
    connector_fixture_t f;
    const std::string direct = "direct:" + port_text(relay.port);
    f.configure("127.0.0.1:" + port_text(relay.port), "socks:1;" + direct);
    f.connector.set_first_method(direct.c_str());
    test::run_in_fiber([&](fiber::scheduler_t&) {
        buffered_stream_ref_t link;
        ASSERT_EQ(f.connector.connect(link, nullptr), result_success);
        link->close();
    });
    // Without the preference the SOCKS entry would be tried (and skipped)
    // first.
    ASSERT_EQ(f.connector.record().attempts.size(), 1u);
    EXPECT_EQ(f.connector.record().attempts[0].status, connector_attempt_t::status_succeeded);
    EXPECT_EQ(f.connector.method_text(), direct.c_str());
}

TEST(relay_connector_t, last_relay_is_tried_first) {
    test::scripted_relay_t first;
    test::scripted_relay_t second;
    connector_fixture_t f;
    f.store.values["qx.vexnet.last_relay"] = "127.0.0.1:" + port_text(second.port);
    f.configure("127.0.0.1:" + port_text(first.port),
                "direct:" + port_text(first.port) + ";direct:" + port_text(second.port));
    test::run_in_fiber([&](fiber::scheduler_t&) {
        buffered_stream_ref_t link;
        ASSERT_EQ(f.connector.connect(link, nullptr), result_success);
        link->close();
    });
    EXPECT_EQ(second.hellos.load(), 1);
    EXPECT_EQ(first.hellos.load(), 0);
}

// The attempts run on the connector's own fiber: the caller stays free to
// hear a reconnect or a quit in the middle of an attempt.
TEST(relay_connector_t, a_reconnect_or_quit_during_an_attempt_ends_connect_at_once) {
    // Accepts connections (the backlog) and never speaks TLS.
    uint16_t port = 0;
    const int silent = test::raw_listen(port);
    for (bool quit : {false, true}) {
        connector_fixture_t f;
        f.configure("127.0.0.1:" + port_text(port), "direct:" + port_text(port));
        uint64_t took = 0;
        result_t r;
        test::run_in_fiber([&](fiber::scheduler_t&) {
            f.connector.set_state_callback([&](const connector_state_t& s) {
                f.states.push_back(s);
                if (s.kind == connector_state_t::connecting)
                    fiber::post(fiber::current(), quit ? fiber::msg_ref_t(new fiber::quit_msg_t())
                                                       : fiber::msg_ref_t(new test::note_msg_t(9)));
            });
            const uint64_t start = base::monotonic_ms();
            buffered_stream_ref_t link;
            r = f.connector.connect(link, [](const fiber::msg_ref_t&) { return result_reconnect; });
            took = base::monotonic_ms() - start;
            EXPECT_FALSE(link);
        });
        EXPECT_EQ(r, quit ? result_quit : result_reconnect);
        // Well before the attempt's own 15000 ms.
        EXPECT_LT(took, 3000u) << quit;
        EXPECT_EQ(f.kinds(), (std::vector<uint32_t>{1})) << quit;
    }
    ::close(silent);
}

// A link that ended soon after it came up: the next connect first waits
// the second back-off; after a longer one it starts at once with both
// back-offs reset.
TEST(relay_connector_t, the_wait_after_a_link_depends_on_how_long_it_lasted) {
    test::scripted_relay_t relay;
    connector_fixture_t f;
    f.configure("127.0.0.1:" + port_text(relay.port), "direct:" + port_text(relay.port));
    f.connector.backoffs().second.set_initial(300);
    f.connector.backoffs().second.set_maximum(600);
    f.connector.backoffs().second.reset();
    auto connect_once = [&] {
        uint64_t took = 0;
        test::run_in_fiber([&](fiber::scheduler_t&) {
            const uint64_t start = base::monotonic_ms();
            buffered_stream_ref_t link;
            EXPECT_EQ(f.connector.connect(link, nullptr), result_success);
            took = base::monotonic_ms() - start;
            link->close();
        });
        return took;
    };
    connect_once();
    f.states.clear();
    // At once after the first link: the second back-off's first delay.
    EXPECT_GE(connect_once(), 290u);
    EXPECT_EQ(f.kinds(), (std::vector<uint32_t>{2, 1, 4}));
    EXPECT_EQ(f.connector.backoffs().second.current(), 600u);
    // After a link that outlived the second back-off's maximum: no wait,
    // and the schedule starts again.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    f.states.clear();
    // No waiting state (2) before the attempt: the proof that it did not
    // wait, where a time bound would depend on the machine's load.
    connect_once();
    EXPECT_EQ(f.kinds(), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(f.connector.backoffs().second.current(), 300u);
}

}  // namespace
}  // namespace vexnet
