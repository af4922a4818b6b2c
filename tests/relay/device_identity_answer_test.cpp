// The device identity exchange (0x4e, answered by 0x4f) between the main
// relay connection and the in-process relay, 0x4f read through the
// identity answer filter; hostile answers are dropped and the link keeps
// serving.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "prot/dispatch.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/identity_answer_filter.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_reports.h"

namespace relay {
namespace {

using test::conn_fixture_t;
using test::relay_runner_t;

// One 0x4e of `kind`: the request's outcome and the typed answer.
result_t ask_identity(conn_fixture_t& f, uint8_t kind,
                      base::ref_ptr_t<vexnet::relay_pkt_4f_t>& answer) {
    base::ref_ptr_t<vexnet::relay_pkt_4e_t> ask(new vexnet::relay_pkt_4e_t());
    ask->identity_kind = kind;
    prot::packet_ref_t response;
    const result_t r = f.conn->request(prot::packet_ref_t(ask.get()), response, {}, 1000);
    answer = dynamic_cast<vexnet::relay_pkt_4f_t*>(response.get());
    return r;
}

TEST(device_identity_answer, both_kinds_arrive_typed_and_hostile_ones_are_dropped) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    f.conn->add_packet_filter(std::make_unique<vexnet::identity_answer_filter_t>());
    test::while_online(f, [&](uint32_t me) {
        base::ref_ptr_t<vexnet::relay_pkt_4f_t> fresh;
        ASSERT_EQ(ask_identity(f, 0, fresh), vexnet_success);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->identity_kind, 0u);
        EXPECT_EQ(fresh->device_id.length(), 32u) << "16 random bytes in hex";

        base::ref_ptr_t<vexnet::relay_pkt_4f_t> checked;
        ASSERT_EQ(ask_identity(f, 1, checked), vexnet_success);
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->identity_kind, 1u);
        EXPECT_TRUE(checked->device_valid);

        // A cut answer and one whose block claims 0xFFFFFFFF bytes never
        // complete their request.
        relay.call([](server_t& s) { s.set_answer_fault(0x4e, {0, -1, 2}); });
        base::ref_ptr_t<vexnet::relay_pkt_4f_t> cut;
        EXPECT_EQ(ask_identity(f, 1, cut), result_timeout);
        EXPECT_FALSE(cut);
        relay.call([](server_t& s) { s.set_answer_fault(0x4e, {}); });

        relay.call([](server_t& s) { s.set_answer_rule(0x4e, -1); });
        base::ref_ptr_t<vexnet::relay_pkt_4e_t> ask(new vexnet::relay_pkt_4e_t());
        const uint32_t id = f.conn->request_async(prot::packet_ref_t(ask.get()));
        char hostile[160];
        snprintf(hostile, sizeof hostile,
                 "0000 4f 00 01 %08x 00 00000003 'abc' 09 ffffffff 'xy' 00000001", id);
        const vexnet::test::bytes_t b = vexnet::test::hex(hostile);
        bool pushed = false;
        relay.call([&](server_t& s) {
            pushed = s.send_frame_to(me, base::shared_buffer_t::from_bytes(b.data(), b.size()));
        });
        ASSERT_TRUE(pushed);
        fiber::msg_ref_t done = ipc::test::wait_for_msg<vexnet::conn::request_success_msg_t>(300);
        EXPECT_FALSE(done) << "a hostile answer completed request " << id;
        f.conn->forget_request(id);
        relay.call([](server_t& s) { s.set_answer_rule(0x4e, 0); });

        base::ref_ptr_t<vexnet::relay_pkt_4f_t> again;
        EXPECT_EQ(ask_identity(f, 1, again), vexnet_success) << "the link still serves";
    });
}

}  // namespace
}  // namespace relay
