// The front end's statistics packet as the service's general dispatcher
// reads it: its exact bytes, which keep the host and user names the relay
// packet leaves out, and bodies cut short or overstating their monitors.
#include "ipc/client_stats_packet.h"

#include <string>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "ipc/ipc_space.h"
#include "prot/dispatch.h"
#include "tests/vexnet/sample_stats.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/relay_reports.h"

namespace ipc {
namespace {

using vexnet::test::bytes_t;
using vexnet::test::hex;
using vexnet::test::sample_stats;
using vexnet::test::wire_of;

// The record's own form after the type byte; only the names tell it from
// the relay's copy.
const char* const golden =
    "13 00000003 00000003 'box' 00000003 'ann' 00000001 'D' 40 00000001 'C' 04 00001000"
    " 00000001 'G' 18 01 01 0780 0438"
    " 00000000 00000000 00000000 00000000 00000000 00000000 0002";

prot::packet_ref_t decode_at_service(const bytes_t& wire) {
    base::prot::message_dispatcher_t d;
    install_decoders(ipc_receiver_t::service_general, d);
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    return d.dispatch(reader);
}

TEST(ipc_client_stats_pkt_t, carries_the_whole_record_and_reads_it_back) {
    const ipc_client_stats_pkt_t sent(sample_stats());
    EXPECT_EQ(wire_of(sent), hex(golden));
    const bytes_t relay_body = wire_of(vexnet::relay_pkt_10_t(sample_stats()));
    EXPECT_EQ(std::string(relay_body.begin() + 2, relay_body.begin() + 14),
              std::string("\0\0\0\x03\0\0\0\0\0\0\0\0", 12))
        << "the relay's copy has no names";

    prot::packet_ref_t back = decode_at_service(hex(golden));
    auto* got = dynamic_cast<ipc_client_stats_pkt_t*>(back.get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->stats, sample_stats());
    EXPECT_EQ(got->stats.host_name, base::string_t("box"));
    EXPECT_EQ(got->stats.user_name, base::string_t("ann"));
    EXPECT_EQ(got->stats.hash_text(), sample_stats().hash_text());
}

TEST(ipc_client_stats_pkt_t, a_body_that_runs_out_is_dropped) {
    const bytes_t whole = hex(golden);
    struct case_t {
        const char* name;
        bytes_t wire;
    };
    bytes_t many_monitors = whole;
    many_monitors[41] = 0xff;  // the monitor count: 255 announced, 1 present
    const case_t cases[] = {
        {"no body", {0x13}},
        {"cut in the host name", bytes_t(whole.begin(), whole.begin() + 7)},
        {"without the platform", bytes_t(whole.begin(), whole.end() - 2)},
        {"255 monitors announced", many_monitors},
        {"a text length beyond the bytes", hex("13 00000000 7fffffff 'box'")},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_at_service(c.wire));
    }
}

}  // namespace
}  // namespace ipc
