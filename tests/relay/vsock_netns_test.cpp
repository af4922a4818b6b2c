// Two driver processes in network namespaces of their own, on a veth pair
// or behind two nftables NATs with quenlix-relay on the public side: a
// relay-road socket that asks for a direct link moves to a dialled or
// punched link while numbered records flow both ways, and every record
// arrives once, in order. The namespaces need root (and ip, nft); the
// tests skip with a message without them.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/relay/vsock_driver.h"
#include "tests/support/netns_topology.h"

namespace relay {
namespace {

using topology_t = ::test::netns_topology_t;

#define QX_REQUIRE_NAMESPACES(topology) \
    if (!(topology).made())             \
    GTEST_SKIP() << "namespace topology not built: " << (topology).why_not()

driver_options_t in_namespace(const std::string& ns, const std::string& settings = "") {
    driver_options_t o;
    o.prefix = topology_t::exec_in(ns);
    o.all_interfaces = true;
    o.settings = settings;
    return o;
}

// quenlix-relay on the topology's public side and the drivers A and B in
// their namespaces (B with `b_settings`); nothing starts without the
// topology.
struct scene_t {
    topology_t net;
    ::test::temp_dir_t dir;
    std::unique_ptr<relay_process_t> relay;
    std::unique_ptr<driver_t> a, b;

