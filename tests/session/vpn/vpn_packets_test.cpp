// The VPN packets byte for byte, read back, and cut at every length: a
// cut inside the fixed fields fails the reader, a body that ends right
// after them is complete, a cut inside the IPv6 block fails again.
#include "session/vpn/vpn_packets.h"

#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "prot/dispatch.h"

namespace vpn {
namespace {

using vexnet::ip_address_t;

template <typename P>
base::ref_ptr_t<P> read_back(const std::vector<uint8_t>& body, uint32_t length, bool& failed) {
    base::ref_ptr_t<P> packet(new P());
    base::prot::data_reader_be_t reader(body.data(), length);
    packet->deserialise(reader);
    failed = reader.failed();
    return packet;
}

// `fixed` is the length of the fields before the IPv6 block.
template <typename P>
void expect_cuts(const std::vector<uint8_t>& body, uint32_t fixed) {
    for (uint32_t cut = 0; cut <= body.size(); ++cut) {
        bool failed = false;
        (void)read_back<P>(body, cut, failed);
        const bool whole = cut == fixed || cut == body.size();
        EXPECT_EQ(failed, !whole) << "cut at " << cut;
    }
}

const uint8_t v6_a[16] = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t v6_b[16] = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

TEST(vpn_packets, type_words) {
    EXPECT_EQ(vpn_ctrl_pkt_t().type_word(), 0x4000);
    EXPECT_EQ(vpn_data_pkt_t().type_word(), 0x4100);
    EXPECT_EQ(vpn_addr_pkt_t().type_word(), 0x4200);
}

TEST(vpn_packets, control_fields_follow_the_kind) {
    const ip_address_t a = ip_address_t::v4(10, 0, 0, 1), b = ip_address_t::v4(10, 0, 0, 2);
    struct row_t {
        vpn_ctrl_pkt_t packet;
        std::vector<uint8_t> body;
    };
    const row_t rows[] = {
        {vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_open, a, b),
         {0, 6, 10, 0, 0, 1, 10, 0, 0, 1, 10, 0, 0, 2, 0, 0, 0, 0}},
        {vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_offer, a), {0, 1, 10, 0, 0, 1, 0, 0, 0, 0}},
        {vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_counter, b), {0, 2, 10, 0, 0, 2, 0, 0, 0, 0}},
        // Kinds 3 and 4 carry no address, whatever the packet holds.
        {vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_accept, a), {0, 3, 0, 0, 0, 0}},
        {vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_assign, a, b), {0, 4, 0, 0, 0, 0}},
        {vpn_ctrl_pkt_t(uint8_t(6), true), {0, 5, 6, 1, 0, 0, 0, 0}},
        {vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_stop), {0, 7, 0, 0, 0, 0}},
        {vpn_ctrl_pkt_t(vpn_ctrl_pkt_t::kind_credit), {0, 8, 0, 0, 0, 0}},
        {vpn_ctrl_pkt_t(200), {0, 200, 0, 0, 0, 0}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.packet.kind);
        const std::vector<uint8_t> body = base::prot::serialised_fields(row.packet);
        EXPECT_EQ(body, row.body);
        bool failed = true;
        const auto back = read_back<vpn_ctrl_pkt_t>(body, uint32_t(body.size()), failed);
        ASSERT_FALSE(failed);
        EXPECT_EQ(back->kind, row.packet.kind);
        EXPECT_EQ(base::prot::serialised_fields(*back), body);
        expect_cuts<vpn_ctrl_pkt_t>(body, uint32_t(body.size() - 4));
    }
    bool failed = true;
    const std::vector<uint8_t> open = base::prot::serialised_fields(rows[0].packet);
    const auto back = read_back<vpn_ctrl_pkt_t>(open, uint32_t(open.size()), failed);
    EXPECT_EQ(back->address_a, a);
    EXPECT_EQ(back->address_b, b);
    const std::vector<uint8_t> error = base::prot::serialised_fields(rows[5].packet);
    const auto error_back = read_back<vpn_ctrl_pkt_t>(error, uint32_t(error.size()), failed);
    EXPECT_EQ(error_back->value, 6);
    EXPECT_TRUE(error_back->flag);
}

