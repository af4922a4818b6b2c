#include "vexnet/relay_services.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "base/text/string.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_namespace.h"

namespace vexnet {
namespace {

using test::bytes_t;
using test::hex;
using test::wire_of;

std::string s(const base::string_t& t) { return t.c_str(); }
std::string n(uint64_t v) { return std::to_string(v); }

// What a decoded packet holds, as text; "dropped" when it did not decode.
std::string describe(const bytes_t& wire) {
    relay_packet_table_t table;
    register_relay_packets(table);
    ::test::trace_capture_t quiet;
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    prot::packet_ref_t p = table.dispatcher().dispatch(reader);
    if (!p)
        return "dropped";
    std::string out = "r" + std::to_string(p->type_code());
    if (auto* a = dynamic_cast<relay_answer_t*>(p.get()))
        out += " id" + n(a->request_id) + " res" + n(a->result.code());
    switch (p->type_code()) {
    case 0x05: return out + " '" + s(static_cast<relay_pkt_05_t&>(*p).alias) + "'";
    case 0x12:
        return out + " " + n(static_cast<relay_pkt_12_t&>(*p).group_flags) + " '" +
               s(static_cast<relay_pkt_12_t&>(*p).alias) + "'";
    case 0x1e: {
        auto& q = static_cast<relay_pkt_1e_t&>(*p);
        std::string states;
        for (uint8_t b : q.online_states)
            states += n(b) + ",";
        return out + " [" + states + "]";
    }
    case 0x22: {
        auto& q = static_cast<relay_pkt_22_t&>(*p);
        return out + " k" + n(q.kind) + " " + n(q.major) + "." + n(q.minor) + "." + n(q.patch) +
               " " + n(q.value64) + " '" + s(q.text) + "'";
    }
    case 0x24: {
        auto& q = static_cast<relay_pkt_24_t&>(*p);
        return out + " k" + n(q.kind) + " " + n(q.value) + " '" + s(q.text) + "'";
    }
    case 0x26: return out + " records" + n(static_cast<relay_pkt_26_t&>(*p).records.size());
    case 0x2d: {
        auto& q = static_cast<relay_pkt_2d_t&>(*p);
        return out + " k" + n(q.value_kind) + " " + std::to_string(int64_t(q.number)) + " '" +
               s(q.text) + "'";
    }
    case 0x33: {
        auto& q = static_cast<relay_pkt_33_t&>(*p);
        return out + " k" + n(q.kind) + " v" + n(q.value) + " t" + n(q.truth) + " b" +
               n(q.byte_value) + " n" + n(q.values.size());
    }
    case 0x20: {
        auto& q = static_cast<relay_pkt_20_t&>(*p);
        return out + " k" + n(q.answer_kind) + " " + n(q.total_size) + "/" + n(q.chunk_size) +
               " h" + n(q.transfer_handle) + " info" + n(q.info_block.size()) + " chunk" +
               n(q.chunk_data.size());
    }
    case 0x30: {
        auto& q = static_cast<relay_pkt_30_t&>(*p);
        return out + " res" + n(q.result.code()) + " head" + n(q.head_value) + " tail" +
               n(q.tail_value_1) + " mode" + n(q.answer_mode) + " token'" + s(q.mode_token_text) +
               "'/" + n(q.mode_token_block.size()) + " f1=" + n(q.flag1_value) +
               " f2=" + n(q.flag2_value) + " f4=" + n(q.flag4_byte_2) + " t3=" + n(q.tail_value_3) +
               " f8'" + s(q.flag8_text) + "'";
    }
    case 0x0a: {
        auto& q = static_cast<relay_pkt_0a_t&>(*p);
        std::string c;
        for (const candidate_t& e : q.candidates)
            c += s(e.to_string()) + ",";
        return out + " a" + n(q.offer_value_a) + " b" + n(q.offer_value_b) + " [" + c + "]";
    }
    case 0x0e: {
        auto& q = static_cast<relay_pkt_0e_t&>(*p);
        return out + " vc" + n(q.vconn_id) + " cat" + n(q.result.category()) + " res" +
               n(q.result.code());
    }
    case 0x17: {
        auto& q = static_cast<relay_pkt_17_t&>(*p);
        return out + " k" + n(q.push_kind) + " n" + n(q.woa_entries.size()) +
               (q.woa_entries.empty() ? "" : " ip" + n(q.woa_entries.back().ipv4));
    }
    case 0x2e: {
        auto& q = static_cast<relay_pkt_2e_t&>(*p);
        return out + " k" + n(q.notification_kind) + " ids" + n(q.notification_ids.size());
    }
    case 0x34: {
        auto& q = static_cast<relay_pkt_34_t&>(*p);
        return out + " n" + n(q.mac_list.size()) +
               (q.mac_list.empty() ? "" : " " + s(relay_pkt_34_t::mac_text(q.mac_list[0])));
    }
    case 0x39: {
        auto& q = static_cast<relay_pkt_39_t&>(*p);
        return out + " " + n(q.motd_first) + "/" + n(q.motd_second);
    }
    case 0x14: return out + " body" + n(static_cast<relay_pkt_14_t&>(*p).body.size());
    default: return out;
    }
}

TEST(relay_services, every_answer_and_push_decodes_as_its_row_says) {
    const std::string ids65535 = "0000ffff";
    struct case_t {
        const char* name;
        bytes_t wire;
        std::string expected;
    };
    const case_t cases[] = {
        {"alias assigned", hex("05 00 00000009 01 00000004 'me@x'"), "r5 id9 res1 'me@x'"},
        {"alias empty", hex("05 00 00000009 01 00000000"), "r5 id9 res1 ''"},
        {"alias refused ends after the result", hex("05 00 00000009 05"), "r5 id9 res5 ''"},
        {"identity update without alias", hex("12 00 0000"), "r18 0 ''"},
        {"identity update", hex("12 00 0001 00000002 'ab'"), "r18 1 'ab'"},
        {"plain answer refused", hex("16 00 00000001 06"), "r22 id1 res6"},
        {"plain answer", hex("3b 00 00000002 01"), "r59 id2 res1"},
        {"online states none", hex("1e 00 00000003 01 00000007 00000000"), "r30 id3 res1 []"},
        {"online states three", hex("1e 00 00000003 01 00000007 00000003 01 00 02"),
         "r30 id3 res1 [1,0,2,]"},
        {"online state count beyond the bytes", hex("1e 00 00000003 01 00000007 00000004 01 00 02"),
         "dropped"},
        {"update kind 1",
         hex("22 00 00000004 01 01 00000000 0006 0004 0003 0000000000000009 00000001 'u'"),
         "r34 id4 res1 k1 6.4.3 9 'u'"},
        {"update kind 2 ends after its kind", hex("22 00 00000004 01 02"),
         "r34 id4 res1 k2 0.0.0 0 ''"},
        {"value get", hex("24 00 00000005 01 01 0000002a 00000002 'hi'"),
         "r36 id5 res1 k1 42 'hi'"},
        {"value set", hex("24 00 00000005 01 02 0000002a"), "r36 id5 res1 k2 42 ''"},
        {"list empty", hex("26 00 00000006 01 0000"), "r38 id6 res1 records0"},
        {"list one record",
         hex("26 00 00000006 01 0001 0000000000000001 00000002 00000001 'c' 00000004 00000000"
             " 0000000000000006 0000000000000007"),
         "r38 id6 res1 records1"},
        {"list count beyond the bytes", hex("26 00 00000006 01 0100 00"), "dropped"},
        {"typed value text", hex("2d 01 00000007 01 00000000 00 00000002 'tx'"),
         "r45 id7 res1 k0 0 'tx'"},
        {"typed value signed", hex("2d 01 00000007 01 00000000 01 ffffffff"),
         "r45 id7 res1 k1 -1 ''"},
        {"typed value kind 5 holds nothing", hex("2d 01 00000007 01 00000000 05"),
         "r45 id7 res1 k5 0 ''"},
        {"0x2d revision 0 is refused", hex("2d 00 00000007 01 00000000 05"), "dropped"},
        {"wol kind 2 empty", hex("33 00 00000008 01 02 00000000 00000000"),
         "r51 id8 res1 k2 v0 t0 b1 n0"},
        {"wol kind 2 two", hex("33 00 00000008 01 02 00000000 00000002 00000001 00000002"),
         "r51 id8 res1 k2 v0 t0 b1 n2"},
        {"wol kind 3 ends after its value", hex("33 00 00000008 01 03 00000009"),
         "r51 id8 res1 k3 v9 t0 b1 n0"},
        {"wol kind 5 truth", hex("33 00 00000008 01 05 00000000 07"),
         "r51 id8 res1 k5 v0 t1 b1 n0"},
        {"wol kind 7 byte", hex("33 00 00000008 01 07 00000000 00"), "r51 id8 res1 k7 v0 t0 b0 n0"},
        {"transfer info", hex("20 00 00000001 01 01 00000000 00001000 00000400 00000002 abcd"),
         "r32 id1 res1 k1 4096/1024 h0 info2 chunk0"},
        {"transfer open", hex("20 00 00000001 01 02 00000000 00000005"),
         "r32 id1 res1 k2 0/0 h5 info0 chunk0"},
        {"transfer empty chunk", hex("20 00 00000001 01 03 00000000"),
         "r32 id1 res1 k3 0/0 h0 info0 chunk0"},
        {"transfer kind 4", hex("20 00 00000001 01 04"), "r32 id1 res1 k4 0/0 h0 info0 chunk0"},
        {"transfer refused", hex("20 00 00000001 06"), "r32 id1 res6 k0 0/0 h0 info0 chunk0"},
        {"transfer chunk beyond the bytes", hex("20 00 00000001 01 03 00010000 00"), "dropped"},
        {"0x2f answer not modified", hex("30 03 00000001 1d 00000005 00000006"),
         "r48 res29 head5 tail6 mode0 token''/0 f1=0 f2=0 f4=0 t3=0 f8''"},
        {"0x2f answer mode 3 skips its body",
         hex("30 03 00000001 01 0000000000000000 00000001 00000000 00000000 0000 03"
             " 00000000 00000002 00000000 00000000 0000 0000 00000009"),
         "r48 res1 head1 tail2 mode3 token''/0 f1=0 f2=0 f4=0 t3=9 f8''"},
        {"0x2f answer mode 1 text token, every flag",
         hex("30 03 00000001 01 000000000000001f 00000001 00000000 00000000 0000 01 00000001 'k'"
             " 00000000 00000002 00000000 00000000 0000000000000003 0000000000000004 0000 0000 00 "
             "05"
             " 0000 0000 00000009 00000001 'e'"),
         "r48 res1 head1 tail2 mode1 token'k'/0 f1=3 f2=4 f4=5 t3=9 f8'e'"},
        {"0x2f answer mode 1 block token",
         hex("30 03 00000001 01 0000000000000000 00000001 00000000 00000000 0000 01 00000002 abcd"
             " 00000000 00000002 00000000 00000000 0000 0000 00000009"),
         "r48 res1 head1 tail2 mode1 token''/2 f1=0 f2=0 f4=0 t3=9 f8''"},
        {"offer IPv4 only", hex("0a 00 00000001 00 00000000 0000 00000001 01 0a000001 0050"),
         "r10 a0 b0 [10.0.0.1:80,]"},
        {"offer with both values and IPv6",
         hex("0a 00 00000001 18 00000000 0000 00000000 0000000000000001 0000000000000002"
             " 00000001 02 00000000000000000000000000000001 0016"),
         "r10 a1 b2 [[0:0:0:0:0:0:0:1]:22,]"},
        {"offer with an empty IPv6 list",
         hex("0a 00 00000001 00 00000000 0000 00000001 01 0a000001 0050 00000000"),
         "r10 a0 b0 [10.0.0.1:80,]"},
        {"vconn end without result", hex("0e 00 0007"), "r14 vc7 cat0 res0"},
        {"vconn end with result", hex("0e 00 0007 03"), "r14 vc7 cat1 res3"},
        {"woa push kind 3 ends after its kind", hex("17 00 03"), "r23 k3 n0"},
        {"woa push kind 1",
         hex("17 00 01 00000000 00000001 0a000001 00112233445566778899aabbccddeeff"),
         "r23 k1 n1 ip167772161"},
        {"woa push count 65536 refused", hex("17 00 02 00000000 00010000"), "dropped"},
        {"notification kind 1",
         hex("2e 00 0001 0000000000000000 00000002 0000000000000001 0000000000000002"),
         "r46 k1 ids2"},
        {"notification kind 2 reads no ids", hex("2e 00 0002 0000000000000000"), "r46 k2 ids0"},
        {"wake request empty", hex("34 00 00000000 00000000"), "r52 n0"},
        {"wake request", hex("34 00 00000000 00000001 001122aabbcc"), "r52 n1 00:11:22:aa:bb:cc"},
        {"motd", hex("39 00 0000000000000001 00000002"), "r57 1/2"},
        {"0x14 taken whole", hex("14 01 02 03"), "r20 body3"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(c.wire), c.expected);
    }
    // The largest woa list: 65535 device ids in one frame's worth of bytes.
    bytes_t big = hex("17 00 02 00000000 " + ids65535);
    big.resize(big.size() + 65535 * 16, 0xab);
    EXPECT_EQ(describe(big), "r23 k2 n65535 ip0");
}

TEST(relay_services, the_woa_count_limit_is_logged_and_dropped_without_reading) {
    relay_packet_table_t table;
    register_relay_packets(table);
    const bytes_t wire = hex("17 00 01 00000000 00010000");
    ::test::trace_capture_t trace;
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    EXPECT_FALSE(table.dispatcher().dispatch(reader));
    EXPECT_TRUE(trace.contains("packet type 23 dropped")) << trace.contents();
    EXPECT_TRUE(trace.contains("65536")) << trace.contents();
}

}  // namespace
}  // namespace vexnet

