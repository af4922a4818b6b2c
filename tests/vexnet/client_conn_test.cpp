// The client connection's request layer, sends and notifications over a
// loopback TCP link; the far end is a plain socket the test reads and
// writes frame by frame.
#include "vexnet/client_conn.h"

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "fiber/timer.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/channel_link.h"
#include "tests/vexnet/net_fixture.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/conn_sender.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {
namespace {

using bytes_t = std::vector<uint8_t>;

class test_conn_t : public client_conn_t {
public:
    test_conn_t() : client_conn_t(nullptr) {}
    void start() override {}
    void send_blob(uint16_t, uint16_t, const base::shared_buffer_t&) override {}
    using client_conn_t::dispatch;
    using client_conn_t::on_connected;
    using client_conn_t::on_disconnected;
};

void teach_relay_packets(conn_sender_t& channel) { register_relay_packets(channel); }

// A link whose packet channel lives on the calling fiber, which plays the
// connection's fiber.
struct link_t : test::channel_link_t {
    link_t() : channel_link_t(&teach_relay_packets) { stream->set_connected(); }
    // One whole frame (without its length prefix) from the peer side;
    // empty when none arrives within `ms`.
    bytes_t peer_frame(int ms = 2000) const {
        bytes_t head = peer_read(2, ms);
        if (head.size() != 2)
            return {};
        return peer_read(size_t(head[0]) << 8 | head[1], ms);
    }
    // A stream-0 frame carrying `packet`, written by the peer.
    void peer_send_packet(const prot::packet_t& packet) const {
        base::prot::byte_buffer_t body;
        base::prot::data_writer_be_t w(body);
        w.write_u16(0);
        w.write_u8(packet.type_code());
        packet.serialise(w);
        bytes_t f = {uint8_t(body.readable() >> 8), uint8_t(body.readable())};
        f.insert(f.end(), body.read_pointer(), body.read_pointer() + body.readable());
        ASSERT_EQ(::write(tcp.peer, f.data(), f.size()), ssize_t(f.size()));
    }
};

// The request id of a sent request frame: stream id, type, revision, id.
uint32_t frame_request_id(const bytes_t& f) {
    return f.size() < 8 ? 0
                        : uint32_t(f[4]) << 24 | uint32_t(f[5]) << 16 | uint32_t(f[6]) << 8 | f[7];
}

// Lets the connection's fiber serve its mailbox for `ms`; the messages it
// does not handle are returned in order.
std::vector<fiber::msg_ref_t> pump(test_conn_t& conn, uint32_t ms) {
    std::vector<fiber::msg_ref_t> unhandled;
    fiber::timer_t timer;
    timer.start(ms);
    while (fiber::msg_ref_t m = fiber::receive(false)) {
        if (m->is<fiber::timer_t::expired_msg_t>())
            break;
        if (!conn.dispatch(m))
            unhandled.push_back(m);
    }
    return unhandled;
}

prot::packet_ref_t lookup(uint32_t client_id) { return new relay_pkt_06_t(client_id); }

prot::packet_ref_t answer(uint32_t id, result_t result) {
    auto* a = new relay_pkt_07_t();
    a->request_id = id;
    a->result = result;
    return a;
}

struct outcome_t {
    result_t result{0, 99};
    prot::packet_ref_t response;
    bool done = false;
};

// A child fiber that makes one request and records its outcome.
fiber::fiber_ref_t requester(fiber::scheduler_t& s, test_conn_t& conn, uint32_t client_id,
                             outcome_t& out, uint32_t timeout_ms = 0) {
    return fiber::spawn_child(
        s,
        [&conn, client_id, &out, timeout_ms] {
            out.result = conn.request(lookup(client_id), out.response, {}, timeout_ms);
            out.done = true;
        },
        "requester");
}

void settle() { fiber::sleep(20); }

TEST(client_conn_t, requests_made_before_the_link_go_out_in_order_and_get_their_answers) {
    test::run_in_fiber([](fiber::scheduler_t& s) {
        base::ref_ptr_t<test_conn_t> conn(new test_conn_t());
        outcome_t out[3];
        fiber::child_guard_t guard;
        fiber::fiber_ref_t f[3];
        for (uint32_t i = 0; i < 3; ++i)
            f[i] = requester(s, *conn, 100 + i, out[i]);
        settle();
        EXPECT_EQ(conn->pending_count(), 3u);

        link_t l;
        conn->on_connected(l.channel.get());
        EXPECT_EQ(conn->state(), client_conn_t::state_connected);
        EXPECT_TRUE(pump(*conn, 20).empty()) << "the sends go through the connection's fiber";
        uint32_t ids[3];
        for (uint32_t i = 0; i < 3; ++i) {
            bytes_t frame = l.peer_frame();
            ASSERT_GE(frame.size(), 13u);
            EXPECT_EQ(frame[2], 0x06);
            ids[i] = frame_request_id(frame);
            EXPECT_EQ(frame[12], 100 + i) << "client ID in request order";
        }
        EXPECT_EQ(ids[0], 1u);
        EXPECT_EQ(ids[1], 2u);
        EXPECT_EQ(ids[2], 3u);

        // Answered out of order: each reaches its own requester.
        conn->complete_request(answer(ids[2], result_success));
        conn->complete_request(answer(ids[0], result_t{0x400, 7}));
        conn->complete_request(answer(ids[1], result_success));
        settle();
        for (auto& o : out)
            EXPECT_TRUE(o.done);
        EXPECT_EQ(out[0].result, (result_t{0x400, 7}));
        EXPECT_EQ(out[2].result, result_success);
        ASSERT_TRUE(out[2].response);
        EXPECT_EQ(static_cast<relay_pkt_07_t*>(out[2].response.get())->request_id, ids[2]);
        EXPECT_EQ(conn->pending_count(), 0u);

        // A second answer to the same id wakes nobody.
        ::test::trace_capture_t trace;
        conn->complete_request(answer(ids[1], result_success));
        EXPECT_TRUE(trace.contains("nobody waits for"));
        conn->on_disconnected(result_closed, true);
    });
}

TEST(client_conn_t, request_outcomes_without_an_answer) {
    // Timed out, told to quit, failed by a disconnect: the record goes in
    // each case, so a late answer only produces a warning.
    enum end_t { by_timeout, by_quit, by_disconnect };
    struct row_t {
        const char* name;
        end_t end;
        result_t want;
    } rows[] = {
        {"time-out", by_timeout, result_timeout},
        {"quit", by_quit, result_quit},
        {"disconnect", by_disconnect, result_closed},
    };
    for (const row_t& r : rows) {
        test::run_in_fiber([&r](fiber::scheduler_t& s) {
            base::ref_ptr_t<test_conn_t> conn(new test_conn_t());
            outcome_t out;
            fiber::child_guard_t guard;
            link_t l;
            conn->on_connected(l.channel.get());
            fiber::fiber_ref_t f = requester(s, *conn, 5, out, r.end == by_timeout ? 60 : 0);
            (void)pump(*conn, 20);
            uint32_t id = frame_request_id(l.peer_frame());
            EXPECT_EQ(id, 1u) << r.name;
            if (r.end == by_quit)
                fiber::join(f.get());
            else if (r.end == by_disconnect)
                conn->on_disconnected(result_closed, false);
            else
                fiber::sleep(120);
            settle();
            EXPECT_TRUE(out.done) << r.name;
            EXPECT_EQ(out.result, r.want) << r.name;
            EXPECT_FALSE(out.response) << r.name;
            EXPECT_EQ(conn->pending_count(), 0u) << r.name;
            ::test::trace_capture_t trace;
            conn->complete_request(answer(id, result_success));
            EXPECT_TRUE(trace.contains("nobody waits for")) << r.name;
            fiber::join(f.get());
            if (conn->state() == client_conn_t::state_connected)
                conn->on_disconnected(result_closed, true);
        });
    }
}

TEST(client_conn_t, closed_connection_answers_requests_at_once) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        base::ref_ptr_t<test_conn_t> conn(new test_conn_t());
        const result_t reason{0x400, 3};
        conn->on_disconnected(reason, true);
        EXPECT_EQ(conn->state(), client_conn_t::state_closed);
        prot::packet_ref_t response;
        EXPECT_EQ(conn->request(lookup(1), response, {}, 0), reason);

