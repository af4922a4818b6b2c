#include "vexnet/relay_packets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/conn_attr.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_handshake.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_wire.h"

namespace vexnet {
namespace {

using test::bytes_t;
using test::hex;
using ::test::trace_capture_t;
using test::wire_of;

// Decodes one packet with the standard registration; none when refused.
template <typename P = prot::packet_t>
base::ref_ptr_t<P> decode(const bytes_t& wire) {
    relay_packet_table_t table;
    register_relay_packets(table);
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    prot::packet_ref_t p = table.dispatcher().dispatch(reader);
    return base::ref_ptr_t<P>(static_cast<P*>(p.get()));
}

candidate_t candidate(uint8_t kind, const char* ip, uint16_t port) {
    candidate_t c;
    c.kind = kind;
    EXPECT_TRUE(ip_address_t::try_parse(ip, c.address));
    c.port = port;
    return c;
}

template <typename P, typename F>
prot::packet_ref_t built(F fill) {
    base::ref_ptr_t<P> p(new P());
    fill(*p);
    return prot::packet_ref_t(p.get());
}

TEST(relay_packets, golden_bytes_of_what_the_client_sends) {
    struct case_t {
        const char* name;
        prot::packet_ref_t packet;
        bytes_t wire;
    };
    const case_t cases[] = {
        {"version offer", new relay_pkt_00_t(2, 3), hex("00 0002 0003 0000")},
        {"offer with exclusions", built<relay_pkt_00_t>([](auto& p) {
             p.min_version = 1;
             p.max_version = 5;
             p.excluded_versions = {3};
         }),
         hex("00 0001 0005 0001 0003")},
        {"hello with the platform group only", built<relay_pkt_01_t>([](auto& p) {
             p.version = 3;
             p.major = 6;
             p.minor = 4;
             p.patch = 2;
             p.hello_flags = 0x0040;
             p.platform = 2;
             p.os_description = "L";
         }),
         hex("01 00 0003 0006 0004 0002 0000 0040 0002 00000001 'L'")},
        {"hello with every group", built<relay_pkt_01_t>([](auto& p) {
             p.hello_flags = 0x0360;
             p.hello_text = "h";
             p.peer_text = "p";
             p.six_texts[5] = "6";
         }),
         hex("01 00 0000 0000 0000 0000 0000 0360 00000001 'h' 0000 00000000 00000001 'p'"
             " 00000000 00000000 00000000 00000000 00000000 00000001 '6'")},
        {"look-up by alias", built<relay_pkt_06_t>([](auto& p) {
             p = relay_pkt_06_t(base::string_t("a@b"));
             p.request_id = 7;
             p.lookup_flags = 1;
         }),
         hex("06 01 00000007 02 00000003 'a@b' 00000001")},
        {"look-up by client ID", new relay_pkt_06_t(0x01020304),
         hex("06 01 00000000 01 01020304 00000000")},
        {"tunnel request, IPv4 candidates only",
         new relay_pkt_08_t(0x21, 99, 0x0102, {candidate(3, "10.0.0.1", 80)}),
         hex("08 00 00000000 21 00000063 0102 00000001 03 0a000001 0050 00000000")},
        {"tunnel answer with extra value and options", built<relay_pkt_09_t>([](auto& p) {
             p.request_id = 5;
             p.result = vexnet_success;
             p.stream_id = 9;
             p.attributes.set(0x18);
             p.extra_value = 0x1111;
             p.options.set(0x2222);
             p.candidates = {candidate(1, "::1", 443)};
         }),
         hex("09 00 00000005 01 0009 00000000 00000018 0000000000001111 0000000000002222"
             " 00000001 01 00000000000000000000000000000001 01bb")},
        {"tunnel answer with options only", built<relay_pkt_09_t>([](auto& p) {
             p.result = vexnet_success;
             p.attributes.set(0x10);
             p.options.set(1);
         }),
         hex("09 00 00000000 01 0000 00000000 00000010 0000000000000001 00000000")},
        {"refused tunnel answer", new relay_pkt_09_t(5, vexnet_invalid_cid),
         hex("09 00 00000005 03")},
        {"category 0 result travels as 0", new relay_pkt_0b_t(1, result_timeout),
         hex("0b 00 00000001 00")},
        {"report v3", built<relay_pkt_0f_t>([](auto& p) {
             p = relay_pkt_0f_t(0x0006, 0x12345);
             p.stream_id = 4;
             p.protocol_version = 3;
         }),
         hex("0f 00 0004 0006 2345")},
        {"report v2 keeps only bit 0x0001", built<relay_pkt_0f_t>([](auto& p) {
             p = relay_pkt_0f_t(0x0006, 0x12345);
             p.protocol_version = 2;
         }),
         hex("0f 00 0000 0000")},
        {"report v2 attached", built<relay_pkt_0f_t>([](auto& p) {
             p = relay_pkt_0f_t(0x0001);
             p.protocol_version = 2;
         }),
         hex("0f 00 0000 0001")},
        {"stream closed", new relay_pkt_0d_t(0x1234), hex("0d 00 1234")},
        {"keep-alive", new relay_pkt_29_t(7), hex("29 00 0007 0000")},
        {"prefix with a block", built<relay_pkt_ff_t>([](auto& p) {
             p.inner_type = 0x0b;
             p.prefix_flags = 1;
             p.block = base::shared_buffer_t::from_bytes("xyz", 3);
         }),
         hex("ff 0b 0000000000000001 00000003 'xyz'")},  // 1 + 1 + 8 + 4 + n
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wire_of(*c.packet), c.wire);
    }
}

TEST(relay_packets, round_trips_of_what_travels_both_ways) {
    const candidate_list_t mixed = {candidate(1, "10.0.0.1", 1), candidate(2, "fe80::2", 2),
                                    candidate(3, "192.168.1.3", 3)};
    relay_pkt_08_t request(0x01, 42, 77, candidate_list_t(mixed));
    request.request_id = 9;
    auto back = decode<relay_pkt_08_t>(wire_of(request));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->candidates.size(), 3u);  // the IPv4 entries first
    EXPECT_EQ(back->candidates[0].to_string(), "10.0.0.1:1");
    EXPECT_EQ(back->candidates[1].to_string(), "192.168.1.3:3");
    EXPECT_EQ(back->candidates[2].to_string(), "[fe80:0:0:0:0:0:0:2]:2");
    EXPECT_EQ(back->candidates[2].kind, 2u);
    EXPECT_EQ(wire_of(*back), wire_of(request));  // each family's list in list order
    EXPECT_EQ(back->target_client_id, 42u);
    EXPECT_EQ(back->attributes.get(), 0x01);

