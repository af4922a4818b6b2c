// The device identity answer 0x4f: golden bytes of each kind, hostile
// bodies, and its decoding through a packet table it is registered in.
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/conn_sender.h"
#include "vexnet/identity_answer_filter.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_reports.h"

namespace vexnet {
namespace {

using test::bytes_t;
using test::hex;

std::string text_of(const base::shared_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Decodes the body after the type byte; false when the reader failed.
bool read_4f(const bytes_t& wire, relay_pkt_4f_t& out) {
    base::prot::data_reader_be_t reader(wire.data() + 1, uint32_t(wire.size() - 1));
    out.deserialise(reader);
    return !reader.failed();
}

TEST(relay_pkt_4f_t, golden_bytes_of_each_kind) {
    struct case_t {
        const char* name;
        std::string wire;
        result_t result;
        uint32_t request_id;
        uint8_t kind;
        std::string device_id;
        uint8_t device_byte;
        std::string block;
        bool valid;
        uint32_t value;
    };
    const case_t cases[] = {
        {"a new identity", "4f 00 01 00000007 00 00000003 'abc' 09 00000002 'xy' 0000002a",
         vexnet_success, 7, 0, "abc", 9, "xy", false, 42},
        {"a check, truth byte 2 reads valid", "4f 00 01 00000008 01 02 00000005", vexnet_success, 8,
         1, "", 0, "", true, 5},
        {"a check found invalid", "4f 00 01 00000008 01 00 00000000", vexnet_success, 8, 1, "", 0,
         "", false, 0},
        {"kind 2: result, id and kind only", "4f 00 06 00000009 02 ffff", result_t::make_vexnet(6),
         9, 2, "", 0, "", false, 0},
        {"a failure still carries its fields", "4f 00 05 0000000a 01 01 00000003",
         result_t::make_vexnet(5), 10, 1, "", 0, "", true, 3},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        relay_pkt_4f_t p;
        ASSERT_TRUE(read_4f(hex(c.wire), p));
        EXPECT_EQ(p.packet_t::type_code(), 0x4f);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.request_id, c.request_id);
        EXPECT_EQ(p.identity_kind, c.kind);
        EXPECT_EQ(std::string(p.device_id.c_str()), c.device_id);
        EXPECT_EQ(p.device_byte, c.device_byte);
        EXPECT_EQ(text_of(p.device_block), c.block);
        EXPECT_EQ(p.device_valid, c.valid);
        EXPECT_EQ(p.device_value, c.value);
    }
    relay_pkt_4f_t fresh;
    EXPECT_EQ(fresh.identity_kind, 255u);
    EXPECT_EQ(fresh.request_id, 0u);
}

TEST(relay_pkt_4f_t, hostile_bodies_fail_the_reader_or_the_revision) {
    const struct {
        const char* name;
        std::string wire;
    } short_bodies[] = {
        {"block length 0xFFFFFFFF", "4f 00 01 00000007 00 00000003 'abc' 09 ffffffff 'xy'"},
        {"text length 0xFFFFFFFF", "4f 00 01 00000007 00 ffffffff 'abc'"},
        {"cut before the value", "4f 00 01 00000007 01 01 0000"},
        {"cut in the request id", "4f 00 01 0000"},
        {"no kind", "4f 00 01 00000007"},
    };
    for (const auto& c : short_bodies) {
        SCOPED_TRACE(c.name);
        relay_pkt_4f_t p;
        EXPECT_FALSE(read_4f(hex(c.wire), p));
        EXPECT_EQ(p.device_block.size(), 0u) << "nothing taken from a short body";
    }
    const struct {
        const char* name;
        std::string wire;
        uint8_t received;
    } revisions[] = {{"revision 1", "4f 01 01 00000007 02", 1}, {"no revision byte", "4f", 0}};
    for (const auto& c : revisions) {
        SCOPED_TRACE(c.name);
        relay_pkt_4f_t p;
        try {
            (void)read_4f(hex(c.wire), p);
            ADD_FAILURE() << "no throw";
        } catch (const base::prot::invalid_revision_t& e) {
            EXPECT_STREQ(e.message().c_str(), "Invalid packet revision");
            EXPECT_EQ(e.expected_revision(), 0u);
            EXPECT_EQ(e.received_revision(), c.received);
        }
    }
}

// Not among the standard relay packets: whoever expects it registers it,
// and then it arrives wrapped; a hostile one is dropped.
TEST(relay_pkt_4f_t, decodes_once_registered) {
    const bytes_t good = hex("4f 00 01 00000007 01 01 00000005");
    relay_packet_table_t table;
    register_relay_packets(table);
    EXPECT_FALSE(table.dispatcher().has_decoder(relay_pkt_4f_t::type_code));
    register_relay_packet<relay_pkt_4f_t>(table);
    fiber::msg_ref_t m = table.decode_packet(nullptr, good.data(), uint32_t(good.size()));
    ASSERT_TRUE(m);
    base::ref_ptr_t<relay_pkt_4f_t> p = packet_msg_t<relay_pkt_4f_t>::from(m.get(), nullptr);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->device_valid);
    EXPECT_EQ(p->request_id, 7u);
    for (const char* hostile :
         {"4f 01 01 00000007 01 01 00000005", "4f 00 01 00000007 00 00000003 'abc' 09 ffffffff"}) {
        SCOPED_TRACE(hostile);
        const bytes_t b = hex(hostile);
        EXPECT_FALSE(table.decode_packet(nullptr, b.data(), uint32_t(b.size())));
    }
}

// The filter teaches a link 0x4f once and takes only answers that link
// read; a 0x4f of another class (another decoder first) is refused.
TEST(identity_answer_filter_t, installs_once_and_takes_its_links_answers) {
    ipc::test::run_in_fiber([](fiber::scheduler_t&) {
        const bytes_t good = hex("4f 00 01 00000007 02");
        base::prot::byte_buffer_t body(uint32_t(good.size()));
        body.append(good.data() + 1, uint32_t(good.size() - 1));
        conn_sender_t channel(nullptr, false);
        conn_sender_t other(nullptr, false);
        identity_answer_filter_t filter;
        EXPECT_FALSE(channel.decode_packet(0x4f, body)) << "unknown before the filter";
        filter.on_new_link(&channel);
        const auto wrapper = channel.wrappers[0x4f];
        identity_answer_filter_t::install(channel);
        EXPECT_EQ(channel.wrappers[0x4f], wrapper);
        fiber::msg_ref_t m = channel.decode_packet(0x4f, body);
        ASSERT_TRUE(m);
        prot::packet_ref_t taken = filter.translate(&channel, m);
        ASSERT_TRUE(taken);
        EXPECT_EQ(static_cast<relay_pkt_4f_t*>(taken.get())->request_id, 7u);
        EXPECT_FALSE(filter.translate(&other, m));

        conn_sender_t foreign(nullptr, false);
        foreign.dispatcher().register_decoder(0x4f, [](base::prot::data_reader_t& r) {
            base::ref_ptr_t<relay_response_t> p(new relay_response_t(0x4f00));
            r.read_u32(p->request_id);
            return prot::packet_ref_t(p.get());
        });
        identity_answer_filter_t::install(foreign);
        EXPECT_FALSE(foreign.decode_packet(0x4f, body));
    });
}

}  // namespace
}  // namespace vexnet