    // `before_b` runs once the topology stands, before B starts.
    explicit scene_t(topology_t::kind_t kind, const std::string& b_settings = "",
                     const std::function<void(const topology_t&)>& before_b = {})
        : net(kind) {
        if (!net.made())
            return;
        relay.reset(new relay_process_t(dir.file("state"), 0,
                                        topology_t::exec_in(net.relay_space()), net.relay_host()));
        a.reset(new driver_t(*relay, in_namespace(net.a())));
        if (before_b)
            before_b(net);
        b.reset(new driver_t(*relay, in_namespace(net.b(), b_settings)));
    }
    // Both drivers online at the relay.
    ::testing::AssertionResult start() {
        if (relay->port == 0)
            return ::testing::AssertionFailure() << "the relay did not start";
        if (!a->start())
            return ::testing::AssertionFailure() << "A did not start or never came online";
        if (!b->start())
            return ::testing::AssertionFailure() << "B did not start or never came online";
        return ::testing::AssertionSuccess();
    }
};

// A opens a direct-asking socket to B by client ID and records go both
// ways before and during the move: a burst, then a paced stream. True
// once both sides report the move; with `must_move` false a socket that
// stays on the relay is no failure.
bool open_and_move(driver_t& a, driver_t& b, uint32_t total, bool must_move = true,
                   bool load = true) {
    const uint32_t burst = 200, paced = 400;
    for (driver_t* d : {&a, &b})
        d->child->write_line("expect " + std::to_string(total));
    a.child->write_line("direct " + std::to_string(b.client_id));
    if (b.expect("accepted") != "accepted") {
        ADD_FAILURE() << "B never accepted";
        return false;
    }
    if (a.expect("connected") != "connected") {
        ADD_FAILURE() << "A never connected";
        return false;
    }
    for (driver_t* d : {&a, &b}) {
        if (!load)
            break;
        d->child->write_line("send " + std::to_string(burst));
        d->child->write_line("trickle " + std::to_string(paced));
    }
    const bool a_moved = a.expect("moved") == "moved";
    const bool b_moved = a_moved && b.expect("moved") == "moved";
    if (!must_move && !(a_moved && b_moved))
        return false;
    EXPECT_TRUE(a_moved) << "A stayed on the relay";
    EXPECT_TRUE(b_moved) << "B stayed on the relay";
    return a_moved && b_moved;
}

// Both sides send `n` more records per channel and receive every record
// up to `total`, each once and in order.
void exchange(driver_t& a, driver_t& b, uint32_t n, uint32_t total) {
    for (driver_t* d : {&a, &b})
        d->child->write_line("send " + std::to_string(n));
    EXPECT_EQ(a.expect("received"), "received " + std::to_string(total));
    EXPECT_EQ(b.expect("received"), "received " + std::to_string(total));
}

// The socket moves under traffic and records go on after the move; every
// record arrives once, in order; A closes and B sees the close.
bool switch_under_traffic(driver_t& a, driver_t& b, bool must_move = true) {
    const uint32_t total = 700;
    if (!open_and_move(a, b, total, must_move))
        return false;
    exchange(a, b, 100, total);
    a.child->write_line("close");
    EXPECT_EQ(a.expect("closed local"), "closed local");
    EXPECT_NE(b.expect("closed"), "") << "B never saw the close";
    return true;
}

// The socket switches under traffic in the topology `kind`.
void switch_in(topology_t::kind_t kind, const std::string& b_settings = "") {
    scene_t scene(kind, b_settings);
    QX_REQUIRE_NAMESPACES(scene.net);
    ASSERT_TRUE(scene.start());
    switch_under_traffic(*scene.a, *scene.b);
    EXPECT_EQ(scene.relay->stop(), 0);
}

TEST(vsock_netns, a_dialled_link_across_a_veth_pair_takes_the_stream_without_loss) {
    switch_in(topology_t::veth_pair);
}

// A veth pair with the relay on A's side and both drivers online.
class on_a_veth_pair : public ::testing::Test {
protected:
    void SetUp() override {
        scene_.reset(new scene_t(topology_t::veth_pair));
        QX_REQUIRE_NAMESPACES(scene_->net);
        ASSERT_TRUE(scene_->start());
    }
    void TearDown() override {
        // The relay ends cleanly (a second stop gives the same code).
        if (scene_ && scene_->relay && !IsSkipped()) {
            EXPECT_EQ(scene_->relay->stop(), 0);
        }
    }
    driver_t& a() { return *scene_->a; }
    driver_t& b() { return *scene_->b; }
    relay_process_t& relay() { return *scene_->relay; }

private:
    std::unique_ptr<scene_t> scene_;
};

TEST_F(on_a_veth_pair, an_idle_socket_moves_and_then_carries_everything_directly) {
    driver_t& a = this->a();
    driver_t& b = this->b();
    ASSERT_TRUE(open_and_move(a, b, 100, true, false));
    exchange(a, b, 100, 100);
    for (driver_t* d : {&a, &b}) {
        const auto s = d->stats();
        EXPECT_EQ(s.at("relay_out"), 0u);
        EXPECT_EQ(s.at("relay_in"), 0u);
        EXPECT_GT(s.at("direct_in"), 0u);
    }
}

TEST(vsock_netns, without_a_listener_the_punched_link_takes_the_stream_without_loss) {
    // B offers no kind-1 candidate: only the relay link's port is left.
    switch_in(topology_t::veth_pair, "qx.vexnet.listen_socket=0\n");
}

TEST(vsock_netns, behind_two_nats_that_drop_unsolicited_syns_the_punched_link_takes_over) {
    // Both SYNs must cross inside the NATs' window; a lost race leaves the
    // socket on the relay, so a second fresh topology gets one more try.
    // Loss or reordering fails at once either way.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        scene_t scene(topology_t::nat_dropping_syns);
        QX_REQUIRE_NAMESPACES(scene.net);
        ASSERT_TRUE(scene.start());
        const bool moved = switch_under_traffic(*scene.a, *scene.b, attempt == 2);
        if (HasFailure())
            return;
        if (moved) {
            EXPECT_EQ(scene.relay->stop(), 0);
            return;
        }
        printf("attempt %d: no punched link, trying a fresh topology\n", attempt);
    }
}

}  // namespace
}  // namespace relay

namespace relay {
namespace {

// NATs that answer unsolicited SYNs with resets: whether or not a punched
// link comes up (a listener between refused connects can still meet the
// peer's SYN), every record arrives once and in order and the owners see
// no error.
TEST(vsock_netns, behind_nats_that_reset_every_record_arrives_without_an_error) {
    scene_t scene(topology_t::nat_resetting);
    QX_REQUIRE_NAMESPACES(scene.net);
    ASSERT_TRUE(scene.start());
    driver_t& a = *scene.a;
    driver_t& b = *scene.b;
    const uint32_t n = 100;
    for (driver_t* d : {&a, &b})
        d->child->write_line("expect " + std::to_string(2 * n));
    a.child->write_line("direct " + std::to_string(b.client_id));
    ASSERT_EQ(b.expect("accepted"), "accepted") << "B never accepted";
    ASSERT_EQ(a.expect("connected"), "connected") << "A never connected";
    for (driver_t* d : {&a, &b})
        d->child->write_line("trickle " + std::to_string(n));
    ::usleep(3000 * 1000);
    for (driver_t* d : {&a, &b})
        d->child->write_line("send " + std::to_string(n));
    for (driver_t* d : {&a, &b}) {
        std::string seen;
        EXPECT_TRUE(d->received_without(2 * n, {"error", "closed"}, seen))
            << "every record and no error; saw: " << seen;
    }
    EXPECT_EQ(scene.relay->stop(), 0);
}

}  // namespace
}  // namespace relay

