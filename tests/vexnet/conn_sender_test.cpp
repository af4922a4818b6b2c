// The framed link stream and the packet channel over loopback TCP; the
// far end is a plain socket the test reads and writes byte by byte.
#include "vexnet/conn_sender.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/channel_link.h"
#include "tests/vexnet/net_fixture.h"
#include "vexnet/blob_msg.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"

namespace vexnet {
namespace {

using bytes_t = std::vector<uint8_t>;

// A relay-style packet: a revision byte (0) and one u16 field (0x0d
// closes a port).
template <uint8_t Code>
class u16_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = Code;
    u16_packet_t() : packet_t(make_type_word(Code, 0)) {}
    explicit u16_packet_t(uint16_t v) : u16_packet_t() { value = v; }
    void serialise(base::prot::data_writer_t& w) const override {
        w.write_u8(revision());
        w.write_u16(value);
    }
    void deserialise(base::prot::data_reader_t& r) override {
        read_revision(r, true);
        r.read_u16(value);
    }
    uint16_t value = 0;
};
using port_close_t = u16_packet_t<0x0d>;
using hello_t = u16_packet_t<0x00>;
using request_t = u16_packet_t<0x0a>;
using unwrapped_t = u16_packet_t<0x21>;

// What a wrapper builds: field 0 the channel, 1 the packet, 2 stream id, 3 flag.
class test_packet_msg_t
    : public fiber::msg_impl_t<test_packet_msg_t, fiber::base_msg_t<conn_sender_t*>> {
public:
    static constexpr const char* class_name = "packet_msg_t";
    test_packet_msg_t(conn_sender_t* c, prot::packet_ref_t p, uint16_t s, uint8_t f)
        : msg_impl_t(c), packet(std::move(p)), stream_id(s), flag(f) {}
    prot::packet_ref_t packet;
    uint16_t stream_id;
    uint8_t flag;
};

fiber::msg_ref_t make_test_msg(conn_sender_t* c, const prot::packet_ref_t& p, uint16_t s,
                               uint8_t f) {
    return fiber::msg_ref_t(new test_packet_msg_t(c, p, s, f));
}

// Decoders for 0x00, 0x0a, 0x0d and 0x21; wrappers for all but 0x21.
void register_test_packets(conn_sender_t& c) {
    c.dispatcher().register_decoder(0x00, &base::prot::decode_packet<hello_t>);
    c.dispatcher().register_decoder(0x0a, &base::prot::decode_packet<request_t>);
    c.dispatcher().register_decoder(0x0d, &base::prot::decode_packet<port_close_t>);
    c.dispatcher().register_decoder(0x21, &base::prot::decode_packet<unwrapped_t>);
    c.wrappers[0x00] = &make_test_msg;
    c.wrappers[0x0a] = &make_test_msg;
    c.wrappers[0x0d] = &make_test_msg;
}

bytes_t frame(const bytes_t& content) {
    bytes_t f = {uint8_t(content.size() >> 8), uint8_t(content.size())};
    f.insert(f.end(), content.begin(), content.end());
    return f;
}

// A channel that knows the test packets.
struct link_t : test::channel_link_t {
    link_t() : channel_link_t(&register_test_packets) {}
};

// ---- sending ----

TEST(conn_sender_t, frames_on_the_wire) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        link_t l;
        port_close_t close7(7);
        ASSERT_EQ(l.channel->send_packet(0, close7), result_success);
        EXPECT_EQ(l.peer_read(8), (bytes_t{0x00, 0x06, 0x00, 0x00, 0x0d, 0x00, 0x00, 0x07}));

        ASSERT_EQ(l.channel->send_prefixed_packet(0, close7, base::shared_buffer_t()),
                  result_success);
        EXPECT_EQ(l.peer_read(8), (bytes_t{0x00, 0x06, 0x00, 0x00, 0x0d, 0x00, 0x00, 0x07}));

        ASSERT_EQ(
            l.channel->send_prefixed_packet(3, close7, base::shared_buffer_t::from_bytes("abc", 3)),
            result_success);
        bytes_t want =
            frame({0x00, 0x03, 0xff, 0x0d, 0,   0,   0,    0,    0,    0,    0,    1,   0,
                   0,    0,    3,    'a',  'b', 'c', 0x00, 0x03, 0x0d, 0x00, 0x00, 0x07});
        EXPECT_EQ(l.peer_read(want.size()), want);

        ASSERT_EQ(l.channel->send_blob(9, "hi", 2), result_success);
        EXPECT_EQ(l.peer_read(6), (bytes_t{0x00, 0x04, 0x00, 0x09, 'h', 'i'}));
        EXPECT_EQ(stream_tcp_socket(l.channel.get()), l.tcp.socket.get());
    });
}

