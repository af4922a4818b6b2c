// Requests of the relay's own to a client: the 0x3a that carries the
// packet, and which frames the relay takes as the answer (the asked
// client's, of the packet's type, revision 0, under a pending number, once),
// and the client's link that carries the answers.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/relay/relay_conn_fixture.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/relay_reports.h"
#include "vexnet/tcp_socket.h"

namespace relay {
namespace {

using test::relay_runner_t;
using test::test_client_t;

std::string frame_text(const std::string& packet_hex) {
    const vexnet::test::bytes_t b = vexnet::test::hex("0000 " + packet_hex);
    return std::string(b.begin(), b.end());
}

TEST(server_requests, only_the_asked_clients_answer_of_the_right_form_is_taken_once) {
    relay_runner_t relay;
    test_client_t asked, other;
    const uint32_t asked_id = test::register_peer(relay.port(), asked, "asked");
    ASSERT_NE(asked_id, 0u);
    ASSERT_TRUE(other.connect(relay.port(), test::client_identity(2)));
    const uint8_t packet[] = {0x21, 0x00, 0xab};
    uint32_t id = 0;
    relay.call([&](server_t& s) {
        EXPECT_EQ(s.ask_client(asked_id + 1000, base::shared_buffer_t::from_bytes(packet, 3)), 0u)
            << "not online";
        EXPECT_EQ(s.ask_client(asked_id, base::shared_buffer_t()), 0u) << "no packet";
        id = s.ask_client(asked_id, base::shared_buffer_t::from_bytes(packet, 3));
    });
    ASSERT_NE(id, 0u);
    vexnet::relay_pkt_3a_t request;
    ASSERT_TRUE(asked.expect(request));
    EXPECT_EQ(request.request_id, id);
    EXPECT_EQ(request.origin, 0u) << "from the relay itself";
    EXPECT_EQ(request.packet_type, 0x21u);
    EXPECT_EQ(request.packet.size(), 3u);

    char number[9];
    snprintf(number, sizeof number, "%08x", id);
    const std::string n = number;
    // Frames that are no answer: another client's, another type, another
    // revision, another number. Only the last frame is the answer.
    EXPECT_TRUE(other.send_frame(frame_text("21 00 " + n + " 01")));
    EXPECT_TRUE(asked.send_frame(frame_text("22 00 " + n + " 02")));
    EXPECT_TRUE(asked.send_frame(frame_text("21 01 " + n + " 03")));
    EXPECT_TRUE(asked.send_frame(frame_text("21 00 7fffffff 04")));
    EXPECT_TRUE(asked.send_frame(frame_text("21 00 " + n + " 05 06")));
    EXPECT_TRUE(asked.send_frame(frame_text("21 00 " + n + " 07")));
    ASSERT_TRUE(relay.wait_until([](server_t& s) { return s.pending_server_requests() == 0; }));
    std::vector<server_t::server_answer_t> answers;
    // The repeated answer has no pending number any more; give it time to
    // arrive before looking.
    (void)relay.wait_until([](server_t&) { return false; }, 200);
    relay.call([&](server_t& s) { answers = s.take_server_answers(); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].request_id, id);
    EXPECT_EQ(answers[0].client_id, asked_id);
    EXPECT_EQ(answers[0].type, 0x21);
    ASSERT_EQ(answers[0].body.size(), 2u);
    EXPECT_EQ(answers[0].body.data()[0], 0x05);
    EXPECT_EQ(answers[0].body.data()[1], 0x06);

    // A request still open when the client's link ends is forgotten.
    relay.call([&](server_t& s) {
        EXPECT_NE(s.ask_client(asked_id, base::shared_buffer_t::from_bytes(packet, 3)), 0u);
        EXPECT_EQ(s.pending_server_requests(), 1u);
        EXPECT_TRUE(s.drop_link(asked_id));
    });
    EXPECT_TRUE(relay.wait_until([](server_t& s) { return s.pending_server_requests() == 0; }));
}

// The relay link sends small packets at once: an answer written right
// after another must not wait for the acknowledgement of the first (a
// 40 ms stall per burst on loopback before).
TEST(server_requests, the_clients_relay_link_sends_without_delay) {
    relay_runner_t relay;
    test::conn_fixture_t f(relay.port());
    test::while_online(f, [&](uint32_t) {
        vexnet::tcp_socket_t* socket = f.conn->tcp_socket();
        ASSERT_TRUE(socket);
        int on = 0;
        socklen_t length = sizeof on;
        ASSERT_EQ(getsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
        EXPECT_NE(on, 0);
    });
}

}  // namespace
}  // namespace relay