namespace relay {
namespace {

uint64_t now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// After the move the relay carries none of the pair's records, each side
// reported the move once, the connecting side's keep-alive goes on over
// the relay at its (scaled) period and the accepting side sends none,
// each side saw one reroute per link, and the close goes out on both
// links.
TEST_F(on_a_veth_pair, after_the_move_the_relay_keeps_only_the_keepalive) {
    driver_t& a = this->a();
    driver_t& b = this->b();
    const uint32_t period_ms = 200;
    for (driver_t* d : {&a, &b})
        d->child->write_line("keepalive " + std::to_string(period_ms));
    ASSERT_TRUE(open_and_move(a, b, 700));
    exchange(a, b, 100, 700);
    const auto a1 = a.stats(), b1 = b.stats();
    const uint64_t t1 = now_ms();
    ::usleep(1500 * 1000);
    // The beats' lower bound is taken over the quiet spell alone: under
    // load the exchange below keeps the driver's fiber busy past a period.
    const uint64_t quiet_beats = a.stats().at("keepalives") - a1.at("keepalives");
    const uint64_t quiet_ms = now_ms() - t1;
    EXPECT_GE(quiet_beats, quiet_ms / period_ms / 2) << quiet_ms << " ms";
    for (driver_t* d : {&a, &b})
        d->child->write_line("expect 800");
    exchange(a, b, 100, 800);
    const auto a2 = a.stats(), b2 = b.stats();
    const uint64_t elapsed = now_ms() - t1;
    for (const auto& [name, before, after] : {std::tuple{"A", a1, a2}, std::tuple{"B", b1, b2}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(after.at("relay_out"), before.at("relay_out"));
        EXPECT_EQ(after.at("relay_in"), before.at("relay_in"));
        EXPECT_GT(after.at("direct_out"), before.at("direct_out"));
        EXPECT_GT(after.at("direct_in"), before.at("direct_in"));
        EXPECT_EQ(after.at("notices"), 1u);
        EXPECT_EQ(after.at("reroutes"), 2u) << "one at the relay link, one at the direct one";
        EXPECT_EQ(after.at("uses"), 1u);
    }
    const uint64_t beats = a2.at("keepalives") - a1.at("keepalives");
    EXPECT_LE(beats, elapsed / period_ms + 1) << elapsed << " ms";
    EXPECT_EQ(b2.at("keepalives"), 0u) << "the accepting side sends no keep-alive";

    a.child->write_line("close");
    EXPECT_EQ(a.expect("closed local"), "closed local");
    EXPECT_NE(b.expect("closed"), "") << "B never saw the close";
    const auto a3 = a.stats();
    EXPECT_EQ(a3.at("closes_relay"), 1u);
    EXPECT_EQ(a3.at("closes_direct"), 1u);
}

// A direct link that breaks after the move ends the socket with the
// link's result; the socket does not fall back to the relay.
TEST(vsock_netns, a_direct_link_lost_after_the_move_closes_the_socket) {
    struct row_t {
        const char* how;
        bool kill_b;  // else A stops its managed connection
    };
    for (const row_t& row :
         {row_t{"B killed", true}, row_t{"A's managed connection stopped", false}}) {
        SCOPED_TRACE(row.how);
        scene_t scene(topology_t::veth_pair);
        QX_REQUIRE_NAMESPACES(scene.net);
        ASSERT_TRUE(scene.start());
        driver_t& a = *scene.a;
        driver_t& b = *scene.b;
        ASSERT_TRUE(open_and_move(a, b, 600));
        if (row.kill_b) {
            b.child->kill(SIGKILL);
            (void)b.child->wait_exit();
        } else {
            a.child->write_line("drop");
        }
        const std::string closed = a.expect("closed");
        EXPECT_EQ(closed.rfind("closed ", 0), 0u) << "A's socket never closed";
        EXPECT_NE(closed, "closed local");
        EXPECT_NE(closed, "closed success");
        if (!row.kill_b) {
            EXPECT_NE(b.expect("closed"), "") << "B's socket stayed open";
        }
        EXPECT_EQ(scene.relay->stop(), 0);
    }
}

// A socket opened right after the direct link died gets a fresh set-up
// and moves again, rather than the dead managed connection.
TEST_F(on_a_veth_pair, after_a_lost_direct_link_the_next_socket_moves_again) {
    driver_t& a = this->a();
    driver_t& b = this->b();
    ASSERT_TRUE(open_and_move(a, b, 600));
    a.child->write_line("drop");
    ASSERT_NE(a.expect("closed"), "");
    ASSERT_NE(b.expect("closed"), "");
    ASSERT_TRUE(open_and_move(a, b, 700)) << "the second socket stayed on the relay";
    exchange(a, b, 100, 700);
}

// After the move and 700 records, `cut` takes the relay away: 100 more
// records each way still arrive over the direct link, and neither owner
// sees an error or a close.
void survives_without_the_relay(driver_t& a, driver_t& b, const std::function<void()>& cut) {
    ASSERT_TRUE(open_and_move(a, b, 700));
    exchange(a, b, 100, 700);
    cut();
    for (driver_t* d : {&a, &b}) {
        d->child->write_line("expect 800");
        d->child->write_line("send 100");
    }
    for (driver_t* d : {&a, &b}) {
        std::string seen;
        const bool all = d->received_without(800, {"error", "closed"}, seen);
        EXPECT_TRUE(all) << (d == &a ? "A" : "B")
                         << ": every record over the direct link and no error; saw: " << seen;
        if (all)
            continue;
        // Whether the sender's records left its socket tells a stall at
        // the sender from a loss on the way.
        for (driver_t* x : {&a, &b}) {
            x->child->write_line("stats");
            ADD_FAILURE() << (x == &a ? "A " : "B ") << x->expect("stats ");
        }
    }
}

TEST_F(on_a_veth_pair, after_the_move_the_socket_outlives_the_relay) {
    survives_without_the_relay(a(), b(), [&] {
        EXPECT_EQ(relay().stop(), 0);
        ::usleep(500 * 1000);
    });
}

// When one side leaves the relay, the relay tells the other that the
// socket's relay port ended; that notice must not end the moved socket.
TEST_F(on_a_veth_pair, after_the_move_the_peer_may_leave_the_relay) {
    survives_without_the_relay(a(), b(), [&] {
        a().child->write_line("offline");
        ASSERT_EQ(a().expect("offline"), "offline");
        ::usleep(300 * 1000);
    });
}

// A second socket between the same clients shares the managed connection
// and runs on the direct link at once.
TEST_F(on_a_veth_pair, a_second_socket_reuses_the_connected_managed_link) {
    driver_t& a = this->a();
    driver_t& b = this->b();
    ASSERT_TRUE(open_and_move(a, b, 600));
    for (driver_t* d : {&a, &b})
        d->child->write_line("expect 100");
    a.child->write_line("direct " + std::to_string(b.client_id));
    ASSERT_EQ(b.expect("accepted"), "accepted");
    ASSERT_EQ(a.expect("connected"), "connected");
    EXPECT_EQ(a.expect("moved"), "moved");
    EXPECT_EQ(b.expect("moved"), "moved");
    exchange(a, b, 100, 100);
    for (driver_t* d : {&a, &b}) {
        const auto s = d->stats();
        EXPECT_EQ(s.at("uses"), 2u);
        EXPECT_EQ(s.at("relay_in"), 0u) << "no record of the second socket crossed the relay";
    }
}

// A socket listening on `port` of both families inside namespace `ns`
// (made on a thread that joins the namespace); -1 on failure.
int listen_in(const std::string& ns, uint16_t port) {
    int fd = -1;
    std::thread([&] {
        if (!topology_t::enter(ns))
            return;
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int off = 0;
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0) {
            ::close(fd);
            fd = -1;
        }
    }).join();
    return fd;
}

// With 7070 taken inside its namespace, B listens on 7071 and offers that
// port: A's dial reaches it without punching.
TEST(vsock_netns, with_7070_taken_b_listens_on_7071_and_is_dialled_there) {
    int blocker = -1;
    scene_t scene(topology_t::veth_pair, "",
                  [&](const topology_t& net) { blocker = listen_in(net.b(), 7070); });
    QX_REQUIRE_NAMESPACES(scene.net);
    ASSERT_GE(blocker, 0) << "7070 could not be taken in B's namespace";
    ASSERT_TRUE(scene.start());
    EXPECT_EQ(scene.b->listening_on, 7071);
    ASSERT_TRUE(open_and_move(*scene.a, *scene.b, 600));
    const auto a = scene.a->stats();
    EXPECT_GE(a.at("dials"), 1u);
    EXPECT_EQ(a.at("punches"), 0u) << "the dial to 7071 should have made the link";
    ::close(blocker);
    EXPECT_EQ(scene.relay->stop(), 0);
}

// IPv6 addresses only: the IPv6 acceptor and the IPv6 candidates make the
// dialled link, and the socket moves without loss.
TEST(vsock_netns, on_an_ipv6_only_veth_pair_the_dialled_link_takes_over) {
    scene_t scene(topology_t::veth_pair_v6);
    QX_REQUIRE_NAMESPACES(scene.net);
    ASSERT_TRUE(scene.start());
    driver_t& a = *scene.a;
    driver_t& b = *scene.b;
    // One port, both families: the IPv6 acceptor leaves IPv4 to its own.
    EXPECT_EQ(b.listening_on, 7070);
    int all = 0, listening = 0;
    tcp_sockets_on("/proc/" + std::to_string(b.child->pid()) + "/net", 7070, all, listening);
    EXPECT_EQ(listening, 2);
    ASSERT_TRUE(open_and_move(a, b, 700));
    EXPECT_EQ(a.stats().at("punches"), 0u) << "the IPv6 candidate should have been dialled";
    exchange(a, b, 100, 700);
    a.child->write_line("close");
    EXPECT_EQ(a.expect("closed local"), "closed local");
    EXPECT_EQ(scene.relay->stop(), 0);
}

// Behind the NATs A's set-up spends seconds on B's public candidate before
// it punches. B's own request for a socket to A arrives meanwhile: A takes
// it as an incoming request, the running set-up goes on to its punched
// link, and both sockets share it.
TEST(vsock_netns, a_request_from_the_peer_during_the_set_up_is_served_and_shares_the_link) {
    for (int attempt = 1; attempt <= 2; ++attempt) {
        scene_t scene(topology_t::nat_dropping_syns);
        QX_REQUIRE_NAMESPACES(scene.net);
        ASSERT_TRUE(scene.start());
        driver_t& a = *scene.a;
        driver_t& b = *scene.b;
        a.child->write_line("direct " + std::to_string(b.client_id));
        ASSERT_EQ(b.expect("accepted"), "accepted");
        ASSERT_EQ(a.expect("connected"), "connected");
        for (driver_t* d : {&a, &b})
            d->child->write_line("expect 100");
        b.child->write_line("direct " + std::to_string(a.client_id));
        ASSERT_EQ(a.expect("accepted"), "accepted") << "A did not take the request";
        ASSERT_EQ(b.expect("connected"), "connected");
        EXPECT_EQ(a.stats().at("punches"), 0u) << "the request came too late for this row";
        // The second sockets are the drivers' current ones now.
        const bool moved = a.expect("moved") == "moved" && b.expect("moved") == "moved";
        if (!moved && attempt == 1) {
            printf("attempt %d: no punched link, trying a fresh topology\n", attempt);
            continue;
        }
        ASSERT_TRUE(moved) << "the set-up never made its link";
        exchange(a, b, 100, 100);
        for (driver_t* d : {&a, &b})
            EXPECT_EQ(d->stats().at("uses"), 2u);
        const auto at_a = a.stats();
        EXPECT_GE(at_a.at("dials"), 1u);
        EXPECT_GE(at_a.at("punches"), 1u);
        EXPECT_EQ(scene.relay->stop(), 0);
        return;
    }
}

}  // namespace
}  // namespace relay