    relay_pkt_11_t probe(0xabcdef, 0x01);
    probe.block = base::shared_buffer_t::from_bytes("blk", 3);
    auto got = decode<relay_pkt_11_t>(wire_of(probe));
    ASSERT_TRUE(got);
    prot::packet_ref_t echo(got->make_echo());
    ASSERT_TRUE(echo);
    EXPECT_EQ(wire_of(*echo), hex("11 00 00abcdef 0002 00000003 'blk'"));
    EXPECT_FALSE(prot::packet_ref_t(relay_pkt_11_t(1, 0x05).make_echo()));
    EXPECT_FALSE(prot::packet_ref_t(relay_pkt_11_t(1, 0x02).make_echo()));

    auto hello = decode<relay_pkt_01_t>(
        hex("01 00 0003 0006 0004 0002 0000 0240 0002 00000001 'L'"
            " 00000001 'a' 00000000 00000000 00000000 00000000 00000001 'f'"));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->os_description, "L");
    EXPECT_EQ(hello->six_texts[0], "a");
    EXPECT_EQ(hello->six_texts[5], "f");
}

TEST(relay_packets, optional_tails_and_failed_answers) {
    // 0x08 that ends after its IPv4 list.
    auto r =
        decode<relay_pkt_08_t>(hex("08 07 00000001 00 00000000 0005 00000001 01 7f000001 0016"));
    ASSERT_TRUE(r);  // any revision byte is taken
    EXPECT_EQ(r->candidates.size(), 1u);
    // 0x09 that ends after its IPv4 list: attributes 0, no options.
    auto a = decode<relay_pkt_09_t>(hex("09 00 00000001 01 0005 00000000"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->attributes.get(), 0);
    EXPECT_EQ(a->options.get(), 0u);
    EXPECT_EQ(a->stream_id, 5);
    // A refused 0x09 ends after its result.
    auto refused = decode<relay_pkt_09_t>(hex("09 00 00000001 22"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result, result_t::make_vexnet(0x22));
    EXPECT_EQ(refused->stream_id, 0);
    // Category 0 written as a result byte reads back as vexnet_unknown.
    auto unknown = decode<relay_pkt_09_t>(wire_of(relay_pkt_09_t(1, result_timeout)));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->result, vexnet_unknown);
}

TEST(relay_packets, hello_answer_groups) {
    struct case_t {
        const char* name;
        bytes_t wire;
        std::string expected;  // versions | address | network | relay name | type
    };
    auto describe = [](const relay_pkt_02_t& p) {
        std::string v;
        for (const version_entry_t& e : p.versions)
            v += std::string(e.to_string().c_str()) + ";";
        return v + "|" + p.public_address.to_string().c_str() + "|" + p.network_id.c_str() + "|" +
               p.relay_name.c_str() + "|" + std::to_string(p.relay_type());
    };
    const case_t cases[] = {
        {"no groups", hex("02 00 0000"), "|invalid|!empty_network_id!||0"},
        {"0x0042: group 0x0040 replaces the single entry",
         hex("02 00 0042 0001 0002 0003 02 0002 0006 0004 0002 0001 0007 0000 0001"),
         "Linux (6.4.2);Windows (7.0.1);|invalid|!empty_network_id!||0"},
        {"0x0002 alone is platform 1", hex("02 00 0002 0001 0002 0003"),
         "Windows (1.2.3);|invalid|!empty_network_id!||0"},
        {"0x0108: IPv6 address, port of group 0x0008",
         hex("02 00 0108 0a000001 1b9e 20010db8000000000000000000000001"),
         "|[2001:db8:0:0:0:0:0:1]:7070|!empty_network_id!||0"},
        {"empty network text", hex("02 00 0080 00000000"), "|invalid|!empty_network_id!||0"},
        {"relay name of length 0 and type 1", hex("02 00 0290 00 00000002 'n1'"), "|invalid|n1||1"},
        {"relay name", hex("02 00 0010 02 'r7'"), "|invalid|!empty_network_id!|r7|0"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = decode<relay_pkt_02_t>(c.wire);
        ASSERT_TRUE(p);
        EXPECT_EQ(describe(*p), c.expected);
    }
    auto ids = decode<relay_pkt_02_t>(
        hex("02 00 0021 00000063 00000002 'me' 00000001 00112233445566778899aabbccddeeff"));
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->client_id, 99u);
    EXPECT_EQ(ids->alias, "me");
    ASSERT_EQ(ids->woa_devices.size(), 1u);
    EXPECT_EQ(relay_pkt_02_t::woa_device_text(ids->woa_devices[0]),
              "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_FALSE(ids->find_own().is_set());

    auto v6_only = decode<relay_pkt_02_t>(hex("02 00 0100 20010db8000000000000000000000001"));
    ASSERT_TRUE(v6_only);
    EXPECT_FALSE(v6_only->public_address.is_valid());
    EXPECT_TRUE(v6_only->public_address.ip().is_ipv6());
}

TEST(relay_packets, look_up_answer_and_close_notice) {
    auto offline = decode<relay_pkt_07_t>(hex("07 01 00000004 22"));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->result, result_t::make_vexnet(34));
    EXPECT_EQ(offline->peer.client_id, 0u);

    auto no_group =
        decode<relay_pkt_07_t>(hex("07 01 00000004 01 00000020 00000005 00000000 00000000"));
    ASSERT_TRUE(no_group);
    EXPECT_FALSE(no_group->peer.address.is_valid());

    const std::string group =
        "02 'g1' 01 00000001 04 'host' 09 0001 0002 0003 0004 0005 0006 0007 0008 0009";
    auto direct = decode<relay_pkt_07_t>(
        hex("07 01 00000004 01 00000021 00000005 00000002 'pc' 00000002 abcd " + group +
            " 0a000001 1b9e 20010db8000000000000000000000001"));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->peer.address.to_string(), "[2001:db8:0:0:0:0:0:1]:7070");
    EXPECT_EQ(direct->peer.to_string(), "5 (pc) (FPR: abcd)");
    EXPECT_EQ(direct->relay_group.name, "g1");
    ASSERT_EQ(direct->relay_group.hosts.size(), 1u);
    EXPECT_EQ(direct->relay_group.hosts[0].address.to_string(),
              "host:1:2:3:4:5:6:7:8");  // the 9th dropped
    EXPECT_EQ(direct->relay_group.hosts[0].flags, 1u);
    // The peer's relay location: the group's name; a host name gives no
    // candidate, an IP literal one per port.
    EXPECT_EQ(direct->peer.relay_info.name, "g1");
    EXPECT_TRUE(direct->peer.relay_info.candidates.empty());
    auto literal = decode<relay_pkt_07_t>(
        hex("07 01 00000004 01 00000001 00000005 00000002 'pc' 00000002 abcd "
            "02 'g2' 01 00000002 08 '10.0.0.1' 02 01bb 0050 0a000001 1b9e"));
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->peer.relay_info.name, "g2");
    ASSERT_EQ(literal->peer.relay_info.candidates.size(), 2u);
    EXPECT_EQ(literal->peer.relay_info.candidates[0].kind, 2u);
    EXPECT_TRUE(
        literal->peer.relay_info.candidates[1].address.equals(ip_address_t::v4(10, 0, 0, 1)));
    EXPECT_EQ(literal->peer.relay_info.candidates[1].port, 80);

    auto closing = decode<relay_pkt_03_t>(hex("03 01 0d 00000007 00"));
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->result, result_t::make_vexnet(13));
    EXPECT_EQ(closing->close_value, 7u);
    EXPECT_TRUE(closing->relay_groups.empty());
    auto regrouped = decode<relay_pkt_03_t>(hex("03 01 01 00000000 01 " + group));
    ASSERT_TRUE(regrouped);
    ASSERT_EQ(regrouped->relay_groups.size(), 1u);
    EXPECT_EQ(regrouped->relay_groups[0].hosts[0].address.port_count_of(), 8u);
}

