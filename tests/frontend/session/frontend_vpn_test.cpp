// tests/frontend/session/frontend_vpn_test.cpp: the peer's VPN and its reports (frontend_vpn_t)
// through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_vpn_test = frontend_session_test;

// The VPN starts with the addresses kept for the peer, automatic or by
// hand, and stops; what the service reports of it reaches the window, and
// the controller keeps the traffic and both ends' addresses while it stands.
TEST_F(frontend_vpn_test, the_vpn_starts_stops_and_its_reports_reach_the_window) {
    running();
    session_preferences_t& p = controller->preferences();
    p.set_vpn_address(vpn_start_ip, vexnet::ip_address_t::v4(10, 9, 0, 1));
    p.set_vpn_address(vpn_server_ip, vexnet::ip_address_t::v4(10, 9, 0, 2));
    p.set_vpn_address(vpn_client_ip, vexnet::ip_address_t::v4(10, 9, 0, 3));
    p.set_vpn_address(vpn_netmask, vexnet::ip_address_t::v4(255, 255, 0, 0));
    p.set_vpn_auto_config(true);
    controller->vpn().start_vpn();
    ASSERT_TRUE(journal.wait_for("service vpn 0 "));
    p.set_vpn_auto_config(false);
    controller->vpn().start_vpn();
    controller->vpn().stop_vpn();
    ASSERT_TRUE(journal.wait_for("service vpn 3"));
    std::vector<std::string> sent;
    for (const std::string& l : journal.lines())
        if (l.rfind("service vpn", 0) == 0 || l.rfind("usage 259 vpn", 0) == 0)
            sent.push_back(l);
    const std::vector<std::string> expected = {
        "usage 259 vpn conf=autoconf",
        "service vpn 0 10.9.0.1 0.0.0.0 0.0.0.0 255.255.0.0",
        "usage 259 vpn conf=manconf",
        "service vpn 1 0.0.0.0 10.9.0.2 10.9.0.3 255.255.0.0",
        "service vpn 3 0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0",
    };
    EXPECT_EQ(sent, expected);

    // The peer's address comes first in the report, this side's second.
    ipc::ipc_vpn_state_pkt_t addresses(ipc::ipc_vpn_state_pkt_t::kind_addresses);
    addresses.address_a = vexnet::ip_address_t::v4(10, 9, 0, 2);
    addresses.address_b = vexnet::ip_address_t::v4(10, 9, 0, 3);
    service->send(addresses);
    ASSERT_TRUE(journal.wait_for("window vpn addresses 10.9.0.3 10.9.0.2"));
    ipc::ipc_vpn_state_pkt_t traffic(ipc::ipc_vpn_state_pkt_t::kind_counters);
    traffic.count_a = 5000000000ull;
    traffic.count_b = 7;
    service->send(traffic);
    service->send(traffic);
    ipc::ipc_vpn_state_pkt_t state(ipc::ipc_vpn_state_pkt_t::kind_state);
    state.state = 2;
    state.detail = 1;
    state.flag = true;
    service->send(state);
    ASSERT_TRUE(journal.wait_for("window vpn state 2 1 1"));
    EXPECT_EQ(journal.count("window vpn traffic 5000000000 7"), 2u);
    vpn_status_t v = controller->vpn().status();
    EXPECT_EQ(v.sent, 10000000000ull);
    EXPECT_EQ(v.received, 14u);
    EXPECT_EQ(v.local, vexnet::ip_address_t::v4(10, 9, 0, 3));
    EXPECT_EQ(v.remote, vexnet::ip_address_t::v4(10, 9, 0, 2));
    EXPECT_TRUE(controller->reports().snapshot().vpn_ready);

    // Dropped addresses leave the traffic; a stop clears everything.
    state.state = 3;
    state.flag = false;
    service->send(state);
    ASSERT_TRUE(journal.wait_for("window vpn state 3 1 0"));
    v = controller->vpn().status();
    EXPECT_FALSE(v.local.is_set());
    EXPECT_FALSE(v.remote.is_set());
    EXPECT_EQ(v.sent, 10000000000ull);
    EXPECT_FALSE(controller->reports().snapshot().vpn_ready);
    state.state = 0;
    service->send(state);
    ASSERT_TRUE(journal.wait_for("window vpn state 0 1 0"));
    v = controller->vpn().status();
    EXPECT_EQ(v.sent, 0u);
    EXPECT_EQ(v.received, 0u);
}

// The VPN's start writes its status line; its stop writes one only after
// a start, once.
TEST_F(frontend_vpn_test, the_vpn_lines_of_the_transcript) {
    running();
    ipc::ipc_vpn_state_pkt_t stop(ipc::ipc_vpn_state_pkt_t::kind_state);
    stop.state = 0;
    service->send(stop);
    ASSERT_TRUE(journal.wait_for("window vpn state 0"));
    ipc::ipc_vpn_state_pkt_t addresses(ipc::ipc_vpn_state_pkt_t::kind_addresses);
    addresses.address_a = vexnet::ip_address_t::v4(10, 9, 0, 2);
    addresses.address_b = vexnet::ip_address_t::v4(10, 9, 0, 3);
    service->send(addresses);
    ASSERT_TRUE(journal.wait_for("chat 14 7 qxb"));
    for (size_t n = 2; n <= 3; ++n) {
        service->send(stop);
        ASSERT_TRUE(journal.wait_for("window vpn state 0", n));
    }
    EXPECT_EQ(journal.count("chat 15 7 qxb"), 1u);
    EXPECT_EQ(journal.count("chat 15"), 1u);
}

}  // namespace
}  // namespace session
