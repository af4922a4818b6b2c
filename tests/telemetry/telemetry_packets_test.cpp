// The telemetry request (relay 0x40) in golden bytes, read back as the
// relay reads it, and the answer (0x41) as the relay writes it.
#include "telemetry/telemetry_packets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/sysinfo.h"
#include "tests/abook/abook_wire.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace telemetry {
namespace {

using abook::test::bytes_t;
using abook::test::cat;
using abook::test::str;
using abook::test::u16;
using abook::test::u32;
using abook::test::u64;
using abook::test::u8;

// The body after the type byte; `failed` tells whether the reader ran short.
template <typename P>
P parse(const bytes_t& with_type, bool& failed) {
    P p;
    base::prot::data_reader_be_t reader(with_type.data() + 1, uint32_t(with_type.size() - 1));
    p.deserialise(reader);
    failed = reader.failed();
    return p;
}

TEST(telemetry_request_pkt_t, requests_have_their_golden_bytes) {
    telemetry_hello_t hello;
    hello.major = 3;
    hello.minor = 2;
    hello.patch = 1;
    hello.consent = 5;
    hello.platform = 2;
    hello.os_description = "k";
    hello.caller_data = base::shared_buffer_t::from_bytes("\x01\x02", 2);
    telemetry_request_pkt_t h(hello);
    h.request_id = 9;

    base::shared_buffer_t events = base::shared_buffer_t::from_bytes("abc", 3);
    telemetry_request_pkt_t batch(events);
    batch.request_id = 10;
    telemetry_request_pkt_t none(std::vector<telemetry_consent_t>{});
    none.request_id = 11;
    telemetry_request_pkt_t two(
        std::vector<telemetry_consent_t>{{7, 4660, 0x1122, 1}, {7, 5, 6, 0}});
    two.request_id = 12;

    const struct {
        const char* what;
        const telemetry_request_pkt_t& packet;
        bytes_t bytes;
    } cases[] = {
        {"hello without an edition", h,
         cat({u8(0x40),
              u8(0),
              u32(9),
              u8(1),
              u16(3),
              u16(2),
              u16(1),
              u32(0),
              u32(5),
              u8(0),
              u32(0),
              u8(2),
              str("k"),
              u32(0),
              u32(0),
              u32(2),
              {1, 2}})},
        {"batch", batch, cat({u8(0x40), u8(0), u32(10), u8(2), u8(0), str("abc")})},
        {"no consents", none, cat({u8(0x40), u8(0), u32(11), u8(5), u16(0)})},
        {"two consents", two,
         cat({u8(0x40), u8(0), u32(12), u8(5), u16(2), u32(7), u16(4660), u64(0x1122), u32(1),
              u32(7), u16(5), u64(6), u32(0)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes_t bytes = ::test::wire_of(c.packet);
        EXPECT_EQ(bytes, c.bytes);
        // Read back whole, as the relay reads it.
        bool failed = true;
        const telemetry_request_pkt_t back = parse<telemetry_request_pkt_t>(bytes, failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(::test::wire_of(back), bytes);
        // Every cut leaves the reader failed.
        for (size_t n = 2; n < bytes.size(); ++n) {
            parse<telemetry_request_pkt_t>(bytes_t(bytes.begin(), bytes.begin() + n), failed);
            EXPECT_TRUE(failed) << "cut at " << n;
        }
    }
}

TEST(telemetry_request_pkt_t, a_hello_carries_this_system_and_the_edition) {
    test::layered_store_t store;
    telemetry_hello_t bare = telemetry_hello_t::make(&store, 3, "", base::shared_buffer_t());
    EXPECT_FALSE(bare.edition_flag);
    EXPECT_STREQ(bare.edition.c_str(), "");
    EXPECT_EQ(bare.consent, 3u);
    EXPECT_EQ(bare.platform, base::os_kind());
    EXPECT_NE(bare.os_description.length(), 0u);

    store.layers[1][edition_key] = "pro";
    telemetry_hello_t named = telemetry_hello_t::make(&store, 1, "", base::shared_buffer_t());
    EXPECT_TRUE(named.edition_flag);
    EXPECT_STREQ(named.edition.c_str(), "pro");
}

TEST(telemetry_response_pkt_t, answers_written_read_back_and_other_kinds_read_as_zero) {
    telemetry_response_pkt_t settings;
    settings.request_id = 4;
    settings.kind = telemetry_response_pkt_t::kind_settings;
    settings.settings_value = 8;
    settings.rules = {{1, 3, 0, 1, 1}, {0, 3, 1, 0, 0}};
    telemetry_response_pkt_t batch;
    batch.kind = telemetry_response_pkt_t::kind_batch_acknowledged;
    batch.acknowledged_batch = 77;
    telemetry_response_pkt_t consents;
    consents.kind = telemetry_response_pkt_t::kind_consents_acknowledged;
    consents.consents = {{7, 1, 2, 1}};
    for (const telemetry_response_pkt_t* p : {&settings, &batch, &consents}) {
        const bytes_t bytes = ::test::wire_of(*p);
        bool failed = true;
        const telemetry_response_pkt_t back = parse<telemetry_response_pkt_t>(bytes, failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(::test::wire_of(back), bytes);
        for (size_t n = 2; n < bytes.size(); ++n) {
            parse<telemetry_response_pkt_t>(bytes_t(bytes.begin(), bytes.begin() + n), failed);
            EXPECT_TRUE(failed) << "kind " << int(p->kind) << " cut at " << n;
        }
    }
    for (uint8_t kind : {5, 7, 0}) {
        bool failed = true;
        const telemetry_response_pkt_t other = parse<telemetry_response_pkt_t>(
            cat({u8(0x41), u8(0), u32(1), u8(1), u8(kind)}), failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(other.kind, 0u) << int(kind);
    }
}

}  // namespace
}  // namespace telemetry
