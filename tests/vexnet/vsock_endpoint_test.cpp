// Virtual sockets between two connection managers on loopback, on the
// endpoint road: a direct TLS connection to the peer's listening port,
// the port handshake, channel-multiplexed records both ways through send
// queues, and the close that reaches the other side.
#include <gtest/gtest.h>

#include "tests/support/fiber_wait.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/peer_conn.h"

namespace vexnet {
namespace {

using test::run_in_fiber;
using test::traffic_t;
using test::vsock_pair_t;
using test::wait_from;

TEST(vsock_endpoint, ip_address_road_carries_every_channel_both_ways_and_closes) {
    run_in_fiber([](fiber::scheduler_t&) {
        vsock_pair_t p;
        ASSERT_TRUE(p.open(p.b_address()));
        EXPECT_EQ(p.client->link_kind(), 2u);
        EXPECT_EQ(p.server->link_kind(), 2u);
        EXPECT_EQ(p.client->peer_info().fingerprint.size(), 20u);
        EXPECT_NE(p.client->link_description(), "");
        EXPECT_EQ(p.a->direct_conns().count(), 1u);
        EXPECT_EQ(p.a->direct_conns().entries().front().use_count, 1u);
        traffic_t::exchange(p);

        p.client->close();
        auto closed = wait_from<close_msg_t>(p.server.get(), 10000);
        ASSERT_TRUE(closed) << "B never saw the close";
        EXPECT_EQ(p.a->direct_conns().entries().front().use_count, 0u)
            << "the connection went back to the manager";
    });
}

TEST(vsock_endpoint, host_name_road_reaches_the_same_listener) {
    run_in_fiber([](fiber::scheduler_t&) {
        vsock_pair_t p;
        ASSERT_TRUE(p.open(address_t::from_host(base::string_t("localhost"), p.port_b)));
        traffic_t::exchange(p);
    });
}

TEST(vsock_endpoint, two_sockets_to_one_address_share_one_connection) {
    run_in_fiber([](fiber::scheduler_t&) {
        vsock_pair_t p;
        ASSERT_TRUE(p.open(p.b_address()));
        any_socket_ref_t first_client = p.client, first_server = p.server;
        ASSERT_TRUE(p.open(p.b_address()));
        EXPECT_EQ(p.a->direct_conns().count(), 1u);
        EXPECT_EQ(p.a->direct_conns().entries().front().use_count, 2u);
        EXPECT_NE(first_client->local_port(), p.client->local_port());
        first_client->close();
        first_server->close();
    });
}

TEST(vsock_endpoint, failures_reach_the_owner_as_error_messages) {
    run_in_fiber([](fiber::scheduler_t&) {
        vsock_pair_t p;
        any_socket_ref_t s(new any_socket_t(p.a.get(), framing_varint));
        s->connect(address_t(), conn_attr_t());
        auto invalid = wait_from<error_msg_t>(s.get(), 5000);
        ASSERT_TRUE(invalid);
        EXPECT_EQ(invalid->result(), result_invalid_address);

        any_socket_ref_t refused(new any_socket_t(p.a.get(), framing_varint));
        refused->connect(address_t::from_ip(test::loopback4(), test::closed_port()), conn_attr_t());
        auto e = wait_from<error_msg_t>(refused.get(), 20000);
        ASSERT_TRUE(e);
        EXPECT_FALSE(e->result().succeeded());
        EXPECT_EQ(refused->state(), any_socket_t::state_connecting);

        any_socket_ref_t none(new any_socket_t(p.b.get(), framing_varint));
        EXPECT_FALSE(none->accept(*p.listener));
        EXPECT_EQ(none->state(), any_socket_t::state_created);

        any_socket_ref_t second(new any_socket_t(p.b.get(), framing_raw));
        second->listen();
        auto busy = wait_from<error_msg_t>(second.get(), 5000);
        ASSERT_TRUE(busy) << "two listening sockets";
        EXPECT_EQ(busy->result(), result_invalid_state);
        for (auto* x : {&s, &refused, &second})
            (*x)->close();
    });
}

TEST(vsock_endpoint, an_open_without_a_default_acceptor_times_out) {
    run_in_fiber([](fiber::scheduler_t&) {
        vsock_pair_t p;
        p.listener->close();
        p.listener = nullptr;
        // The connection is up first, so that only the open waits.
        client_conn_ref_t c = p.a->get_direct_conn(p.b_address());
        ASSERT_TRUE(
            ::test::fiber_wait_until([&] { return c->state() == client_conn_t::state_connected; }));
        auto* peer = static_cast<peer_conn_t*>(c.get());
        peer->set_open_timeout(300);
        uint16_t remote = 0;
        EXPECT_EQ(peer->open_port(40, remote), result_timeout);
        p.a->release_connection(c);
    });
}

// A socket accepted on one fiber and handed to another that serves it:
// what the peer sent before the hand-over (still waiting in the accepting
// fiber's mailbox) and what it sends after both reach the new owner, in
// order.
TEST(vsock_endpoint, a_socket_handed_to_another_fiber_hears_everything) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        vsock_pair_t p;
        ASSERT_TRUE(p.open(p.b_address()));
        send_queue_t qa(p.client.get(), true);
        auto received = [&] {
            const any_socket_t::traffic_t& t = p.server->traffic();
            return t.data_received[0] + t.data_received[1];
        };
        const uint64_t baseline = received();
        const uint8_t before[2] = {0x42, 1};
        (void)qa.push(before, sizeof before, 3, 0);
        qa.pump();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return received() > baseline; }));

        std::vector<uint8_t> heard;
        bool ready = false, done = false;
        any_socket_ref_t server = p.server;
        base::locked_ref_ptr_t<fiber::fiber_t> served = fiber::spawn(
            scheduler,
            [&heard, &ready, &done, server] {
                send_queue_t qb(server.get(), true);
                ready = true;
                fiber::timer_t ceiling;
                ceiling.start(20000);
                while (heard.size() < 2) {
                    fiber::msg_ref_t m = fiber::receive(false);
                    if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &ceiling))
                        break;
                    if (auto* b = fiber::msg_as_from<blob_msg_t>(m, &qb))
                        heard.push_back(b->bytes.data()[1]);
                }
                done = true;
            },
            "served");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return ready; }));
        p.server->set_owner(served.load().get());
        const uint8_t after[2] = {0x42, 2};
        (void)qa.push(after, sizeof after, 3, 0);
        qa.pump();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return done; }));
        EXPECT_EQ(heard, (std::vector<uint8_t>{1, 2}));
    });
}

}  // namespace
}  // namespace vexnet
