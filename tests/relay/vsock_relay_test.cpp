// Virtual sockets through the relay: two connection managers online at an
// in-process relay open sockets to each other by client ID and by alias
// (look-up, 0x08 -> 0x0a -> 0x0b -> 0x09), over their main relay
// connections, and exchange channel-multiplexed records both ways.
#include <string>

#include <gtest/gtest.h>

#include "base/text/encoding.h"
#include "relay/relay_codec.h"
#include "relay/relay_server.h"
#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_mgr.h"
#include "tests/support/fiber_wait.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_link.h"
#include "vexnet/relay_port_msgs.h"
#include "vexnet/relay_tunnel.h"

namespace relay {
namespace {

using vexnet::any_socket_ref_t;
using vexnet::any_socket_t;
using vexnet::test::run_in_fiber;
using vexnet::test::traffic_t;
using vexnet::test::vsock_pair_t;
using vexnet::test::wait_from;

using test::use_relay;
using test::wait_online;

TEST(vsock_relay, client_id_road_tunnels_through_the_main_relay_connection) {
    test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        vsock_pair_t p(use_relay(relay.port()));
        ASSERT_NE(wait_online(*p.a.get()), 0u);
        const uint32_t b_id = wait_online(*p.b.get());
        ASSERT_NE(b_id, 0u);
        ASSERT_TRUE(p.open(vexnet::address_t::from_client_id(b_id)));
        EXPECT_EQ(p.client->link_kind(), 1u) << "on the relay tunnel";
        EXPECT_EQ(p.server->link_kind(), 1u);
        EXPECT_EQ(p.a->relay_tunnels().count(), 0u) << "no second link at the relay";
        EXPECT_EQ(p.client->peer_info().client_id, b_id);
        EXPECT_NE(p.client->remote_port(), 0);
        EXPECT_EQ(p.client->remote_port(), p.server->local_port());
        EXPECT_EQ(p.server->remote_port(), p.client->local_port());
        traffic_t::exchange(p);

        // Without bit 0 the managed connection went back at once.
        ASSERT_EQ(p.a->managed_conns().count(), 1u);
        EXPECT_EQ(p.a->managed_conns().entries().front().use_count, 0u);

        p.client->close();
        auto closed = wait_from<vexnet::close_msg_t>(p.server.get(), 10000);
        ASSERT_TRUE(closed) << "B never heard of the close";
    });
}

TEST(vsock_relay, alias_road_reaches_the_same_peer) {
    test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        vsock_pair_t p(use_relay(relay.port()));
        ASSERT_NE(wait_online(*p.a.get()), 0u);
        ASSERT_NE(wait_online(*p.b.get()), 0u);
        base::string_t alias;
        ASSERT_TRUE(
            p.b->get_relay_conn()->register_alias(base::string_t("bob"), alias).succeeded());
        ASSERT_TRUE(p.open(vexnet::address_t::from_alias(alias)));
        traffic_t::exchange(p);
    });
}

TEST(vsock_relay, failures_of_the_relay_road_reach_the_owner) {
    test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        vsock_pair_t p(use_relay(relay.port()));
        ASSERT_NE(wait_online(*p.a.get()), 0u);
        any_socket_ref_t s(new any_socket_t(p.a.get(), vexnet::framing_varint));
        s->connect(vexnet::address_t::from_client_id(987654), vexnet::conn_attr_t());
        auto e = wait_from<vexnet::error_msg_t>(s.get(), 10000);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->result(), vexnet_not_found);
        s->close();
    });
}

TEST(vsock_relay, relay_down_is_reported_at_once) {
    run_in_fiber([&](fiber::scheduler_t&) {
        vsock_pair_t p(use_relay(vexnet::test::closed_port()));
        any_socket_ref_t s(new any_socket_t(p.a.get(), vexnet::framing_varint));
        s->connect(vexnet::address_t::from_client_id(5), vexnet::conn_attr_t());
        auto e = wait_from<vexnet::error_msg_t>(s.get(), 2000);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->result(), result_relay_offline);
        s->close();
    });
}

