#include "backend/peer_record.h"

#include <string>

#include <gtest/gtest.h>

#include "ipc/session_packets.h"

namespace session {
namespace {

vexnet::ip_address_t address(uint8_t last) {
    return vexnet::ip_address_t::from_ipv4(vexnet::ipv4_t::from_octets(10, 0, 0, last));
}

ipc::ipc_vpn_state_pkt_t report(uint8_t kind, uint8_t state = 0) {
    ipc::ipc_vpn_state_pkt_t packet(kind);
    packet.state = state;
    packet.address_a = address(1);
    packet.address_b = address(2);
    return packet;
}

TEST(peer_record_t, keeps_the_description_until_the_channels_change) {
    peer_record_t record(61);
    EXPECT_EQ(record.channels(), 61u);
    EXPECT_EQ(record.own_caps().caps, 0u);
    EXPECT_FALSE(record.scam_suspected());
    prot::ipc_user_identity_t who;
    who.number = 42;
    who.name = "peer";
    prot::client_caps_t caps;
    caps.caps = 0x5;
    vexnet::conn_attr_t attributes;
    attributes.set(vexnet::conn_attr_t::scam);
    vexnet::conn_opts_t options;
    options.set(uint64_t(7));
    record.describe(who, caps, attributes, options, 200);
    EXPECT_EQ(record.identity().number, 42u);
    EXPECT_EQ(record.peer_caps().caps, 0x5u);
    EXPECT_TRUE(record.scam_suspected());
    EXPECT_EQ(record.options().get(), 7u);
    EXPECT_EQ(record.channels(), 200u);
    record.set_channels(8);
    EXPECT_EQ(record.channels(), 8u);
}

TEST(peer_record_t, vpn_reports_set_and_clear_the_addresses) {
    using pkt_t = ipc::ipc_vpn_state_pkt_t;
    struct case_t {
        const char* name;
        ipc::ipc_vpn_state_pkt_t then;  // after an addresses report
        bool reported;
        bool addresses;
    };
    const case_t cases[] = {
        {"stopped", report(pkt_t::kind_state, 0), false, false},
        {"reset", report(pkt_t::kind_state, 1), true, false},
        {"connected", report(pkt_t::kind_state, 2), true, true},
        {"addresses dropped", report(pkt_t::kind_state, 3), true, false},
        {"counters", report(pkt_t::kind_counters), true, true},
        {"unknown kind", report(9), true, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        peer_record_t record(61);
        record.vpn_state(report(pkt_t::kind_addresses), nullptr);
        ASSERT_TRUE(record.reported());
        EXPECT_EQ(record.first_address().to_string(), "10.0.0.1");
        record.vpn_state(c.then, nullptr);
        EXPECT_EQ(record.reported(), c.reported);
        EXPECT_EQ(record.first_address().is_set(), c.addresses);
        EXPECT_EQ(record.second_address().is_set(), c.addresses);
    }
}

}  // namespace
}  // namespace session
