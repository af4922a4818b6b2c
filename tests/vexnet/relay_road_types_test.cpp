// The relay road's plain parts: relay locations from a look-up's relay
// group, and the two families of port notices that share class names.
#include <gtest/gtest.h>

#include "vexnet/conn_mgr_types.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_port_msgs.h"
#include "vexnet/relay_tunnel.h"
#include "vexnet/relay_wire.h"

namespace vexnet {
namespace {

TEST(relay_location, takes_one_candidate_per_ip_host_and_port) {
    relay_group_t group;
    group.name = "relay-7";
    relay_host_t ip;
    ip.flags = 3;
    ip.address = address_t::from_host(base::string_t("10.0.0.1"), 443);
    ASSERT_TRUE(ip.address.add_port(80));
    relay_host_t name;
    name.address = address_t::from_host(base::string_t("relay.example"), 443);
    group.hosts = {ip, name};
    relay_location_t location;
    location.candidates.push_back({9, ip_address_t::v4(1, 1, 1, 1), 1});
    fill_relay_location(location, group);
    EXPECT_EQ(location.name, "relay-7");
    ASSERT_EQ(location.candidates.size(), 2u) << "no candidate for a host name";
    for (const ip_endpoint_t& c : location.candidates) {
        EXPECT_EQ(c.kind, 3u);
        EXPECT_TRUE(c.address.equals(ip_address_t::v4(10, 0, 0, 1)));
    }
    EXPECT_EQ(location.candidates[0].port, 443);
    EXPECT_EQ(location.candidates[1].port, 80);
}

TEST(port_notices, relay_and_peer_families_are_told_apart_by_type) {
    fiber::msg_ref_t relay_accept(
        new relay_side::vconn_accept_msg_t(nullptr, uint64_t(7) << 32 | 9));
    fiber::msg_ref_t peer_accept(new peer_side::vconn_accept_msg_t(nullptr, 9));
    fiber::msg_ref_t relay_close(new relay_side::vconn_close_msg_t(nullptr, result_closed));
    fiber::msg_ref_t peer_close(new peer_side::vconn_close_msg_t(nullptr, 12));
    EXPECT_TRUE(relay_accept->is<relay_side::vconn_accept_msg_t>());
    EXPECT_FALSE(relay_accept->is<peer_side::vconn_accept_msg_t>());
    EXPECT_FALSE(peer_accept->is<relay_side::vconn_accept_msg_t>());
    EXPECT_FALSE(relay_close->is<peer_side::vconn_close_msg_t>());
    EXPECT_FALSE(peer_close->is<relay_side::vconn_close_msg_t>());
    EXPECT_EQ(fiber::msg_name(relay_accept.get()), fiber::msg_name(peer_accept.get()));
    auto* a = static_cast<relay_side::vconn_accept_msg_t*>(relay_accept.get());
    EXPECT_EQ(a->client_id(), 7u);
    EXPECT_EQ(a->token(), 9u);
    EXPECT_EQ(*static_cast<uint16_t*>(peer_close->field(1)), 12);
}

}  // namespace
}  // namespace vexnet
