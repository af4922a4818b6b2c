// The telemetry server's answer (relay 0x41) on the wire.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "telemetry/telemetry_packets.h"
#include "tests/abook/abook_wire.h"

namespace telemetry {
namespace {

using bytes_t = std::vector<uint8_t>;

using abook::test::cat;

// Type, revision 0, request id 7, result byte 1 (vexnet_success), kind.
bytes_t header(uint8_t kind) { return {0x41, 0, 0, 0, 0, 7, 1, kind}; }
const bytes_t rule_a = {1, 2, 3, 4, 0, 0, 0x01, 0x00};
const bytes_t rule_b = {5, 6, 7, 8, 0xff, 0xff, 0xff, 0xff};
const bytes_t consent = {0, 0, 0, 9, 0, 2, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 3};

base::ref_ptr_t<telemetry_response_pkt_t> parse(const bytes_t& bytes) {
    base::prot::message_dispatcher_t d;
    d.register_decoder(0x41, &base::prot::decode_packet<telemetry_response_pkt_t>);
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    prot::packet_ref_t p = d.dispatch(reader);
    return base::ref_ptr_t<telemetry_response_pkt_t>(
        dynamic_cast<telemetry_response_pkt_t*>(p.get()));
}

TEST(telemetry_response_pkt_t, reads_each_kind_and_refuses_broken_bodies) {
    struct case_t {
        const char* name;
        bytes_t wire;
        bool parsed;
        uint8_t kind;
        size_t rules;
        size_t consents;
        uint32_t value;  // settings value, acknowledged batch or consent value
    };
    const case_t cases[] = {
        {"settings with two rules", cat({header(3), {0x09, 0, 0, 0, 0x2a, 0, 2}, rule_a, rule_b}),
         true, 3, 2, 0, 42},
        {"settings without rules", cat({header(3), {0, 0, 0, 0, 1, 0, 0}}), true, 3, 0, 0, 1},
        {"batch acknowledged", cat({header(4), {0, 0, 0, 5}}), true, 4, 0, 0, 5},
        {"one consent acknowledged", cat({header(6), {0, 0, 0, 8, 0, 1}, consent}), true, 6, 0, 1,
         8},
        {"another kind reads nothing more", cat({header(9), {1, 2, 3}}), true, 0, 0, 0, 0},
        {"revision 1", {0x41, 1, 0, 0, 0, 7, 1, 4, 0, 0, 0, 5}, false, 0, 0, 0, 0},
        {"no revision byte", {0x41}, false, 0, 0, 0, 0},
        {"a rule count the bytes cannot hold",
         cat({header(3), {0, 0, 0, 0, 1, 0xff, 0xff}, rule_a}), false, 0, 0, 0, 0},
        {"a consent cut short", cat({header(6), {0, 0, 0, 8, 0, 1}, {0, 0, 0, 9}}), false, 0, 0, 0,
         0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        base::ref_ptr_t<telemetry_response_pkt_t> p = parse(c.wire);
        ASSERT_EQ(bool(p), c.parsed);
        if (!p)
            continue;
        EXPECT_EQ(p->request_id, 7u);
        EXPECT_TRUE(p->result.succeeded());
        EXPECT_EQ(p->kind, c.kind);
        EXPECT_EQ(p->rules.size(), c.rules);
        EXPECT_EQ(p->consents.size(), c.consents);
        EXPECT_EQ(p->settings_value | p->acknowledged_batch | p->consent_value, c.value);
    }
    base::ref_ptr_t<telemetry_response_pkt_t> full =
        parse(cat({header(3), {0x09, 0, 0, 0, 0x2a, 0, 2}, rule_a, rule_b}));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->server_byte, 9u);
    EXPECT_EQ(full->rules[1].kind, 5u);
    EXPECT_EQ(full->rules[1].level, 8u);
    EXPECT_EQ(full->rules[1].mask, 0xffffffffu);
    base::ref_ptr_t<telemetry_response_pkt_t> ack =
        parse(cat({header(6), {0, 0, 0, 8, 0, 1}, consent}));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->consents[0].client_id, 9u);
    EXPECT_EQ(ack->consents[0].user_tag, 2u);
    EXPECT_EQ(ack->consents[0].time_us, 0x1000u);
    EXPECT_EQ(ack->consents[0].consent, 3u);
}

}  // namespace
}  // namespace telemetry
