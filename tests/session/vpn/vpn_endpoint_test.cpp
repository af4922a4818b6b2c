// Two VPN endpoints over an in-memory road, inside a network namespace of
// the test's own (their TUN devices are real): the address choice, the
// automatic and fixed starts, credit flow, and a hostile peer: nothing
// opens or changes a device outside the agreed steps, errors are reported
// and queues stay bounded.
#include "session/vpn/vpn_endpoint.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include "session/vpn/route_table.h"
#include "tests/session/vpn/tun_fixture.h"
#include "tests/session/vpn/vpn_road.h"

namespace vpn {
namespace {

using test::road_t;
using test::side_t;
using vexnet::ip_address_t;
using state_t = vpn_state_t;

const ip_address_t base0 = ip_address_t::v4(10, 0, 0, 0);
const ip_address_t mask30 = ip_address_t::v4(255, 255, 255, 252);

uint32_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return ip_address_t::v4(a, b, c, d).ipv4().to_host_u32();
}

bool device_exists(const vpn_endpoint_t& e) {
    return e.device() && ::if_nametoindex(e.device()->name().c_str()) != 0;
}

TEST(vpn_endpoint, address_choice_skips_every_local_network) {
    struct row_t {
        const char* what;
        uint32_t start;
        uint32_t mask;
        std::vector<vexnet::net_interface_t> interfaces;
        bool found;
        uint32_t chosen;
    };
    const auto i = [](uint32_t a, uint32_t m) {
        return test::interface_of(ip_address_t::from_ipv4(vexnet::ipv4_t::from_host_u32(a)),
                                  ip_address_t::from_ipv4(vexnet::ipv4_t::from_host_u32(m)));
    };
    const uint32_t m30 = 0xfffffffc, m24 = 0xffffff00, m16 = 0xffff0000;
    const row_t rows[] = {
        {"no interface", v4(10, 0, 0, 1), m30, {}, true, v4(10, 0, 0, 1)},
        {"the next network of the interface's size",
         v4(10, 0, 0, 1),
         m30,
         {i(v4(10, 0, 0, 1), m24)},
         true,
         v4(10, 0, 1, 1)},
        {"an interface elsewhere",
         v4(10, 0, 0, 1),
         m30,
         {i(v4(192, 168, 1, 5), m24)},
         true,
         v4(10, 0, 0, 1)},
        {"a network address moves to a host", v4(10, 0, 0, 0), m30, {}, true, v4(10, 0, 0, 1)},
        {"C + 1 must be a host too", v4(10, 0, 0, 2), m30, {}, true, v4(10, 0, 0, 5)},
        {"chained networks",
         v4(10, 0, 0, 1),
         m30,
         {i(v4(10, 0, 1, 7), m24), i(v4(10, 0, 0, 9), m24)},
         true,
         v4(10, 0, 2, 1)},
        {"the subnet meets a host route",
         v4(10, 0, 0, 1),
         m30,
         {i(v4(10, 0, 0, 2), 0xffffffff)},
         true,
         v4(10, 0, 0, 5)},
        {"a wider subnet than the interface's",
         v4(10, 0, 0, 1),
         m16,
         {i(v4(10, 0, 3, 1), m24)},
         true,
         v4(10, 1, 0, 1)},
        {"nothing left at the top",
         v4(255, 255, 255, 240),
         m30,
         {i(v4(255, 255, 255, 241), m24)},
         false,
         0},
        {"a mask that is not contiguous", v4(10, 0, 0, 1), 0xff00ff00, {}, false, 0},
        {"a default route's network covers everything",
         v4(10, 0, 0, 1),
         m30,
         {i(v4(10, 0, 0, 200), 0)},
         false,
         0},
    };
    for (const row_t& row : rows) {
        uint32_t c = row.start;
        EXPECT_EQ(vpn_endpoint_t::choose_address(c, row.mask, row.interfaces), row.found)
            << row.what;
        if (row.found) {
            EXPECT_EQ(c, row.chosen) << row.what;
        }
    }
}

TEST(vpn_endpoint, pairs_fit_one_subnet_of_an_accepted_mask_away_from_local_networks) {
    const std::vector<vexnet::net_interface_t> veth = {
        test::interface_of(ip_address_t::v4(10, 77, 0, 1), ip_address_t::v4(255, 255, 255, 0))};
    struct row_t {
        ip_address_t a, b, mask;
        bool fits;
    };
    const row_t rows[] = {
        {ip_address_t::v4(10, 0, 0, 2), ip_address_t::v4(10, 0, 0, 1), mask30, true},
        {ip_address_t::v4(10, 0, 0, 3), ip_address_t::v4(10, 0, 0, 2), mask30, false},  // broadcast
        {ip_address_t::v4(10, 0, 0, 1), ip_address_t::v4(10, 0, 0, 1), mask30, false},  // same
        {ip_address_t::v4(10, 0, 0, 6), ip_address_t::v4(10, 0, 0, 1), mask30, false},  // two nets
        {ip_address_t::v4(10, 0, 0, 2), ip_address_t::v4(10, 0, 0, 1),
         ip_address_t::v4(255, 0, 0, 0), false},
        {ip_address_t::v4(10, 0, 0, 2), ip_address_t::v4(10, 0, 0, 1),
         ip_address_t::v4(128, 0, 0, 0), false},
        {ip_address_t::v4(10, 0, 0, 2), ip_address_t::v4(10, 0, 0, 1),
         ip_address_t::v4(255, 255, 255, 254), false},
        {ip_address_t::v4(10, 77, 0, 5), ip_address_t::v4(10, 77, 0, 6), mask30, false},  // veth
        {ip_address_t::v4(10, 77, 0, 5), ip_address_t::v4(10, 77, 0, 6),
         ip_address_t::v4(255, 255, 0, 0), false},  // wider than the veth
        {ip_address_t::v4(10, 78, 0, 5), ip_address_t::v4(10, 78, 0, 6),
         ip_address_t::v4(255, 255, 0, 0), true},
        // Public address space: real hosts live there.
        {ip_address_t::v4(8, 8, 0, 1), ip_address_t::v4(8, 8, 0, 2),
         ip_address_t::v4(255, 255, 0, 0), false},
        {ip_address_t::v4(172, 32, 0, 1), ip_address_t::v4(172, 32, 0, 2), mask30, false},
        {ip_address_t::v4(192, 168, 9, 1), ip_address_t::v4(192, 168, 9, 2), mask30, true},
        {ip_address_t::v4(100, 64, 0, 1), ip_address_t::v4(100, 64, 0, 2), mask30, true},
    };
    for (const row_t& row : rows)
        EXPECT_EQ(vpn_endpoint_t::pair_fits(row.a, row.b, row.mask, veth), row.fits)
            << row.a.to_string().c_str() << " " << row.b.to_string().c_str() << " "
            << row.mask.to_string().c_str();
}

TEST(route_table, routes_read_as_networks_without_the_default_one) {
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0000140A\t0201A8C0\t0003\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth0\t0A0A0A0A\t0201A8C0\t0007\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n"
        "eth1\t0000150A\t00000000\t0000\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "eth1\tnot-hex\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "eth1\t0000160A\n";
    const std::vector<vexnet::net_interface_t> routes = parse_ipv4_routes(table);
    // The default route, the route that is down and the broken lines go.
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].address, ip_address_t::v4(10, 20, 0, 0));
    EXPECT_EQ(routes[0].netmask, ip_address_t::v4(255, 255, 0, 0));
    EXPECT_EQ(std::string(routes[0].name.c_str()), "eth0");
    EXPECT_EQ(routes[1].address, ip_address_t::v4(192, 168, 1, 0));
    EXPECT_EQ(routes[1].netmask, ip_address_t::v4(255, 255, 255, 0));
    EXPECT_EQ(routes[2].address, ip_address_t::v4(10, 10, 10, 10));
    EXPECT_EQ(routes[2].netmask, ip_address_t::v4(255, 255, 255, 255));
    EXPECT_TRUE(parse_ipv4_routes("").empty());
    EXPECT_TRUE(parse_ipv4_routes("Iface\tDestination\n").empty());
}

