// The script launch request and its reply: golden bytes, decoding at the
// receivers that take them, and every cut body failing the reader.
#include "ipc/script_packets.h"

#include <string>

#include <gtest/gtest.h>

#include "ipc/ipc_space.h"
#include "prot/dispatch.h"
#include "tests/prot/packet_wire.h"

namespace ipc {
namespace {

using ::test::body_of;
using ::test::bytes_t;
using ::test::read_body;
using ::test::wire_of;

const bytes_t launch_wire = {0x54, 0, 0, 0, 7, 0, 0, 0, 3, 'l', 's', '\n', 1};
const bytes_t result_wire = {0x55, 0, 0, 0, 7, 0, 0, 0x30, 0x39, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(script_packets, golden_bytes_and_decoding) {
    EXPECT_EQ(wire_of(script_launch_pkt_t(7, "ls\n", true)), launch_wire);
    EXPECT_EQ(wire_of(script_launch_result_pkt_t(7, base::process_handle_from_pid(12345))),
              result_wire);

    base::prot::message_dispatcher_t tray;
    install_decoders(ipc_receiver_t::tray, tray);
    base::prot::data_reader_be_t launch_reader(launch_wire.data(), uint32_t(launch_wire.size()));
    prot::packet_ref_t launch = tray.dispatch(launch_reader);
    auto* request = dynamic_cast<script_launch_pkt_t*>(launch.get());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->session, 7u);
    EXPECT_EQ(std::string(request->script.c_str()), "ls\n");
    EXPECT_TRUE(request->in_terminal);

    for (const auto receiver :
         {ipc_receiver_t::service_general, ipc_receiver_t::service_session_record}) {
        base::prot::message_dispatcher_t service;
        install_decoders(receiver, service);
        base::prot::data_reader_be_t reader(result_wire.data(), uint32_t(result_wire.size()));
        prot::packet_ref_t packet = service.dispatch(reader);
        auto* result = dynamic_cast<script_launch_result_pkt_t*>(packet.get());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->session, 7u);
        EXPECT_EQ(result->process, base::process_handle_from_pid(12345));
    }
}

TEST(script_packets, any_non_zero_terminal_byte_reads_as_set) {
    bytes_t body = body_of(script_launch_pkt_t(1, "x", false));
    body.back() = 0x80;
    script_launch_pkt_t packet;
    ASSERT_TRUE(read_body(body, packet));
    EXPECT_TRUE(packet.in_terminal);
}

template <typename P>
void expect_every_cut_fails(const P& full_packet) {
    const bytes_t full = body_of(full_packet);
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        P packet;
        EXPECT_FALSE(read_body(bytes_t(full.begin(), full.begin() + long(n)), packet));
    }
}

TEST(script_packets, every_cut_body_fails_the_reader) {
    expect_every_cut_fails(script_launch_pkt_t(9, "echo hi\n", true));
    expect_every_cut_fails(script_launch_result_pkt_t(9, {42, 0x0102030405060708}));
    // A script length beyond the body fails too.
    script_launch_pkt_t packet;
    EXPECT_FALSE(read_body({0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 'a', 1}, packet));
}

}  // namespace
}  // namespace ipc