TEST(conn_sender_t, writable_after_the_send_buffer_drained) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        link_t l;
        l.stream->request_writable();
        fiber::msg_ref_t m = test::wait_for_msg<writable_msg_t>(200);
        ASSERT_TRUE(m) << "nothing queued: writable at once";
        EXPECT_EQ(static_cast<base_msg_t*>(m.get())->stream(), l.stream.get());
        // Fill until the framed stream buffers, then let the peer drain.
        std::vector<uint8_t> block(60000, 1);
        while (l.stream->buffered() == 0)
            ASSERT_EQ(l.channel->send_blob(1, block.data(), uint32_t(block.size())),
                      result_success);
        l.stream->request_writable();
        EXPECT_FALSE(test::wait_for_msg<writable_msg_t>(100));
        int peer = l.tcp.peer;
        std::thread drain([peer] {
            std::vector<uint8_t> sink(1 << 16);
            for (int i = 0; i < 100; ++i) {
                while (::recv(peer, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {}
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        m = test::wait_for_msg<writable_msg_t>(2000);
        drain.join();
        ASSERT_TRUE(m);
        EXPECT_EQ(l.stream->buffered(), 0u);
    });
}

// ---- receiving through the filter ----

TEST(conn_sender_t, translate_turns_frames_into_messages) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        ::test::trace_capture_t trace;
        link_t l;
        l.stream->set_connected();
        struct row_t {
            const char* name;
            bytes_t content;
            const char* want;  // class name; "" for no message
        } rows[] = {
            {"port bytes", {0x00, 0x05, 'x', 'y', 'z'}, "blob_msg_t"},
            {"relay packet", {0x00, 0x00, 0x0d, 0x00, 0x00, 0x07}, "packet_msg_t"},
            {"no decoder", {0x00, 0x00, 0x04, 0x01}, "packet_msg_t"},
            {"one byte", {0x00}, "packet_msg_t"},
            {"short body", {0x00, 0x00, 0x0d, 0x00, 0x01}, "packet_msg_t"},
            {"no wrapper", {0x00, 0x00, 0x21, 0x00, 0x00, 0x01}, ""},
        };
        for (const row_t& r : rows) {
            l.peer_send(frame(r.content));
            fiber::msg_ref_t m = test::next_msg(std::string(r.want).empty() ? 150 : 1000);
            if (!*r.want) {
                EXPECT_FALSE(m) << r.name;
                EXPECT_EQ(trace.count("has no message class"), 1u);
                continue;
            }
            ASSERT_TRUE(m) << r.name;
            EXPECT_EQ(test::msg_class(m), r.want) << r.name;
            if (m->is<blob_msg_t>()) {
                auto* b = static_cast<blob_msg_t*>(m.get());
                EXPECT_EQ(b->source(), l.channel.get());
                EXPECT_EQ(b->stream_id, 5);
                EXPECT_EQ(b->channel, 0);
                EXPECT_EQ(
                    std::string(reinterpret_cast<const char*>(b->bytes.data()), b->bytes.size()),
                    "xyz");
            } else if (m->is<test_packet_msg_t>()) {
                auto* p = static_cast<test_packet_msg_t*>(m.get());
                EXPECT_EQ(p->value, l.channel.get());
                EXPECT_EQ(p->packet->type_code(), 0x0d);
                EXPECT_EQ(static_cast<port_close_t*>(p->packet.get())->value, 7);
                EXPECT_EQ(p->stream_id, 0);
                EXPECT_EQ(p->flag, 0);
            } else {
                // Undecodable frames pass unchanged, as the stream's frame.
                EXPECT_TRUE(m->is<frame_msg_t>()) << r.name;
                EXPECT_EQ(static_cast<frame_msg_t*>(m.get())->bytes().size(), r.content.size())
                    << r.name;
            }
        }
    });
}

TEST(conn_sender_t, prefixed_frame_delivers_the_packet_with_its_block) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        link_t l;
        l.stream->set_connected();
        l.peer_send(
            frame({0x00, 0x00, 0xff, 0x0a, 0,   0,   0,   0,    0,    0,    0,    1,    0,
                   0,    0,    4,    'd',  'a', 't', 'a', 0x00, 0x00, 0x0a, 0x00, 0x12, 0x34}));
        fiber::msg_ref_t m = test::next_msg(1000);
        ASSERT_TRUE(m && m->is<test_packet_msg_t>());
        auto* p = static_cast<test_packet_msg_t*>(m.get());
        EXPECT_EQ(p->packet->type_code(), 0x0a);
        EXPECT_EQ(static_cast<request_t*>(p->packet.get())->value, 0x1234);
        EXPECT_EQ(p->flag, 1);
        base::shared_buffer_t block = l.channel->take_attached_block(p->packet.get());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), block.size()), "data");
        EXPECT_FALSE(l.channel->take_attached_block(p->packet.get()).has_storage()) << "taken once";
        EXPECT_FALSE(test::next_msg(100)) << "one message only";
    });
}