        uint32_t id = conn->request_async(lookup(2));
        fiber::msg_ref_t m = test::wait_for_msg<conn::request_error_msg_t>(200);
        ASSERT_TRUE(m) << "an async request on a closed connection must not wait forever";
        auto* e = static_cast<conn::request_error_msg_t*>(m.get());
        EXPECT_EQ(e->request_id, id);
        EXPECT_EQ(e->result, reason);
        EXPECT_EQ(conn->pending_count(), 0u);

        conn->subscribe(fiber::current());
        m = test::wait_for_msg<conn::close_msg_t>(200);
        ASSERT_TRUE(m);
        EXPECT_EQ(static_cast<conn::close_msg_t*>(m.get())->reason, reason);
        conn->unsubscribe(fiber::current(), true);
    });
}

TEST(client_conn_t, request_ids_wrap_past_zero) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        base::ref_ptr_t<test_conn_t> conn(new test_conn_t());
        conn->set_next_request_id(0xFFFFFFFF);
        EXPECT_EQ(conn->request_async(lookup(1)), 0xFFFFFFFFu);
        EXPECT_EQ(conn->request_async(lookup(2)), 1u);
        EXPECT_EQ(conn->request_async(lookup(3)), 2u);
        conn->abort_requests_of(fiber::current());
        EXPECT_EQ(conn->pending_count(), 0u);
        int aborted = 0;
        while (fiber::msg_ref_t m = test::wait_for_msg<conn::request_error_msg_t>(50)) {
            EXPECT_EQ(static_cast<conn::request_error_msg_t*>(m.get())->result, result_aborted);
            ++aborted;
        }
        EXPECT_EQ(aborted, 3);
    });
}