namespace vexnet {
namespace {

// One well-formed body of every registered relay type.
struct sample_t {
    uint8_t code;
    const char* wire;
    bool revision_checked;  // false: no revision byte, or read unchecked
};

const sample_t samples[] = {
    {0x00, "00 0001 0005 0001 0003", false},
    {0x01, "01 00 0003 0006 0004 0002 0000 0040 0002 00000001 'L'", true},
    {0x02,
     "02 00 00f9 00000063 00000002 'me' 0a000001 1b9e 02 'r7' 00000000 01 0002 0006 0004 0002 "
     "00000001 'n'",
     true},
    {0x03, "03 01 01 00000000 01 02 'g1' 01 00000001 04 'host' 01 0001", true},
    {0x05, "05 00 00000009 01 00000001 'a'", true},
    {0x07,
     "07 01 00000004 01 00000001 00000005 00000002 'pc' 00000002 abcd 02 'g1' 00 0a000001 1b9e",
     true},
    {0x08, "08 00 00000001 21 00000063 0102 00000001 03 0a000001 0050 00000000", false},
    {0x09, "09 00 00000005 01 0009 00000000 00000010 0000000000000001 00000000", false},
    {0x0a, "0a 00 00000001 00 00000000 0000 00000001 01 0a000001 0050", true},
    {0x0c, "0c 00", true},
    {0x0d, "0d 00 1234", true},
    {0x0e, "0e 00 0007 03", true},
    {0x11, "11 00 00abcdef 0001 00000003 'blk'", true},
    {0x12, "12 00 0001 00000002 'ab'", true},
    {0x14, "14 01 02 03", false},
    {0x16, "16 00 00000001 01", true},
    {0x17, "17 00 01 00000000 00000001 0a000001 00112233445566778899aabbccddeeff", true},
    {0x19, "19 00 00000001 01", true},
    {0x1e, "1e 00 00000003 01 00000007 00000001 01", true},
    {0x20, "20 00 00000001 01 01 00000000 00001000 00000400 00000002 abcd", true},
    {0x22, "22 00 00000004 01 01 00000000 0006 0004 0003 0000000000000009 00000001 'u'", true},
    {0x24, "24 00 00000005 01 01 0000002a 00000002 'hi'", true},
    {0x26,
     "26 00 00000006 01 0001 0000000000000001 00000002 00000001 'c' 00000004 00000000 "
     "0000000000000006 0000000000000007",
     true},
    {0x28, "28 00 00000001 01", true},
    {0x2d, "2d 01 00000007 01 00000000 00 00000002 'tx'", true},
    {0x2e, "2e 00 0001 0000000000000000 00000001 0000000000000001", true},
    {0x30,
     "30 03 00000001 01 0000000000000000 00000001 00000000 00000000 0000 03 00000000 00000002 "
     "00000000 00000000 0000 0000 00000009",
     true},
    {0x33, "33 00 00000008 01 02 00000000 00000001 00000001", true},
    {0x34, "34 00 00000000 00000001 001122aabbcc", true},
    {0x36, "36 00 00000001 01", true},
    {0x39, "39 00 0000000000000001 00000002", true},
    {0x3a, "3a 00 00000001 0000000000000005 00000007 00000021 00000002 0102", true},
    {0x3b, "3b 00 00000001 01", true},
    {0x3d,
     "3d 01 00000001 01 00000000 00000001 00000000 00000001 00000002 0003 00000001 0000 0000 "
     "00000001 'k' 00000001 'v'",
     false},
    {0x45, "45 00 00000001 01 00000002 'ns'", true},
};

TEST(register_relay_packets, every_type_of_the_table_refuses_bad_bodies) {
    relay_packet_table_t table;
    register_relay_packets(table);
    std::vector<bool> listed(256, false);
    for (const sample_t& s : samples)
        listed[s.code] = true;
    for (uint32_t code = 0; code < 256; ++code) {
        EXPECT_EQ(table.dispatcher().has_decoder(uint8_t(code)), listed[code]) << code;
        EXPECT_EQ(table.wrappers()[code] != nullptr, listed[code]) << code;
    }
    const bytes_t next = hex("0d 00 0001");
    ::test::trace_capture_t quiet;
    for (const sample_t& s : samples) {
        SCOPED_TRACE(int(s.code));
        const bytes_t wire = hex(s.wire);
        fiber::msg_ref_t whole = table.decode_packet(nullptr, wire.data(), uint32_t(wire.size()));
        ASSERT_TRUE(whole);
        // Every shorter body: never an exception, and the next frame reads.
        for (size_t n = 1; n < wire.size(); ++n) {
            EXPECT_NO_THROW((void)table.decode_packet(nullptr, wire.data(), uint32_t(n)));
            EXPECT_TRUE(table.decode_packet(nullptr, next.data(), uint32_t(next.size())));
        }
        if (s.revision_checked) {
            bytes_t other = wire;
            other[1] = uint8_t(other[1] + 1);
            EXPECT_FALSE(table.decode_packet(nullptr, other.data(), uint32_t(other.size())));
        }
    }
}

}  // namespace
}  // namespace vexnet
