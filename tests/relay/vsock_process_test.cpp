// The milestone with real processes: quenlix-relay and two vsock_peer
// drivers, each with its own configuration folder, listening port and
// generated identity, open virtual sockets to each other on loopback by
// IP address and through the relay by client ID, carry numbered records
// on all 11 channels both ways, and see the other side's close.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/relay/vsock_driver.h"
#include "tests/vexnet/tinyproxy.h"

namespace relay {
namespace {

// A connects to `address` (asking for a direct link with `direct`);
// numbered records both ways; A closes.
void run_road(driver_t& a, driver_t& b, const std::string& address, bool direct = false) {
    const uint32_t n = 30;
    a.child->write_line("expect " + std::to_string(n));
    b.child->write_line("expect " + std::to_string(n));
    a.child->write_line((direct ? "direct " : "connect ") + address);
    ASSERT_EQ(b.expect("accepted"), "accepted") << "B never accepted";
    ASSERT_EQ(a.expect("connected"), "connected") << "A never connected";
    if (direct) {
        EXPECT_EQ(a.expect("moved"), "moved") << "A stayed on the relay";
        EXPECT_EQ(b.expect("moved"), "moved") << "B stayed on the relay";
    }
    a.child->write_line("send " + std::to_string(n));
    b.child->write_line("send " + std::to_string(n));
    EXPECT_EQ(a.expect("received"), "received " + std::to_string(n));
    EXPECT_EQ(b.expect("received"), "received " + std::to_string(n));
    a.child->write_line("close");
    EXPECT_EQ(a.expect("closed local"), "closed local");
    EXPECT_NE(b.expect("closed"), "") << "B never saw the close";
}

TEST(vsock_process, two_drivers_meet_by_ip_address_and_through_the_relay) {
    ::test::temp_dir_t dir;
    relay_process_t relay(dir.file("state"));
    ASSERT_NE(relay.port, 0);
    driver_t a(relay), b(relay);
    ASSERT_TRUE(a.start()) << "A did not start or never came online";
    ASSERT_TRUE(b.start()) << "B did not start or never came online";
    run_road(a, b, "127.0.0.1:" + std::to_string(b.listen_port));
    run_road(a, b, std::to_string(b.client_id));
    run_road(a, b, std::to_string(b.client_id), true);
    EXPECT_EQ(relay.stop(), 0);
}

// A count asked for after its records arrived is reported at once: under
// load a driver may read its "expect" line only after the peer's records
// came, and must not wait for more that never come.
TEST(vsock_process, an_expect_after_its_records_is_answered_at_once) {
    ::test::temp_dir_t dir;
    relay_process_t relay(dir.file("state"));
    ASSERT_NE(relay.port, 0);
    driver_t a(relay), b(relay);
    ASSERT_TRUE(a.start()) << "A did not start or never came online";
    ASSERT_TRUE(b.start()) << "B did not start or never came online";
    b.child->write_line("expect 30");
    a.child->write_line("connect 127.0.0.1:" + std::to_string(b.listen_port));
    ASSERT_EQ(b.expect("accepted"), "accepted");
    ASSERT_EQ(a.expect("connected"), "connected");
    a.child->write_line("send 30");
    ASSERT_EQ(b.expect("received"), "received 30");
    // The same count again, and a smaller one: both arrived already.
    for (const uint32_t n : {30u, 20u}) {
        b.child->write_line("expect " + std::to_string(n));
        EXPECT_EQ(b.expect("received"), "received " + std::to_string(n));
    }
    EXPECT_EQ(relay.stop(), 0);
}

// A's relay link runs through an HTTP CONNECT proxy and B offers no
// listening candidate: A dials nothing and must not punch from the link's
// port (it leads to the proxy), so no direct link comes up. The set-up
// gives up after its (scaled) time-out, the socket stays on the relay
// tunnel and its owners see no error. A second socket, opened from B while
// the set-up still runs, is an incoming request like any other.
TEST(vsock_process, through_a_proxy_no_punching_and_the_socket_stays_on_the_relay) {
    vexnet::test::tinyproxy_t proxy;
    if (!proxy.ready)
        GTEST_SKIP() << "tinyproxy did not start";
    ::test::temp_dir_t dir;
    relay_process_t relay(dir.file("state"));
    ASSERT_NE(relay.port, 0);
    driver_options_t via_proxy;
    // The password is stored as hex with its NUL.
    via_proxy.settings = "qx.vexnet.conn_methods=connect:" + std::to_string(relay.port) +
                         "\nqx.vexnet.proxy.mode=2\nqx.vexnet.proxy.addr=127.0.0.1\n"
                         "qx.vexnet.proxy.port=" +
                         std::to_string(proxy.port) +
                         "\nqx.vexnet.proxy.mandatory=true\nqx.vexnet.proxy.auth=true\n"
                         "qx.vexnet.proxy.user=proxyuser\n"
                         "qx.vexnet.proxy.pass=70726f78797061737300\n"
                         // Nothing for B to dial either: under load B's own
                         // set-up may start only after A's gave up, and must
                         // fail the same way.
                         "qx.vexnet.listen_socket=0\n";
    driver_options_t no_listener;
    no_listener.settings = "qx.vexnet.listen_socket=0\n";
    driver_t a(relay, via_proxy), b(relay, no_listener);
    ASSERT_TRUE(a.start()) << "A did not start or never came online";
    ASSERT_TRUE(b.start()) << "B did not start or never came online";
    const uint32_t timeout_ms = 3000, n = 50;
    for (driver_t* d : {&a, &b}) {
        d->child->write_line("setup_timeout " + std::to_string(timeout_ms));
        d->child->write_line("expect " + std::to_string(n));
    }
    a.child->write_line("direct " + std::to_string(b.client_id));
    ASSERT_EQ(b.expect("accepted"), "accepted");
    ASSERT_EQ(a.expect("connected"), "connected");

    // While the set-up runs: nothing but the link to the proxy on the
    // link's port, and no punch.
    const uint16_t link_port = uint16_t(a.stats().at("relay_port"));
    ASSERT_NE(link_port, 0);
    for (int i = 0; i < 10; ++i) {
        int all = 0, listening = 0;
        tcp_sockets_on("/proc/net", link_port, all, listening);
        EXPECT_EQ(listening, 0) << "something listens on the proxied link's port";
        EXPECT_LE(all, 1) << "a second socket on the proxied link's port";
        ::usleep(100 * 1000);
    }
    EXPECT_EQ(a.stats().at("punches"), 0u);

    // A second socket, B to A, while the set-up still runs.
    a.child->write_line("expect " + std::to_string(n));
    b.child->write_line("direct " + std::to_string(a.client_id));
    ASSERT_EQ(a.expect("accepted"), "accepted");
    ASSERT_EQ(b.expect("connected"), "connected");

    ::usleep((timeout_ms + 1000) * 1000);
    for (driver_t* d : {&a, &b})
        d->child->write_line("send " + std::to_string(n));
    for (driver_t* d : {&a, &b}) {
        std::string seen;
        EXPECT_TRUE(d->received_without(n, {"error", "closed", "moved", "mismatch"}, seen))
            << "every record over the relay and no error; saw: " << seen;
        const auto s = d->stats();
        EXPECT_GT(s.at("relay_in"), 0u);
        EXPECT_EQ(s.at("direct_in"), 0u);
    }
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace relay