TEST(vsock_relay, relay_stopped_under_running_sockets_closes_them) {
    auto relay = std::make_unique<test::relay_runner_t>();
    run_in_fiber([&](fiber::scheduler_t&) {
        vsock_pair_t p(use_relay(relay->port()));
        ASSERT_NE(wait_online(*p.a.get()), 0u);
        const uint32_t b_id = wait_online(*p.b.get());
        ASSERT_TRUE(p.open(vexnet::address_t::from_client_id(b_id)));
        relay.reset();
        EXPECT_TRUE(wait_from<vexnet::close_msg_t>(p.client.get(), 10000));
        EXPECT_TRUE(wait_from<vexnet::close_msg_t>(p.server.get(), 10000));
    });
}

}  // namespace
}  // namespace relay

namespace relay {
namespace {

TEST(vsock_relay, a_peer_at_a_second_relay_is_reached_through_one_shared_relay_tunnel) {
    test::relay_runner_t relay1, relay2;
    run_in_fiber([&](fiber::scheduler_t& scheduler) {
        const std::string p1 = std::to_string(relay1.port()), p2 = std::to_string(relay2.port());
        // Both relay ports are methods; each target lists only its own.
        auto at = [&](const std::string& port) {
            return [&, port](vexnet::test::mgr_store_t& s) {
                use_relay(uint16_t(std::stoi(port)))(s);
                s.values["qx.vexnet.conn_methods"] = "direct:" + p1 + ";direct:" + p2;
            };
        };
        const uint16_t port_b = vexnet::test::closed_port();
        vexnet::test::mgr_t a(0, 0, at(p1));
        vexnet::test::mgr_t b(1, port_b, at(p2));
        a->set_cleanup_delay(50);
        b->start_listening();
        any_socket_ref_t listener(new any_socket_t(b.get(), vexnet::framing_raw));
        listener->listen();
        ASSERT_NE(wait_online(*a.get()), 0u);
        const uint32_t b_id = wait_online(*b.get());
        ASSERT_NE(b_id, 0u);
        // Relay 1 answers look-ups of B with relay 2's group.
        std::string name2;
        relay2.call([&](server_t& s) { name2 = s.name(); });
        static_peer_t peer;
        peer.record.flags = peer_record_t::flag_online;
        peer.record.client_id = b_id;
        peer.record.fingerprint =
            base::from_hex(base::string_t(b.store.values["qx.vexnet.fpr"].c_str()));
        peer.record.group.name = name2.c_str();
        vexnet::relay_host_t host;
        host.address = vexnet::address_t::from_host(base::string_t("127.0.0.1"), relay2.port());
        peer.record.group.hosts.push_back(host);
        peer.record.address = vexnet::ip_address_t::v4(127, 0, 0, 1);
        relay1.call([&](server_t& s) { s.add_static_peer(peer); });

        std::vector<any_socket_ref_t> clients, servers;
        for (int i = 0; i < 2; ++i) {
            any_socket_ref_t c(new any_socket_t(a.get(), vexnet::framing_varint));
            c->connect(vexnet::address_t::from_client_id(b_id), vexnet::conn_attr_t());
            ASSERT_TRUE(wait_from<vexnet::accept_msg_t>(listener.get(), 20000)) << i;
            any_socket_ref_t s(new any_socket_t(b.get(), vexnet::framing_varint));
            ASSERT_TRUE(s->accept(*listener));
            ASSERT_TRUE(wait_from<vexnet::connect_msg_t>(c.get(), 20000)) << i;
            clients.push_back(c);
            servers.push_back(s);
        }
        ASSERT_EQ(a->relay_tunnels().count(), 1u);
        EXPECT_EQ(a->relay_tunnels().entries().front().key, name2.c_str());
        EXPECT_EQ(a->relay_tunnels().entries().front().use_count, 2u);
        auto* tunnel = static_cast<vexnet::relay_tunnel_conn_t*>(
            a->relay_tunnels().entries().front().conn.load().get());
        EXPECT_EQ(std::string(a->relay_method_name().c_str()), "direct:" + p1);
        EXPECT_EQ(std::string(tunnel->connector().method_text().c_str()), "direct:" + p2);
        {
            vexnet::send_queue_t qa(clients[1].get(), true);
            vexnet::send_queue_t qb(servers[1].get(), true);
            traffic_t::send(qa);
            traffic_t::send(qb);
            traffic_t::check(traffic_t::receive(qb, 20000));
            traffic_t::check(traffic_t::receive(qa, 20000));
        }
        for (auto& c : clients)
            c->close();
        for (auto& s : servers)
            s->close();
        EXPECT_EQ(a->relay_tunnels().entries().front().use_count, 0u);
        scheduler.skip_ahead(vexnet::connection_mgr_t::idle_threshold_us / 1000);
        EXPECT_TRUE(::test::fiber_wait_until([&] { return a->relay_tunnels().count() == 0; }))
            << "removed by the idle clean-up";
        listener->close();
    });
}

}  // namespace
}  // namespace relay