TEST(route_table, private_space_holds_only_whole_private_networks) {
    struct row_t {
        uint32_t net;
        int prefix;
        bool is_private;
    } rows[] = {
        {v4(10, 20, 0, 0), 16, true},      {v4(10, 0, 0, 0), 8, true},
        {v4(10, 0, 0, 0), 7, false},       {v4(172, 16, 0, 0), 12, true},
        {v4(172, 31, 255, 252), 30, true}, {v4(172, 32, 0, 0), 16, false},
        {v4(192, 168, 0, 0), 16, true},    {v4(192, 169, 0, 0), 16, false},
        {v4(100, 64, 0, 0), 10, true},     {v4(100, 128, 0, 0), 16, false},
        {v4(8, 8, 0, 0), 16, false},       {v4(169, 254, 0, 0), 16, false},
    };
    for (const row_t& row : rows)
        EXPECT_EQ(is_private_ipv4(row.net, row.prefix), row.is_private)
            << std::hex << row.net << "/" << std::dec << row.prefix;
}

TEST(vpn_endpoint, automatic_start_agrees_on_a_free_pair_and_opens_both_devices) {
    QX_IN_OWN_NAMESPACE([] {
        road_t road;
        road.controlled.machine = {
            test::interface_of(ip_address_t::v4(10, 0, 0, 1), ip_address_t::v4(255, 255, 255, 0))};
        road.allow();
        road.command(road_t::automatic(base0, mask30));
        ASSERT_EQ(road.viewer.endpoint->state(), state_t::running);
        ASSERT_EQ(road.controlled.endpoint->state(), state_t::running);
        EXPECT_EQ(road.viewer.endpoint->controlled_address(), ip_address_t::v4(10, 0, 1, 1));
        EXPECT_EQ(road.viewer.endpoint->viewer_address(), ip_address_t::v4(10, 0, 1, 2));
        EXPECT_EQ(road.controlled.endpoint->controlled_address(), ip_address_t::v4(10, 0, 1, 1));
        EXPECT_TRUE(device_exists(*road.viewer.endpoint));
        EXPECT_TRUE(device_exists(*road.controlled.endpoint));
        // The offer went unchanged, so the viewer accepted it without a
        // counter-offer.
        EXPECT_TRUE(road.viewer.controls(vpn_ctrl_pkt_t::kind_counter).empty());
        ASSERT_EQ(road.controlled.controls(vpn_ctrl_pkt_t::kind_offer).size(), 1u);
        EXPECT_EQ(road.viewer.reports().back(), (std::pair<int, int>(2, 0)));
        // The addresses report: B, then A.
        bool addresses = false;
        for (const auto& p : road.viewer.local)
            if (p->type_code() == ipc::ipc_vpn_state_pkt_t::type_code) {
                const auto& s = static_cast<const ipc::ipc_vpn_state_pkt_t&>(*p);
                if (s.kind == 2) {
                    addresses = true;
                    EXPECT_EQ(s.address_a, ip_address_t::v4(10, 0, 1, 1));
                    EXPECT_EQ(s.address_b, ip_address_t::v4(10, 0, 1, 2));
                }
            }
        EXPECT_TRUE(addresses);

        const std::string a = road.viewer.endpoint->device()->name().c_str();
        const std::string b = road.controlled.endpoint->device()->name().c_str();
        road.command(ipc::ipc_vpn_request_pkt_t(3));
        EXPECT_EQ(road.viewer.endpoint->state(), state_t::idle);
        EXPECT_EQ(road.controlled.endpoint->state(), state_t::idle);
        EXPECT_EQ(::if_nametoindex(a.c_str()), 0u);
        EXPECT_EQ(::if_nametoindex(b.c_str()), 0u);
        EXPECT_EQ(road.controlled.reports().back(), (std::pair<int, int>(0, 0)));
    });
}