TEST(conn_sender_t, parse_link_frame_refuses_cut_prefixes) {
    struct row_t {
        const char* name;
        bytes_t bytes;
        bool ok;
    } rows[] = {
        {"empty", {}, false},
        {"one byte", {0x00}, false},
        {"id only", {0x00, 0x00}, true},
        {"prefix cut in flags", {0x00, 0x00, 0xff, 0x0a, 0, 0}, false},
        {"block longer than frame",
         {0x00, 0x00, 0xff, 0x0a, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0, 0, 0x0a},
         false},
        {"no packet after block",
         {0x00, 0x00, 0xff, 0x0a, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
         false},
        {"inner type differs",
         {0x00, 0x00, 0xff, 0x0a, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x0b},
         false},
        {"second id not 0",
         {0x00, 0x00, 0xff, 0x0a, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0x0a},
         false},
        {"empty block",
         {0x00, 0x00, 0xff, 0x0a, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x0a},
         true},
        {"0xff on a port", {0x00, 0x02, 0xff}, true},
    };
    for (const row_t& r : rows) {
        link_frame_t f;
        EXPECT_EQ(parse_link_frame(r.bytes.data(), uint32_t(r.bytes.size()), f), r.ok) << r.name;
    }
}

TEST(conn_sender_t, destroyed_channel_translates_nothing) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        test::tcp_pair_t tcp;
        buffered_stream_ref_t stream(new buffered_stream_t(2));
        stream->attach(tcp.socket);
        {
            conn_sender_t channel(stream.get(), true);
            register_test_packets(channel);
        }
        const uint8_t relay[] = {0x00, 0x00, 0x0d, 0x00, 0x00, 0x07};
        fiber::post(fiber::current(),
                    fiber::msg_ref_t(new frame_msg_t(stream.get(),
                                                     base::shared_buffer_t::from_bytes(relay, 6))));
        fiber::msg_ref_t m = test::next_msg(200);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->is<frame_msg_t>()) << test::msg_class(m);
        EXPECT_FALSE(tcp.socket->is_open()) << "the channel closes its stream";
    });
}

// ---- reading on demand during set-up ----

TEST(conn_sender_t, receive_packet_outcomes) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        struct row_t {
            const char* name;
            bytes_t wire;
            bool peer_closes;
            result_t want;
        } rows[] = {
            {"hello", frame({0x00, 0x00, 0x00, 0x00, 0x00, 0x02}), false, result_success},
            {"port frame", frame({0x00, 0x07, 0x00, 0x01}), false, result_protocol_error},
            {"unknown type", frame({0x00, 0x00, 0x33}), false, result_protocol_error},
            {"nothing", {}, false, result_timeout},
            {"peer closes", {}, true, result_closed},
            {"peer closes mid-frame", {0x00, 0x09, 0x00}, true, result_closed},
        };
        for (const row_t& r : rows) {
            link_t l;
            if (!r.wire.empty())
                l.peer_send(r.wire);
            if (r.peer_closes) {
                ::close(l.tcp.peer);
                l.tcp.peer = -1;
            }
            auto [result, packet] = l.channel->receive_packet(deadline_t::after(200));
            EXPECT_EQ(result, r.want) << r.name;
            EXPECT_EQ(bool(packet), r.want.succeeded()) << r.name;
            if (packet) {
                EXPECT_EQ(static_cast<hello_t*>(packet.get())->value, 2);
            }
        }
    });
}

TEST(conn_sender_t, frames_behind_the_awaited_one_wait_for_the_connected_mode) {
    test::run_in_fiber([](fiber::scheduler_t& scheduler) {
        link_t l;
        bytes_t wire = frame({0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
        for (uint8_t port : {1, 2, 3}) {
            bytes_t more = frame({0x00, 0x00, 0x0d, 0x00, 0x00, port});
            wire.insert(wire.end(), more.begin(), more.end());
        }
        l.peer_send(wire);
        auto [result, packet] = l.channel->receive_packet(deadline_t::after(1000));
        ASSERT_EQ(result, result_success);
        EXPECT_FALSE(test::next_msg(100)) << "later frames stay inside the stream";

        // The channel moves to another fiber, which switches to the
        // connected mode and gets the three frames, in order.
        l.channel->release_fiber();
        std::vector<uint16_t> ports;
        fiber::fiber_ref_t relay = fiber::spawn_child(
            scheduler,
            [&] {
                l.channel->bind_fiber();
                l.stream->set_connected();
                while (fiber::msg_ref_t m = test::next_msg(300))
                    if (m->is<test_packet_msg_t>())
                        ports.push_back(static_cast<port_close_t*>(
                                            static_cast<test_packet_msg_t*>(m.get())->packet.get())
                                            ->value);
                l.channel->release_fiber();
            },
            "relay");
        fiber::join(relay.get());
        l.channel->bind_fiber();
        EXPECT_EQ(ports, (std::vector<uint16_t>{1, 2, 3}));
    });
}

}  // namespace
}  // namespace vexnet

