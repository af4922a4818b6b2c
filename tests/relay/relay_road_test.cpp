// The relay link's side of the relay road against an in-process relay:
// tunnel requests (0x08 answered by 0x09) and offers (0x0a answered by
// 0x0b) between two managers, with their payloads and candidates, and the
// port ends (0x0e) the relay sends.
#include <algorithm>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "base/time/clock.h"
#include "relay/relay_codec.h"
#include "relay/relay_server.h"
#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_mgr.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/mgr_fixture.h"
#include "vexnet/any_socket.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_port_msgs.h"
#include "vexnet/relay_tunnel.h"

namespace relay {
namespace {

using vexnet::test::mgr_t;
using vexnet::test::run_in_fiber;

using test::use_relay;
using test::wait_online;

template <typename T>
base::ref_ptr_t<T> next_of(uint32_t ms) {
    fiber::msg_ref_t m = ipc::test::wait_for_msg<T>(ms);
    return static_cast<T*>(m.get());
}

base::shared_buffer_t text(const char* t) {
    return base::shared_buffer_t::from_bytes(t, uint32_t(strlen(t)));
}

struct two_online_t {
    test::relay_runner_t relay;
    mgr_t a{0, 0, use_relay(relay.port())};
    mgr_t b{1, 0, use_relay(relay.port())};
    uint32_t a_id = wait_online(*a.get());
    uint32_t b_id = wait_online(*b.get());
};

TEST(relay_road, a_tunnel_request_reaches_the_acceptor_and_its_answer_the_requester) {
    run_in_fiber([](fiber::scheduler_t&) {
        two_online_t t;
        ASSERT_NE(t.a_id, 0u);
        ASSERT_NE(t.b_id, 0u);
        vexnet::acceptor_registration_t acceptor(t.b.get());
        ASSERT_TRUE(acceptor.registered());
        vexnet::relay_setup_t at_a;
        result_t outcome(0, 0);
        bool done = false;
        vexnet::relay_conn_ref_t relay_a = t.a->get_relay_conn();
        const uint32_t b_id = t.b_id;
        std::vector<vexnet::ip_endpoint_t> offered{
            {2, vexnet::ip_address_t::v4(198, 51, 100, 7), 40123}};
        fiber::spawn(
            *fiber::current_scheduler(),
            [&] {
                outcome = vexnet::connect_over_relay(*relay_a, b_id, 77, offered,
                                                     vexnet::conn_attr_t(), text("hello"), at_a);
                done = true;
            },
            "requester");
        auto request = next_of<vexnet::relay_side::vconn_accept_msg_t>(5000);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->client_id(), t.a_id);
        vexnet::relay_conn_ref_t relay_b = t.b->get_relay_conn();
        EXPECT_EQ(request->value,
                  static_cast<void*>(static_cast<vexnet::relay_link_t*>(relay_b.get())));
        std::vector<vexnet::ip_endpoint_t> candidates;
        ASSERT_TRUE(vexnet::request_candidates(*relay_b, request->token(), candidates));
        ASSERT_EQ(candidates.size(), 1u);
        EXPECT_EQ(candidates[0].port, 40123);
        EXPECT_EQ(candidates[0].kind, 2u);

        vexnet::relay_setup_t at_b;
        ASSERT_EQ(vexnet::accept_over_relay(*relay_b, request->token(), 88, text("world"), at_b),
                  result_success);
        EXPECT_EQ(at_b.peer_port, 77);
        EXPECT_TRUE(at_b.payload.equals(text("hello")));
        ASSERT_TRUE(::test::fiber_wait_until([&] { return bool(done); }));
        EXPECT_TRUE(outcome.succeeded()) << outcome.to_name().c_str();
        EXPECT_EQ(at_a.peer_port, 88);
        EXPECT_EQ(at_a.token, at_b.token);
        EXPECT_TRUE(at_a.payload.equals(text("world")));

        ::test::trace_capture_t trace;
        vexnet::relay_setup_t again;
        EXPECT_EQ(vexnet::accept_over_relay(*relay_b, request->token(), 89, {}, again),
                  result_invalid_state)
            << "one accept per request";
        EXPECT_EQ(vexnet::accept_over_relay(*relay_b, 424242, 89, {}, again), result_invalid_state);
        EXPECT_TRUE(trace.contains("unknown tunnel request"));
    });
}

TEST(relay_road, a_request_nobody_accepts_is_refused_at_once) {
    run_in_fiber([](fiber::scheduler_t&) {
        two_online_t t;
        ASSERT_NE(t.b_id, 0u);
        vexnet::relay_setup_t out;
        const uint64_t start = base::monotonic_ms();
        const result_t r = vexnet::connect_over_relay(*t.a->get_relay_conn(), t.b_id, 77, {},
                                                      vexnet::conn_attr_t(), {}, out);
        EXPECT_FALSE(r.succeeded());
        EXPECT_LT(base::monotonic_ms() - start, 5000u) << "not the 57500 ms time-out";
    });
}

TEST(relay_road, port_ends_reach_the_port_owner_only) {
    run_in_fiber([](fiber::scheduler_t&) {
        two_online_t t;
        ASSERT_NE(t.b_id, 0u);
        vexnet::port_registration_t port(t.b.get());
        t.relay.call([&](server_t& s) {
            EXPECT_TRUE(s.send_frame_to(t.b_id, write_stream_closed(port.port(), result_t(1, 5))));
        });
        auto closed = next_of<vexnet::relay_side::vconn_close_msg_t>(5000);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->result, result_t(1, 5));

        ::test::trace_capture_t trace;
        t.relay.call([&](server_t& s) {
            EXPECT_TRUE(s.send_frame_to(t.b_id, write_stream_closed(9999, result_t(1, 5))));
        });
        EXPECT_FALSE(next_of<vexnet::relay_side::vconn_close_msg_t>(200));
        EXPECT_TRUE(trace.contains("end of port 9999, which nobody owns"));

        // Without its result byte: an unset result.
        base::prot::byte_buffer_t frame;
        base::prot::data_writer_be_t w(frame);
        w.write_u16(0);
        w.write_u8(0x0e);
        w.write_u8(0);
        w.write_u16(port.port());
        t.relay.call([&](server_t& s) {
            EXPECT_TRUE(s.send_frame_to(
                t.b_id, base::shared_buffer_t::from_bytes(frame.read_pointer(), frame.readable())));
        });
        auto bare = next_of<vexnet::relay_side::vconn_close_msg_t>(5000);
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->result, result_t(0, 0));
    });
}

}  // namespace
}  // namespace relay