TEST(vpn_endpoint, a_taken_offer_is_countered_and_chosen_again) {
    QX_IN_OWN_NAMESPACE([] {
        road_t road;
        road.viewer.machine = {
            test::interface_of(ip_address_t::v4(10, 0, 0, 2), ip_address_t::v4(255, 255, 255, 0))};
        road.allow();
        road.command(road_t::automatic(base0, mask30));
        ASSERT_EQ(road.viewer.endpoint->state(), state_t::running);
        ASSERT_EQ(road.viewer.controls(vpn_ctrl_pkt_t::kind_counter).size(), 1u);
        EXPECT_EQ(road.viewer.controls(vpn_ctrl_pkt_t::kind_counter)[0]->address_a,
                  ip_address_t::v4(10, 0, 1, 1));
        EXPECT_EQ(road.controlled.endpoint->controlled_address(), ip_address_t::v4(10, 0, 1, 1));
    });
}

TEST(vpn_endpoint, fixed_addresses_open_exactly_that_pair) {
    QX_IN_OWN_NAMESPACE([] {
        road_t road;
        road.allow();
        road.command(
            road_t::fixed(ip_address_t::v4(10, 9, 0, 1), ip_address_t::v4(10, 9, 0, 2), mask30));
        ASSERT_EQ(road.viewer.endpoint->state(), state_t::running);
        ASSERT_EQ(road.controlled.endpoint->state(), state_t::running);
        EXPECT_EQ(road.viewer.endpoint->viewer_address(), ip_address_t::v4(10, 9, 0, 2));
        EXPECT_EQ(road.controlled.endpoint->controlled_address(), ip_address_t::v4(10, 9, 0, 1));
    });
}