TEST(client_conn_t, messages_that_arrive_during_a_request_follow_it_in_order) {
    test::run_in_fiber([](fiber::scheduler_t& s) {
        base::ref_ptr_t<test_conn_t> conn(new test_conn_t());
        link_t l;
        conn->on_connected(l.channel.get());
        std::vector<uint32_t> seen;
        result_t result;
        fiber::child_guard_t guard;
        fiber::fiber_ref_t f = fiber::spawn_child(
            s,
            [&] {
                prot::packet_ref_t response;
                result = conn->request(lookup(9), response, {}, 0);
                while (fiber::msg_ref_t m = test::next_msg(50))
                    if (m->is<fiber::timer_msg_t>())
                        seen.push_back(fiber::msg_field0<uint32_t>(*m));
            },
            "requester");
        (void)pump(*conn, 20);
        uint32_t id = frame_request_id(l.peer_frame());
        for (uint32_t v : {11u, 12u, 13u})
            fiber::post(f.get(), fiber::msg_ref_t(new fiber::timer_msg_t(v)));
        settle();
        conn->complete_request(answer(id, result_success));
        fiber::join(f.get());
        EXPECT_EQ(result, result_success);
        EXPECT_EQ(seen, (std::vector<uint32_t>{11, 12, 13}));
        conn->on_disconnected(result_closed, true);
    });
}

TEST(client_conn_t, attached_bytes_travel_only_with_prefixed_types) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        base::ref_ptr_t<test_conn_t> conn(new test_conn_t());
        auto ten = base::shared_buffer_t::from_bytes("0123456789", 10);
        EXPECT_FALSE(conn->send_packet(lookup(1), ten)) << "not connected";
        link_t l;
        conn->on_connected(l.channel.get());
        ASSERT_TRUE(conn->send_packet(lookup(1), ten));
        ASSERT_TRUE(conn->send_packet(prot::packet_ref_t(new relay_pkt_0d_t(4)), ten));
        EXPECT_TRUE(pump(*conn, 20).empty());
        bytes_t prefixed = l.peer_frame();
        ASSERT_GE(prefixed.size(), 3u);
        EXPECT_EQ(prefixed[2], 0xff);
        EXPECT_EQ(prefixed[3], 0x06);
        bytes_t plain = l.peer_frame();
        EXPECT_EQ(plain, (bytes_t{0, 0, 0x0d, 0, 0, 4})) << "bytes of 0x0d are not sent";
        conn->on_disconnected(result_closed, true);
    });
}

TEST(client_conn_t, echo_probes_are_answered_once) {
    struct row_t {
        uint8_t kind;
        int want_kind;  // -1: nothing goes back
    } rows[] = {{0x01, 0x02}, {0x05, -1}, {0x02, -1}};
    test::run_in_fiber([&rows](fiber::scheduler_t&) {
        base::ref_ptr_t<test_conn_t> conn(new test_conn_t());
        link_t l;
        conn->on_connected(l.channel.get());
        for (const row_t& r : rows) {
            l.peer_send_packet(relay_pkt_11_t(77, r.kind));
            EXPECT_TRUE(pump(*conn, 30).empty());
            bytes_t back = l.peer_frame(r.want_kind < 0 ? 50 : 2000);
            if (r.want_kind < 0) {
                EXPECT_TRUE(back.empty()) << int(r.kind);
                continue;
            }
            ASSERT_GE(back.size(), 10u);
            EXPECT_EQ(back[2], 0x11);
            EXPECT_EQ(frame_request_id(back), 77u) << "the probe's value comes back";
            EXPECT_EQ(back[8] << 8 | back[9], r.want_kind);
        }
        conn->on_disconnected(result_closed, true);
    });
}

TEST(client_conn_t, observers_and_send_notifications) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        base::ref_ptr_t<test_conn_t> conn(new test_conn_t());
        conn->subscribe(fiber::current());
        link_t l;
        conn->on_connected(l.channel.get());
        std::vector<fiber::msg_ref_t> got;
        conn->request_send();
        conn->request_send();
        got = pump(*conn, 50);
        int connects = 0, notifications = 0;
        for (auto& m : got) {
            connects += m->is<conn::connect_msg_t>();
            notifications += m->is<conn::send_ntf_msg_t>();
        }
        EXPECT_EQ(connects, 1);
        EXPECT_EQ(notifications, 1) << "two registrations of one fiber give one notification";

        // Sends still waiting in the mailbox go with the link.
        EXPECT_TRUE(conn->send_packet(lookup(1)));
        conn->on_disconnected(result_closed, false);
        EXPECT_EQ(conn->state(), client_conn_t::state_disconnected);
        EXPECT_FALSE(conn->sender());
        got = pump(*conn, 30);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0]->is<conn::disconnect_msg_t>());
        EXPECT_TRUE(l.peer_frame(50).empty());
        conn->queue_packet(lookup(2));
        conn->on_disconnected(result_closed, true);
        ::test::trace_capture_t trace;
        conn->queue_packet(lookup(3));
        EXPECT_TRUE(trace.contains("not queued"));
    });
}

}  // namespace
}  // namespace vexnet