namespace vexnet {
namespace {

TEST(buffered_stream_t, end_of_the_link_is_reported_once) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        struct row_t {
            const char* name;
            bool reset;
            const char* want;
            result_t result;
        } rows[] = {
            {"peer closes", false, "close_msg_t", result_closed},
            {"peer resets", true, "error_msg_t", result_t{6, 104}},
        };
        for (const row_t& r : rows) {
            link_t l;
            l.stream->set_connected();
            if (r.reset) {
                linger lg{1, 0};
                setsockopt(l.tcp.peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            }
            l.peer_send(frame({0x00, 0x04, 'a'}));
            ::close(l.tcp.peer);
            l.tcp.peer = -1;
            std::vector<std::string> seen;
            while (fiber::msg_ref_t m = test::next_msg(300)) {
                seen.push_back(test::msg_class(m));
                if (m->is<close_msg_t>() || m->is<error_msg_t>()) {
                    auto* b = static_cast<base_msg_t*>(m.get());
                    EXPECT_EQ(b->stream(), l.stream.get()) << r.name;
                    result_t got = m->is<close_msg_t>()
                                       ? static_cast<close_msg_t*>(m.get())->result()
                                       : static_cast<error_msg_t*>(m.get())->result();
                    EXPECT_EQ(got, r.result) << r.name;
                }
            }
            // A reset may discard the frame before it is read.
            if (!r.reset) {
                EXPECT_EQ(seen, (std::vector<std::string>{"blob_msg_t", r.want})) << r.name;
            } else {
                ASSERT_FALSE(seen.empty());
                EXPECT_EQ(seen.back(), r.want);
                EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(r.want)), 1);
            }
            EXPECT_TRUE(l.stream->is_ended());
            EXPECT_EQ(l.channel->send_blob(1, "x", 1), result_closed) << r.name;
        }
    });
}

}  // namespace
}  // namespace vexnet

#include "tests/vexnet/loopback_peers.h"
#include "vexnet/tls_stream.h"

namespace vexnet {
namespace {

// The whole link stack in connected mode: TCP, TLS, framed stream and
// channel; the TLS peer echoes every byte, so each port frame sent comes
// back as a blob message, in order, big frames included.
TEST(conn_sender_t, connected_link_over_tls_carries_frames_both_ways) {
    const std::vector<uint32_t> sizes = {1, 100, 65000, 3, 40000};
    uint32_t total = 0;
    for (uint32_t s : sizes)
        total += 2 + 2 + s;
    test::tls_peer_t peer(test::tls_peer_t::server_asks_certificate, test::echo_body(total));
    peer.start();
    test::run_in_fiber([&](fiber::scheduler_t&) {
        tcp_socket_ref_t socket(new tcp_socket_t());
        ASSERT_EQ(socket->connect_address(test::loopback4(), test::none6(), peer.port,
                                          deadline_t::after(3000)),
                  result_success);
        tls_stream_ref_t tls(new tls_stream_t());
        tls->set_context(*test::peer_tls_context());
        tls->attach(socket);
        ASSERT_EQ(tls->handshake(false, deadline_t::after(5000)), result_success);
        buffered_stream_ref_t stream(new buffered_stream_t(2));
        stream->attach(tls);
        conn_sender_t channel(stream.get(), true);
        stream->set_connected();
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::vector<uint8_t> body(sizes[i], uint8_t(i + 1));
            ASSERT_EQ(channel.send_blob(uint16_t(i + 1), body.data(), sizes[i]), result_success);
        }
        std::vector<uint32_t> got;
        while (got.size() < sizes.size()) {
            fiber::msg_ref_t m = test::next_msg(3000);
            ASSERT_TRUE(m) << "after " << got.size() << " frames";
            if (!m->is<blob_msg_t>())
                continue;
            auto* b = static_cast<blob_msg_t*>(m.get());
            EXPECT_EQ(b->stream_id, got.size() + 1);
            EXPECT_TRUE(b->bytes.size() == 0 ||
                        b->bytes.data()[b->bytes.size() - 1] == uint8_t(got.size() + 1));
            got.push_back(b->bytes.size());
        }
        EXPECT_EQ(got, sizes);
    });
    peer.join();
}

}  // namespace
}  // namespace vexnet