namespace relay {
namespace {

TEST(vsock_relay, a_direct_request_moves_the_data_to_a_dialled_direct_link) {
    test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        vsock_pair_t p(use_relay(relay.port()));
        ASSERT_NE(wait_online(*p.a.get()), 0u);
        const uint32_t b_id = wait_online(*p.b.get());
        vexnet::conn_attr_t direct;
        direct.add(vexnet::conn_attr_t::direct);
        ASSERT_TRUE(p.open(vexnet::address_t::from_client_id(b_id), direct));
        p.client->set_notify_reroute(true);
        // Both managed connections come up over the dialled link.
        EXPECT_TRUE(::test::fiber_wait_until(
            [&] { return p.client->link_kind() == 2 && p.server->link_kind() == 2; }));
        EXPECT_EQ(p.client->link_kind(), 2u) << "A never moved";
        EXPECT_EQ(p.server->link_kind(), 2u) << "B never moved";
        ASSERT_EQ(p.a->managed_conns().count(), 1u);
        EXPECT_EQ(p.a->managed_conns().entries().front().use_count, 1u);
        traffic_t::exchange(p);
        EXPECT_FALSE(p.client->is_switching());
        p.client->close();
        EXPECT_TRUE(wait_from<vexnet::close_msg_t>(p.server.get(), 10000));
    });
}

}  // namespace
}  // namespace relay

namespace relay {
namespace {

TEST(vsock_relay, offline_peers_are_reported_with_their_client_id) {
    test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        vexnet::test::mgr_t a(0, 0, use_relay(relay.port()));
        ASSERT_NE(wait_online(*a.get()), 0u);
        for (uint32_t flags : {0u, uint32_t(peer_record_t::flag_wakeable)}) {
            static_peer_t peer;
            peer.record.flags = flags;
            peer.record.client_id = 4242 + flags;
            relay.call([&](server_t& s) { s.add_static_peer(peer); });
            any_socket_ref_t s(new any_socket_t(a.get(), vexnet::framing_varint));
            s->connect(vexnet::address_t::from_client_id(peer.record.client_id),
                       vexnet::conn_attr_t());
            if (flags == 0) {
                auto e = wait_from<vexnet::error_offline_msg_t>(s.get(), 5000);
                ASSERT_TRUE(e);
                EXPECT_EQ(e->result(), result_client_offline);
                EXPECT_EQ(e->client_id, peer.record.client_id);
            } else {
                auto o = wait_from<vexnet::offline_msg_t>(s.get(), 5000);
                ASSERT_TRUE(o) << "wakeable: not an error message";
                EXPECT_EQ(o->result, result_client_offline_wakeable);
                EXPECT_EQ(o->client_id, peer.record.client_id);
            }
            s->close();
        }
    });
}

}  // namespace
}  // namespace relay
