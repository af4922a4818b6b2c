// The tunnel packets byte for byte, read back, and cut at every length;
// the set packet's maps change roles in transit.
#include "session/tunnel/tcp_tunnel_packets.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "prot/dispatch.h"

namespace tunnel {
namespace {

template <typename P>
base::ref_ptr_t<P> read_back(const std::vector<uint8_t>& body, uint32_t length, bool& failed) {
    base::ref_ptr_t<P> packet(new P());
    base::prot::data_reader_be_t reader(body.data(), length);
    packet->deserialise(reader);
    failed = reader.failed();
    return packet;
}

// Every shorter body fails the reader; the whole one does not.
template <typename P>
void expect_cuts_fail(const std::vector<uint8_t>& body) {
    for (uint32_t cut = 0; cut < body.size(); ++cut) {
        bool failed = false;
        (void)read_back<P>(body, cut, failed);
        EXPECT_TRUE(failed) << "cut at " << cut;
    }
    bool failed = true;
    (void)read_back<P>(body, uint32_t(body.size()), failed);
    EXPECT_FALSE(failed);
}

TEST(tcp_tunnel_packets, type_words) {
    EXPECT_EQ(tcp_tun_connect_pkt_t().type_word(), 0x3300);
    EXPECT_EQ(tcp_tun_data_pkt_t().type_word(), 0x3400);
    EXPECT_EQ(tcp_tun_close_pkt_t().type_word(), 0x3500);
    EXPECT_EQ(tcp_tun_set_pkt_t().type_word(), 0x3600);
}

TEST(tcp_tunnel_packets, connect_data_and_close_bodies) {
    const tcp_tun_connect_pkt_t connect("db", 5432, 0x0102030405060708ull);
    const std::vector<uint8_t> connect_body = {0,    0,    0,    0,    2,    'd',  'b',  0x15, 0x38,
                                               0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(base::prot::serialised_fields(connect), connect_body);
    bool failed = true;
    auto c = read_back<tcp_tun_connect_pkt_t>(connect_body, uint32_t(connect_body.size()), failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(std::string(c->host.c_str()), "db");
    EXPECT_EQ(c->port, 5432);
    EXPECT_EQ(c->connection_id, 0x0102030405060708ull);
    expect_cuts_fail<tcp_tun_connect_pkt_t>(connect_body);

    // An empty host goes out as a zero length and comes back empty.
    const std::vector<uint8_t> empty_host = {0, 0, 0, 0, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, 9};
    EXPECT_EQ(base::prot::serialised_fields(tcp_tun_connect_pkt_t(80, 9)), empty_host);
    EXPECT_EQ(base::prot::serialised_fields(tcp_tun_connect_pkt_t(tcp_tunnel_target_t("", 80), 9)),
              empty_host);
    c = read_back<tcp_tun_connect_pkt_t>(empty_host, uint32_t(empty_host.size()), failed);
    EXPECT_EQ(c->host.length(), 0u);

    // The sequence precedes the connection id on the wire.
    const char payload[] = "abc";
    const tcp_tun_data_pkt_t data(7, base::shared_buffer_t::from_bytes(payload, 3), 0x11223344);
    const std::vector<uint8_t> data_body = {0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0,   0,   0,
                                            0, 0,    7,    0,    0,    0, 3, 'a', 'b', 'c'};
    EXPECT_EQ(base::prot::serialised_fields(data), data_body);
    auto d = read_back<tcp_tun_data_pkt_t>(data_body, uint32_t(data_body.size()), failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(d->sequence, 0x11223344u);
    EXPECT_EQ(d->connection_id, 7u);
    ASSERT_EQ(d->data.size(), 3u);
    EXPECT_EQ(std::memcmp(d->data.data(), "abc", 3), 0);
    expect_cuts_fail<tcp_tun_data_pkt_t>(data_body);
    EXPECT_EQ(base::prot::serialised_fields(tcp_tun_data_pkt_t(7, base::shared_buffer_t(), 0)),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0}));

    const std::vector<uint8_t> close_body = {0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(base::prot::serialised_fields(tcp_tun_close_pkt_t(256)), close_body);
    expect_cuts_fail<tcp_tun_close_pkt_t>(close_body);

    // Another revision byte is taken as it is.
    const std::vector<uint8_t> revised = {9, 0, 0, 0, 0, 0, 0, 1, 0};
    auto closed = read_back<tcp_tun_close_pkt_t>(revised, uint32_t(revised.size()), failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(closed->connection_id, 256u);

    // A data length beyond the bytes fails without taking the memory.
    const std::vector<uint8_t> huge = {0, 0, 0, 0, 0,    0,    0,    0,   0,
                                       0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff};
    d = read_back<tcp_tun_data_pkt_t>(huge, uint32_t(huge.size()), failed);
    EXPECT_TRUE(failed);
}

TEST(tcp_tunnel_packets, set_packet_exchanges_the_maps) {
    tcp_tunnel_set_t sent({{8080, {"localhost", 80}}}, {});
    sent.set_connect_enabled(false);
    const tcp_tun_set_pkt_t packet(tcp_tun_set_pkt_t::kind_acknowledge, sent);
    // Revision, kind, the (empty) connect map, then the listen map.
    const std::vector<uint8_t> body = {0,    1,   0,   0,   0, 0, 0,   0,   0,   1,   0x1f,
                                       0x90, 4,   0,   0,   0, 9, 'l', 'o', 'c', 'a', 'l',
                                       'h',  'o', 's', 't', 0, 0, 0,   0,   1,   0,   80};
    EXPECT_EQ(base::prot::serialised_fields(packet), body);
    EXPECT_STREQ(packet.kind_name(), "acknowledge");

    bool failed = true;
    auto got = read_back<tcp_tun_set_pkt_t>(body, uint32_t(body.size()), failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(got->kind, tcp_tun_set_pkt_t::kind_acknowledge);
    EXPECT_TRUE(got->set.listen_map().empty());
    ASSERT_EQ(got->set.connect_map().size(), 1u);
    EXPECT_EQ(got->set.connect_map().at(8080), tcp_tunnel_target_t("localhost", 80));
    // The flags are not carried.
    EXPECT_TRUE(got->set.listen_enabled());
    EXPECT_TRUE(got->set.connect_enabled());
    expect_cuts_fail<tcp_tun_set_pkt_t>(body);

    // Sent back, the sender gets its own set in its own roles.
    const std::vector<uint8_t> answer =
        base::prot::serialised_fields(tcp_tun_set_pkt_t(0, got->set));
    got = read_back<tcp_tun_set_pkt_t>(answer, uint32_t(answer.size()), failed);
    sent.set_connect_enabled(true);
    EXPECT_TRUE(got->set.equals(sent));
    EXPECT_STREQ(got->kind_name(), "request");

    // Host kind, client ID and port count are ignored: a count of 3 still
    // reads one port, and the next bytes are the next entry.
    const std::vector<uint8_t> odd = {0,   0, 0, 0, 0, 2, 0,  1,  9, 0, 0, 0, 1, 'a',
                                      0,   0, 0, 5, 3, 0, 10, 0,  2, 4, 0, 0, 0, 1,
                                      'b', 0, 0, 0, 0, 1, 0,  20, 0, 0, 0, 0};
    got = read_back<tcp_tun_set_pkt_t>(odd, uint32_t(odd.size()), failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(got->set.target_for_port(1), tcp_tunnel_target_t("a", 10));
    EXPECT_EQ(got->set.target_for_port(2), tcp_tunnel_target_t("b", 20));
    EXPECT_STREQ(tcp_tun_set_pkt_t(7, tcp_tunnel_set_t()).kind_name(), "unknown");
}

}  // namespace
}  // namespace tunnel