TEST(vpn_endpoint, the_viewer_waits_for_the_permission_the_controlled_side_does_not) {
    QX_IN_OWN_NAMESPACE([] {
        road_t road;
        road.controlled.endpoint->on_permission(0xb);
        road.command(road_t::automatic(base0, mask30));
        EXPECT_EQ(road.viewer.endpoint->state(), state_t::idle);
        EXPECT_TRUE(road.viewer.controls(vpn_ctrl_pkt_t::kind_start).empty());
        // Allowed but not yet enabled: still waiting.
        road.viewer.endpoint->on_permission(0x1);
        road.pump();
        EXPECT_TRUE(road.viewer.controls(vpn_ctrl_pkt_t::kind_start).empty());
        road.viewer.endpoint->on_permission(0xb);
        road.pump();
        EXPECT_EQ(road.viewer.endpoint->state(), state_t::running);
        // Withdrawn: both devices go.
        road.controlled.endpoint->on_permission(0x0);
        road.pump();
        EXPECT_EQ(road.viewer.endpoint->state(), state_t::idle);
        EXPECT_EQ(road.controlled.endpoint->state(), state_t::idle);
        EXPECT_EQ(road.viewer.endpoint->device(), nullptr);
        EXPECT_EQ(road.controlled.endpoint->device(), nullptr);
    });
}

TEST(vpn_endpoint, credits_bound_the_packets_in_flight) {
    QX_IN_OWN_NAMESPACE([] {
        road_t road;
        road.allow();
        road.command(road_t::automatic(base0, mask30));
        ASSERT_EQ(road.viewer.endpoint->state(), state_t::running);
        side_t& v = road.viewer;
        const size_t before = v.sent.size();
        const uint8_t from[4] = {10, 0, 0, 2}, to[4] = {10, 0, 0, 1};
        for (uint16_t s = 0; s < 5; ++s)
            v.endpoint->on_packet(test::echo_request(from, to, 1, s));
        EXPECT_EQ(v.endpoint->credit(), 0u);
        EXPECT_TRUE(v.endpoint->device()->is_paused());
        EXPECT_EQ(v.sent.size(), before + 5);
        // A credit outside the running state is ignored; in it the first
        // one resumes reading.
        road.controlled.endpoint->on_peer_packet(new vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_credit));
        v.endpoint->on_peer_packet(new vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_credit));
        EXPECT_EQ(v.endpoint->credit(), 1u);
        EXPECT_FALSE(v.endpoint->device()->is_paused());
        // Credits never add up beyond the first five.
        for (int i = 0; i < 20; ++i)
            v.endpoint->on_peer_packet(new vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_credit));
        EXPECT_EQ(v.endpoint->credit(), vpn_endpoint_t::initial_credit);
    });
}