TEST(relay_packets, bad_input_is_dropped_and_the_next_frame_decodes) {
    struct case_t {
        const char* name;
        bytes_t wire;
    };
    const case_t cases[] = {
        {"empty 0x0d: revision missing", hex("0d")},
        {"0x0d revision 1", hex("0d 01 0001")},
        {"0x01 revision 1", hex("01 01 0003 0006 0004 0002 0000 0000")},
        {"0x02 revision 1", hex("02 01 0000")},
        {"0x03 revision 0", hex("03 00 01 00000000 00")},
        {"0x07 revision 0", hex("07 00 00000004 22")},
        {"0x11 revision 1", hex("11 01 00000000 0000 00000000")},
        {"0x0c revision 1", hex("0c 01")},
        {"0x08 candidate count beyond the bytes",
         hex("08 00 00000001 00 00000000 0005 40000000 01")},
        {"0x09 candidate count beyond the bytes",
         hex("09 00 00000001 01 0005 00000000 00000000 7fffffff")},
        {"0x02 device count beyond the bytes", hex("02 00 0020 ffffffff 00")},
        {"0x00 exclusions beyond the bytes", hex("00 0001 0002 ffff 0001")},
        {"0x07 fingerprint beyond the bytes",
         hex("07 01 00000004 01 00000000 00000005 00000000 ffffffff")},
        {"0x11 block beyond the bytes", hex("11 00 00000000 0001 7fffffff 00")},
        {"0x01 text beyond the bytes", hex("01 00 0003 0006 0004 0002 0000 0020 ffffffff")},
        {"unregistered 0x04", hex("04 00 00000000")},
    };
    relay_packet_table_t table;
    register_relay_packets(table);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        trace_capture_t trace;
        EXPECT_FALSE(table.decode_packet(nullptr, c.wire.data(), uint32_t(c.wire.size())));
        EXPECT_NE(trace.contents(), "");
        const bytes_t good = hex("0d 00 0001");
        EXPECT_TRUE(table.decode_packet(nullptr, good.data(), uint32_t(good.size())));
    }
    // Every registered type, cut short at every length: never an exception.
    const bytes_t samples[] = {
        hex("00 0001 0005 0001 0003"),
        hex("01 00 0003 0006 0004 0002 0000 0360 00000001 'h' 0002 00000001 'L' 00000001 'p'"
            " 00000000 00000000 00000000 00000000 00000000 00000000"),
        hex("02 00 03ff 00000063 00000002 'me' 0001 0002 0003 0a000001 1b9e 02 'r7' 00000001"
            " 00112233445566778899aabbccddeeff 01 0002 0006 0004 0002 00000001 'n'"
            " 20010db8000000000000000000000001"),
        hex("03 01 01 00000000 01 02 'g1' 01 00000001 04 'host' 01 0001"),
        hex("07 01 00000004 01 00000021 00000005 00000002 'pc' 00000002 abcd 02 'g1' 00 0a000001 "
            "1b9e"
            " 20010db8000000000000000000000001"),
        hex("08 00 00000001 21 00000063 0102 00000001 03 0a000001 0050 00000001 01"
            " 00000000000000000000000000000001 01bb"),
        hex("09 00 00000005 01 0009 00000000 00000018 0000000000001111 0000000000002222 00000000"),
        hex("0c 00"),
        hex("0d 00 1234"),
        hex("11 00 00abcdef 0001 00000003 'blk'"),
    };
    trace_capture_t quiet;
    for (const bytes_t& s : samples) {
        SCOPED_TRACE(int(s[0]));
        base::prot::data_reader_be_t all(s.data(), uint32_t(s.size()));
        EXPECT_TRUE(table.dispatcher().dispatch(all));
        for (size_t n = 1; n < s.size(); ++n) {
            base::prot::data_reader_be_t reader(s.data(), uint32_t(n));
            EXPECT_NO_THROW((void)table.dispatcher().dispatch(reader));
        }
    }
}

