// The relay connection learns the telemetry answer (0x41) from the filter,
// once per link, and the filter takes only answers its link read.
#include "telemetry/packet_filter.h"

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "telemetry/telemetry_packets.h"
#include "tests/ipc/stream_fixture.h"
#include "vexnet/conn_sender.h"
#include "vexnet/relay_msgs.h"

namespace telemetry {
namespace {

TEST(telemetry_packet_filter_t, installs_once_and_takes_its_links_answers) {
    ipc::test::run_in_fiber([](fiber::scheduler_t&) {
        // Revision 0, request 7, success, kind 4 (batch 5 acknowledged).
        const uint8_t body_bytes[] = {0, 0, 0, 0, 7, 1, 4, 0, 0, 0, 5};
        base::prot::byte_buffer_t body(sizeof body_bytes);
        body.append(body_bytes, sizeof body_bytes);
        vexnet::conn_sender_t channel(nullptr, false);
        vexnet::conn_sender_t other(nullptr, false);
        telemetry_packet_filter_t filter;
        EXPECT_FALSE(channel.decode_packet(0x41, body)) << "unknown before the filter";
        filter.on_new_link(&channel);
        const auto wrapper = channel.wrappers[0x41];
        telemetry_packet_filter_t::install(channel);
        EXPECT_EQ(channel.wrappers[0x41], wrapper);
        fiber::msg_ref_t m = channel.decode_packet(0x41, body);
        ASSERT_TRUE(m);
        prot::packet_ref_t taken = filter.translate(&channel, m);
        ASSERT_TRUE(taken);
        auto* answer = static_cast<telemetry_response_pkt_t*>(taken.get());
        EXPECT_EQ(answer->request_id, 7u);
        EXPECT_EQ(answer->acknowledged_batch, 5u);
        EXPECT_FALSE(filter.translate(&other, m));

        // Another component's decoder in the slot: the filter leaves it.
        vexnet::conn_sender_t foreign(nullptr, false);
        foreign.dispatcher().register_decoder(0x41, [](base::prot::data_reader_t& r) {
            base::ref_ptr_t<vexnet::relay_response_t> p(new vexnet::relay_response_t(0x4100));
            r.read_u32(p->request_id);
            return prot::packet_ref_t(p.get());
        });
        telemetry_packet_filter_t::install(foreign);
        EXPECT_FALSE(foreign.decode_packet(0x41, body));
    });
}

}  // namespace
}  // namespace telemetry