// A hostile peer: a packet sent to an endpoint in a given situation.
TEST(vpn_endpoint, a_hostile_peer_opens_and_changes_no_device) {
    QX_IN_OWN_NAMESPACE([] {
        const ip_address_t a = ip_address_t::v4(10, 0, 0, 2), b = ip_address_t::v4(10, 0, 0, 1);
        {
            SCOPED_TRACE("open with a pair on an idle viewer");
            road_t road;
            road.allow();
            road.viewer.endpoint->on_peer_packet(new vpn_ctrl_pkt_t(6, a, b));
            EXPECT_EQ(road.viewer.endpoint->device(), nullptr);
            EXPECT_EQ(road.viewer.endpoint->state(), state_t::idle);
        }
        {
            SCOPED_TRACE("open and assign sent to the controlled side");
            road_t road;
            road.allow();
            road.controlled.endpoint->on_peer_packet(new vpn_ctrl_pkt_t(6, a, b));
            road.controlled.endpoint->on_peer_packet(new vpn_ctrl_pkt_t(4, a, b));
            road.controlled.endpoint->on_peer_packet(new vpn_ctrl_pkt_t(1, b));
            EXPECT_EQ(road.controlled.endpoint->device(), nullptr);
            EXPECT_EQ(road.controlled.endpoint->state(), state_t::idle);
            EXPECT_TRUE(road.controlled.sent.empty());
        }
        {
            SCOPED_TRACE("open with another pair than the agreed one");
            road_t road;
            road.allow();
            road.controlled.open_on_ask = false;
            road.command(road_t::automatic(base0, mask30));
            ASSERT_EQ(road.viewer.endpoint->state(), state_t::agreed);
            road.viewer.endpoint->on_peer_packet(new vpn_ctrl_pkt_t(
                6, ip_address_t::v4(10, 77, 0, 2), ip_address_t::v4(10, 77, 0, 1)));
            EXPECT_EQ(road.viewer.endpoint->device(), nullptr);
            EXPECT_EQ(road.viewer.endpoint->state(), state_t::idle);
            EXPECT_TRUE(road.viewer.reported_error(vpn_endpoint_t::error_conflict));
        }
        {
            SCOPED_TRACE("assign to a viewer that accepted nothing");
            road_t road;
            road.allow();
            road.viewer.endpoint->on_local_request(road_t::automatic(base0, mask30));
            road.viewer.outbox.clear();
            road.viewer.endpoint->on_peer_packet(new vpn_ctrl_pkt_t(4));
            EXPECT_EQ(road.viewer.endpoint->state(), state_t::idle);
            EXPECT_TRUE(road.viewer.reported_error(vpn_endpoint_t::error_conflict));
            EXPECT_EQ(road.viewer.endpoint->device(), nullptr);
        }
        for (const ip_address_t& mask :
             {ip_address_t::v4(255, 0, 0, 0), ip_address_t::v4(128, 0, 0, 0)}) {
            SCOPED_TRACE(mask.to_string().c_str());
            road_t road;
            road.allow();
            road.command(road_t::automatic(base0, mask));
            EXPECT_EQ(road.controlled.endpoint->device(), nullptr);
            EXPECT_EQ(road.viewer.endpoint->device(), nullptr);
            EXPECT_TRUE(road.controlled.reported_error(vpn_endpoint_t::error_conflict));
            EXPECT_TRUE(road.viewer.reported_error(vpn_endpoint_t::error_conflict));
        }
        {
            SCOPED_TRACE("a fixed pair inside the controlled side's veth network");
            road_t road;
            road.controlled.machine = {test::interface_of(ip_address_t::v4(10, 77, 0, 2),
                                                          ip_address_t::v4(255, 255, 255, 0))};
            road.allow();
            road.command(road_t::fixed(ip_address_t::v4(10, 77, 0, 9),
                                       ip_address_t::v4(10, 77, 0, 10), mask30));
            EXPECT_EQ(road.controlled.endpoint->device(), nullptr);
            EXPECT_EQ(road.viewer.endpoint->device(), nullptr);
            EXPECT_TRUE(road.viewer.reported_error(vpn_endpoint_t::error_conflict));
        }
        {
            SCOPED_TRACE("a start on a controlled side whose profile denies the VPN");
            road_t road;
            road.viewer.endpoint->on_permission(0xb);
            road.controlled.endpoint->on_permission(0x0);
            road.command(road_t::automatic(base0, mask30));
            EXPECT_EQ(road.controlled.endpoint->state(), state_t::idle);
            EXPECT_TRUE(road.controlled.controls(vpn_ctrl_pkt_t::kind_offer).empty());
            EXPECT_TRUE(road.viewer.reported_error(vpn_endpoint_t::error_permission));
            // Unknown counts as denied.
            road_t unknown;
            unknown.viewer.endpoint->on_permission(0xb);
            unknown.command(road_t::automatic(base0, mask30));
            EXPECT_TRUE(unknown.viewer.reported_error(vpn_endpoint_t::error_permission));
        }
        {
            SCOPED_TRACE("a second start, or one on the controlled side, while running");
            road_t road;
            road.allow();
            road.command(road_t::automatic(base0, mask30));
            ASSERT_EQ(road.controlled.endpoint->state(), state_t::running);
            const size_t sent = road.viewer.sent.size();
            road.controlled.endpoint->on_local_request(road_t::automatic(base0, mask30));
            road.viewer.endpoint->on_local_request(road_t::fixed(
                ip_address_t::v4(10, 9, 0, 1), ip_address_t::v4(10, 9, 0, 2), mask30));
            road.pump();
            EXPECT_EQ(road.controlled.endpoint->state(), state_t::running);
            EXPECT_EQ(road.viewer.endpoint->state(), state_t::running);
            EXPECT_EQ(road.viewer.sent.size(), sent);
        }
        {
            SCOPED_TRACE("mixed families in a command");
            road_t road;
            road.allow();
            road.viewer.endpoint->on_local_request(
                road_t::automatic(ip_address_t::from_ipv6(vexnet::ipv6_t::loopback), mask30));
            EXPECT_TRUE(road.viewer.reported_error(vpn_endpoint_t::error_family));
            ASSERT_EQ(road.viewer.sent.size(), 1u);
            EXPECT_EQ(road.viewer.controls(vpn_ctrl_pkt_t::kind_error).size(), 1u);
        }
        {
            SCOPED_TRACE("100,000 data packets without credits");
            road_t road;
            road.allow();
            const uint8_t from[4] = {10, 0, 0, 1}, to[4] = {10, 0, 0, 2};
            // Before the VPN runs: all dropped.
            for (int i = 0; i < 1000; ++i)
                road.viewer.endpoint->on_peer_packet(
                    new vpn_data_pkt_t(test::echo_request(from, to, 2, uint16_t(i)), i));
            EXPECT_EQ(road.viewer.endpoint->dropped(), 1000u);
            road.command(road_t::automatic(base0, mask30));
            ASSERT_EQ(road.viewer.endpoint->state(), state_t::running);
            // Nothing is written while this loop runs: the device's queue
            // holds at most its bound, the rest is dropped.
            const base::shared_buffer_t packet = test::echo_request(from, to, 2, 0);
            for (uint32_t i = 0; i < 100000; ++i)
                road.viewer.endpoint->on_peer_packet(new vpn_data_pkt_t(packet, i));
            EXPECT_EQ(road.viewer.endpoint->device()->queued(), tun_device_t::max_queued);
            EXPECT_EQ(road.viewer.endpoint->dropped(), 1000u + 100000u - tun_device_t::max_queued);
            // Larger than an IP packet can be: dropped.
            road.viewer.endpoint->on_peer_packet(
                new vpn_data_pkt_t(base::shared_buffer_t(70000), 1));
            EXPECT_EQ(road.viewer.endpoint->dropped(), 1000u + 100001u - tun_device_t::max_queued);
        }
    });
}