TEST(relay_packets, protocol_version_choice) {
    struct case_t {
        const char* name;
        uint16_t offer_min, offer_max;
        std::vector<uint16_t> excluded;
        uint16_t min, max;
        int chosen;  // -1: none
    };
    const case_t cases[] = {
        {"highest common", 2, 3, {}, 2, 3, 3}, {"exclusion skipped", 1, 5, {3}, 2, 3, 2},
        {"no overlap", 4, 5, {}, 2, 3, -1},    {"the only version excluded", 1, 1, {1}, 1, 1, -1},
        {"range from 0", 0, 0, {}, 0, 0, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        relay_pkt_00_t offer(c.offer_min, c.offer_max);
        offer.excluded_versions = c.excluded;
        uint16_t chosen = 999;
        EXPECT_EQ(choose_protocol_version(offer, c.min, c.max, chosen), c.chosen >= 0);
        if (c.chosen >= 0) {
            EXPECT_EQ(chosen, c.chosen);
            prot::packet_ref_t hello(make_hello(0x0002, chosen, "", ""));
            EXPECT_EQ(check_hello(offer, static_cast<relay_pkt_01_t&>(*hello), c.min, c.max),
                      result_success);
            EXPECT_EQ(static_cast<relay_pkt_01_t&>(*hello).hello_flags, 0x0042);
        }
    }
    relay_pkt_00_t offer(2, 3);
    relay_pkt_01_t hello;
    hello.version = 4;
    EXPECT_EQ(check_hello(offer, hello, 2, 3), vexnet_invalid_ver);
    prot::packet_ref_t texts(make_hello(0x0085, 3, "peer", "relay"));
    auto& t = static_cast<relay_pkt_01_t&>(*texts);
    EXPECT_EQ(t.hello_flags, 0x01e5);
    EXPECT_EQ(t.platform, 2);
}

TEST(conn_attr_t, bits_and_text) {
    struct case_t {
        uint32_t value;
        const char* text;
    };
    const case_t cases[] = {
        {0x00, "none"},
        {0x01, "direct "},
        {0x03, "direct scam "},
        {0x21, "direct 5 "},
        {0x18, "3 4 "},
        {0xfb, "direct scam 3 4 5 6 7 "},
        {0x1ff, "direct scam 2 3 4 5 6 7 "},
    };
    for (const case_t& c : cases) {
        conn_attr_t a;
        a.set(c.value);
        EXPECT_EQ(a.to_string(), c.text) << c.value;
    }
    conn_attr_t a;
    a.set(0x01);
    a.add(0x20);
    EXPECT_EQ(a.get(), 0x21);
    base::prot::data_reader_be_t empty(nullptr, 0);
    a.read(empty);
    EXPECT_TRUE(empty.failed());
    EXPECT_EQ(a.get(), 0);
}

}  // namespace
}  // namespace vexnet