TEST(vpn_packets, ipv6_control_addresses_travel_only_in_the_block) {
    const vpn_ctrl_pkt_t packet(vpn_ctrl_pkt_t::kind_open, ip_address_t::v6(v6_a),
                                ip_address_t::v6(v6_b));
    std::vector<uint8_t> expected = {0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    expected.insert(expected.end(), v6_a, v6_a + 16);
    expected.insert(expected.end(), v6_b, v6_b + 16);
    const std::vector<uint8_t> body = base::prot::serialised_fields(packet);
    EXPECT_EQ(body, expected);
    bool failed = true;
    const auto back = read_back<vpn_ctrl_pkt_t>(body, uint32_t(body.size()), failed);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(back->address_a.is_ipv6());
    EXPECT_EQ(back->address_a, ip_address_t::v6(v6_a));
    EXPECT_EQ(back->address_b, ip_address_t::v6(v6_b));
    expect_cuts<vpn_ctrl_pkt_t>(body, 14);
    // Ended after the fixed fields: complete, with IPv4 addresses.
    const auto short_back = read_back<vpn_ctrl_pkt_t>(body, 14, failed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(short_back->address_a.is_ipv4());
    // One IPv6 address alone does not make the block.
    const vpn_ctrl_pkt_t mixed(vpn_ctrl_pkt_t::kind_offer, ip_address_t::v6(v6_a),
                               ip_address_t::v4(10, 0, 0, 1));
    EXPECT_EQ(base::prot::serialised_fields(mixed),
              (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(vpn_packets, address_packet_forms) {
    const ip_address_t mask = ip_address_t::v4(255, 255, 255, 252);
    const vpn_addr_pkt_t automatic(ip_address_t::v4(10, 1, 2, 3), mask);
    const std::vector<uint8_t> one = base::prot::serialised_fields(automatic);
    EXPECT_EQ(one, (std::vector<uint8_t>{0, 1, 10, 1, 2, 3, 255, 255, 255, 252, 0, 0, 0, 0}));
    expect_cuts<vpn_addr_pkt_t>(one, 10);

    const vpn_addr_pkt_t fixed(ip_address_t::v4(10, 9, 0, 1), ip_address_t::v4(10, 9, 0, 2), mask);
    const std::vector<uint8_t> two = base::prot::serialised_fields(fixed);
    EXPECT_EQ(two, (std::vector<uint8_t>{0, 0, 10, 9, 0, 1, 10, 9, 0, 2, 255, 255, 255, 252, 0, 0,
                                         0, 0}));
    expect_cuts<vpn_addr_pkt_t>(two, 14);
    bool failed = true;
    const auto back = read_back<vpn_addr_pkt_t>(two, uint32_t(two.size()), failed);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(back->one_address);
    EXPECT_EQ(back->address3, ip_address_t::v4(10, 9, 0, 1));
    EXPECT_EQ(back->address4, ip_address_t::v4(10, 9, 0, 2));
    EXPECT_EQ(back->netmask, mask);
    EXPECT_TRUE(back->address1.is_unspecified());

    // Three IPv6 addresses and an IPv4 zero: no block content.
    vpn_addr_pkt_t mixed(ip_address_t::v6(v6_a), ip_address_t::v6(v6_b), ip_address_t::v6(v6_b));
    mixed.address1 = ip_address_t();
    EXPECT_EQ(base::prot::serialised_fields(mixed),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // All four IPv6: the block carries them in order.
    const vpn_addr_pkt_t v6(ip_address_t::v6(v6_a), ip_address_t::v6(v6_b), ip_address_t::v6(v6_b));
    const std::vector<uint8_t> v6_body = base::prot::serialised_fields(v6);
    ASSERT_EQ(v6_body.size(), 18u + 64u);
    const auto v6_back = read_back<vpn_addr_pkt_t>(v6_body, uint32_t(v6_body.size()), failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(v6_back->address3, ip_address_t::v6(v6_a));
    EXPECT_EQ(v6_back->address4, ip_address_t::v6(v6_b));
    EXPECT_TRUE(v6_back->address1.is_ipv6());
    expect_cuts<vpn_addr_pkt_t>(v6_body, 14);
}

TEST(vpn_packets, data_packet_carries_its_bytes_counted) {
    const uint8_t ip[] = {0x45, 0, 0, 20};
    const vpn_data_pkt_t packet(base::shared_buffer_t::from_bytes(ip, 4), 0x01020304);
    const std::vector<uint8_t> body = base::prot::serialised_fields(packet);
    EXPECT_EQ(body, (std::vector<uint8_t>{0, 1, 2, 3, 4, 0, 0, 0, 4, 0x45, 0, 0, 20}));
    bool failed = true;
    const auto back = read_back<vpn_data_pkt_t>(body, uint32_t(body.size()), failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(back->sequence, 0x01020304u);
    EXPECT_TRUE(back->data.equals(packet.data));
    for (uint32_t cut = 0; cut < body.size(); ++cut) {
        (void)read_back<vpn_data_pkt_t>(body, cut, failed);
        EXPECT_TRUE(failed) << "cut at " << cut;
    }
    const vpn_data_pkt_t empty(base::shared_buffer_t::empty_buffer(), 7);
    EXPECT_EQ(base::prot::serialised_fields(empty),
              (std::vector<uint8_t>{0, 0, 0, 0, 7, 0, 0, 0, 0}));
    // A length beyond the bytes fails without allocating it.
    const std::vector<uint8_t> lying = {0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 1};
    (void)read_back<vpn_data_pkt_t>(lying, uint32_t(lying.size()), failed);
    EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace vpn