// The controlled side's routes, not only its interfaces, keep the VPN
// subnet away; every refusal is reported on both sides.
TEST(vpn_endpoint, a_subnet_that_meets_a_route_or_public_space_is_refused) {
    QX_IN_OWN_NAMESPACE([] {
        const ip_address_t mask16 = ip_address_t::v4(255, 255, 0, 0);
        const auto routed = test::interface_of(ip_address_t::v4(10, 20, 0, 0), mask16);
        // An automatic start moves past a routed network as past an
        // interface's; what cannot move is refused.
        constexpr uint8_t runs = 0;
        struct row_t {
            const char* what;
            ipc::ipc_vpn_request_pkt_t request;
            uint8_t error;
            ip_address_t controlled;
        } rows[] = {
            {"auto: on the routed /16", road_t::automatic(ip_address_t::v4(10, 20, 0, 0), mask16),
             runs, ip_address_t::v4(10, 21, 0, 1)},
            {"auto: inside the routed /16",
             road_t::automatic(ip_address_t::v4(10, 20, 5, 0), mask30), runs,
             ip_address_t::v4(10, 21, 0, 1)},
            {"auto: in public space", road_t::automatic(ip_address_t::v4(8, 8, 0, 0), mask16),
             vpn_endpoint_t::error_no_address, ip_address_t()},
            {"fixed: inside the routed /16",
             road_t::fixed(ip_address_t::v4(10, 20, 7, 1), ip_address_t::v4(10, 20, 7, 2), mask30),
             vpn_endpoint_t::error_conflict, ip_address_t()},
            {"fixed: on the routed /16",
             road_t::fixed(ip_address_t::v4(10, 20, 0, 1), ip_address_t::v4(10, 20, 0, 2), mask16),
             vpn_endpoint_t::error_conflict, ip_address_t()},
            {"fixed: in public space",
             road_t::fixed(ip_address_t::v4(8, 8, 0, 1), ip_address_t::v4(8, 8, 0, 2), mask30),
             vpn_endpoint_t::error_conflict, ip_address_t()},
        };
        for (const row_t& row : rows) {
            SCOPED_TRACE(row.what);
            road_t road;
            road.controlled.route_table = {routed};
            road.allow();
            road.command(row.request);
            if (row.error == runs) {
                ASSERT_EQ(road.viewer.endpoint->state(), state_t::running);
                EXPECT_EQ(road.controlled.endpoint->controlled_address(), row.controlled);
                continue;
            }
            EXPECT_EQ(road.controlled.endpoint->device(), nullptr);
            EXPECT_EQ(road.viewer.endpoint->device(), nullptr);
            EXPECT_EQ(road.controlled.endpoint->state(), state_t::idle);
            EXPECT_EQ(road.viewer.endpoint->state(), state_t::idle);
            EXPECT_TRUE(road.controlled.reported_error(row.error));
            EXPECT_TRUE(road.viewer.reported_error(row.error));
        }
    });
}