namespace relay {
namespace {

// The kinds of the candidates B sees in A's request, by A's settings.
std::vector<uint32_t> offered_kinds(bool listening, bool direct) {
    std::vector<uint32_t> kinds;
    run_in_fiber([&](fiber::scheduler_t&) {
        test::relay_runner_t relay;
        auto prepare = [&](vexnet::test::mgr_store_t& s) {
            use_relay(relay.port())(s);
            if (!listening)
                s.values["qx.vexnet.listen_socket"] = "0";
        };
        mgr_t a(0, vexnet::test::closed_port(), prepare);
        mgr_t b(1, 0, use_relay(relay.port()));
        ASSERT_NE(wait_online(*a.get()), 0u);
        const uint32_t b_id = wait_online(*b.get());
        vexnet::acceptor_registration_t acceptor(b.get());
        vexnet::any_socket_ref_t s(new vexnet::any_socket_t(a.get(), vexnet::framing_varint));
        vexnet::conn_attr_t attr;
        if (direct)
            attr.add(vexnet::conn_attr_t::direct);
        s->connect(vexnet::address_t::from_client_id(b_id), attr);
        auto request = next_of<vexnet::relay_side::vconn_accept_msg_t>(10000);
        ASSERT_TRUE(request);
        vexnet::relay_conn_ref_t relay_b = b->get_relay_conn();
        const vexnet::relay_link_t::offer_t* offer = relay_b->find_offer(request->token());
        ASSERT_TRUE(offer);
        for (const vexnet::ip_endpoint_t& c : offer->candidates)
            if (std::find(kinds.begin(), kinds.end(), c.kind) == kinds.end())
                kinds.push_back(c.kind);
        std::sort(kinds.begin(), kinds.end());
        relay_b->refuse_offer(request->token(), vexnet_not_found);
        s->close();
    });
    return kinds;
}

TEST(relay_road, a_request_offers_candidates_only_for_a_direct_link) {
    EXPECT_EQ(offered_kinds(true, true), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(offered_kinds(false, true), std::vector<uint32_t>{2});
    EXPECT_EQ(offered_kinds(true, false), std::vector<uint32_t>{});
}

}  // namespace
}  // namespace relay