// Whatever the local process asks, it hears back: a start that waits for
// the permission, a start while one runs.
TEST(vpn_endpoint, every_start_of_the_local_process_gets_a_report) {
    QX_IN_OWN_NAMESPACE([] {
        const auto fixed =
            road_t::fixed(ip_address_t::v4(10, 9, 0, 1), ip_address_t::v4(10, 9, 0, 2), mask30);
        {
            SCOPED_TRACE("fixed: before the permission, then allowed");
            road_t road;
            road.controlled.endpoint->on_permission(0xb);
            road.command(fixed);
            ASSERT_FALSE(road.viewer.reports().empty());
            EXPECT_EQ(road.viewer.reports().back(), (std::pair<int, int>(1, 0)));
            road.viewer.endpoint->on_permission(0xb);
            road.pump();
            ASSERT_EQ(road.viewer.endpoint->state(), state_t::running);
            EXPECT_EQ(road.viewer.endpoint->viewer_address(), ip_address_t::v4(10, 9, 0, 2));
            EXPECT_EQ(road.viewer.reports().back(), (std::pair<int, int>(2, 0)));
        }
        {
            SCOPED_TRACE("fixed: while the permission says no");
            road_t road;
            road.viewer.endpoint->on_permission(0);
            road.command(fixed);
            ASSERT_FALSE(road.viewer.reports().empty());
            EXPECT_EQ(road.viewer.reports().back(), (std::pair<int, int>(1, 0)));
            EXPECT_TRUE(road.viewer.controls(vpn_ctrl_pkt_t::kind_start).empty());
        }
        {
            SCOPED_TRACE("a second start while one runs");
            road_t road;
            road.allow();
            road.command(fixed);
            ASSERT_EQ(road.viewer.endpoint->state(), state_t::running);
            const size_t before = road.viewer.reports().size();
            road.command(road_t::automatic(base0, mask30));
            ASSERT_EQ(road.viewer.reports().size(), before + 1);
            EXPECT_EQ(road.viewer.reports().back(), (std::pair<int, int>(2, 0)));
            EXPECT_EQ(road.viewer.endpoint->viewer_address(), ip_address_t::v4(10, 9, 0, 2));
        }
    });
}

}  // namespace
}  // namespace vpn
