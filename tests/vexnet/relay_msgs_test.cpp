#include "vexnet/relay_msgs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "tests/support/trace_capture.h"
#include "vexnet/blob_msg.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {
namespace {

using bytes_t = std::vector<uint8_t>;
using ::test::trace_capture_t;

// Stands in for a connection's packet channel: its tables, and its address
// as the source of what it builds (only ever compared).
struct stand_in_t {
    stand_in_t() { register_relay_packets(table); }
    conn_sender_t* self() { return reinterpret_cast<conn_sender_t*>(this); }
    fiber::msg_ref_t frame(const bytes_t& bytes) {
        return table.translate(
            self(), base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size())));
    }
    relay_packet_table_t table;
};

std::string name_of(const fiber::msg_t& m) {
    base::string_t n;
    m.name(n);
    return n.c_str();
}

TEST(packet_msg_t, frames_of_stream_zero_become_typed_messages) {
    stand_in_t channel;
    stand_in_t other;
    fiber::msg_ref_t m = channel.frame({0, 0, 0x0d, 0, 0x12, 0x34});
    ASSERT_TRUE(m);
    EXPECT_EQ(name_of(*m), "packet_msg_t");
    base::ref_ptr_t<relay_pkt_0d_t> p = packet_msg_t<relay_pkt_0d_t>::from(m.get(), channel.self());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->stream_id, 0x1234);
    EXPECT_FALSE(packet_msg_t<relay_pkt_0c_t>::from(m.get(), channel.self()));  // another class
    EXPECT_FALSE(packet_msg_t<relay_pkt_0d_t>::from(m.get(), other.self()));    // another channel
    EXPECT_FALSE(packet_msg_t<relay_pkt_0d_t>::from(nullptr, channel.self()));

    EXPECT_TRUE(m->is_kind_of(fiber::base_msg_t<void*>::type_id()));
    EXPECT_TRUE(m->is_kind_of(fiber::msg_t::type_id()));
    EXPECT_FALSE(m->is_kind_of(packet_msg_t<relay_pkt_0c_t>::type_id()));
    EXPECT_FALSE(m->is_kind_of(blob_msg_t::type_id()));
    EXPECT_FALSE(m->is_kind_of(conn::base_msg_t::type_id()));
    EXPECT_EQ(fiber::msg_field0<void*>(*m), static_cast<void*>(&channel));
    EXPECT_EQ(*static_cast<uint16_t*>(m->field(2)), 0);
    EXPECT_EQ(*static_cast<uint8_t*>(m->field(3)), 0);
    EXPECT_EQ(m->field(4), nullptr);

    // The packet outlives its message.
    m.reset();
    EXPECT_EQ(p->ref_count(), 1);
    EXPECT_EQ(p->stream_id, 0x1234);
}

TEST(packet_msg_t, frames_that_give_no_packet_message) {
    struct case_t {
        const char* name;
        bytes_t frame;
        const char* logged;  // "" for nothing
    };
    const case_t cases[] = {
        {"type without a class", {0, 0, 0x04, 1}, "no decoder for packet type 4"},
        {"sent-only type", {0, 0, 0x29, 0, 0, 1, 0, 0}, "no decoder for packet type 41"},
        {"wrong revision", {0, 0, 0x0d, 1, 0, 1}, "Invalid packet revision"},
        {"empty body", {0, 0, 0x0d}, "Invalid packet revision"},
        {"short body", {0, 0, 0x0d, 0, 1}, "packet type 13 is truncated"},
        {"no stream id", {0}, ""},
        {"no type byte", {0, 0}, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        stand_in_t channel;
        trace_capture_t trace;
        EXPECT_FALSE(channel.frame(c.frame));
        if (*c.logged) {
            EXPECT_TRUE(trace.contains(c.logged)) << trace.contents();
        }
        // The channel reads on.
        EXPECT_TRUE(channel.frame({0, 0, 0x0c, 0}));
    }
}

TEST(packet_msg_t, port_bytes_become_blobs) {
    stand_in_t channel;
    fiber::msg_ref_t m = channel.frame({0x01, 0x02, 9, 8, 7});
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->is<blob_msg_t>());
    auto* blob = static_cast<blob_msg_t*>(m.get());
    EXPECT_EQ(blob->source(), static_cast<void*>(&channel));
    EXPECT_EQ(blob->stream_id, 0x0102);
    EXPECT_EQ(blob->channel, 0);
    EXPECT_EQ(bytes_t(blob->bytes.data(), blob->bytes.data() + blob->bytes.size()),
              (bytes_t{9, 8, 7}));
    EXPECT_EQ(name_of(*m), "blob_msg_t");
}

prot::packet_ref_t other_decoder(base::prot::data_reader_t& reader) {
    base::ref_ptr_t<relay_pkt_0d_t> p(new relay_pkt_0d_t(0xbeef));
    (void)reader.skip(reader.remaining());
    return prot::packet_ref_t(p.get());
}

TEST(register_relay_packets, keeps_earlier_decoders_and_sets_every_wrapper) {
    stand_in_t channel;  // registered once already
    const auto wrappers = channel.table.wrappers();
    register_relay_packets(channel.table);
    EXPECT_EQ(channel.table.wrappers(), wrappers);

    relay_packet_table_t table;
    table.dispatcher().register_decoder(0x0d, &other_decoder);
    table.wrappers()[0x0d] = nullptr;
    register_relay_packets(table);
    EXPECT_NE(table.wrappers()[0x0d], nullptr);
    const uint8_t body[] = {0x0d, 0, 0, 1};
    fiber::msg_ref_t m = table.decode_packet(nullptr, body, sizeof body);
    base::ref_ptr_t<relay_pkt_0d_t> p = packet_msg_t<relay_pkt_0d_t>::from(m.get(), nullptr);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->stream_id, 0xbeef);  // the component's own decoder

    // A decoded packet without a message class is logged and dropped.
    table.wrappers()[0x0d] = nullptr;
    trace_capture_t trace;
    EXPECT_FALSE(table.decode_packet(nullptr, body, sizeof body));
    EXPECT_TRUE(trace.contains("relay packet type 13 has no message class")) << trace.contents();
}

TEST(relay_packets, wire_forms) {
    struct case_t {
        const char* name;
        prot::packet_ref_t packet;
        bytes_t wire;
    };
    const case_t cases[] = {
        {"0x0c", new relay_pkt_0c_t(), {0x0c, 0}},
        {"0x0d", new relay_pkt_0d_t(0x1234), {0x0d, 0, 0x12, 0x34}},
        {"0x29", new relay_pkt_29_t(7), {0x29, 0, 0, 7, 0, 0}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        base::prot::byte_buffer_t buffer;
        base::prot::data_writer_be_t writer(buffer);
        base::prot::write_message(writer, *c.packet);
        EXPECT_EQ(bytes_t(buffer.read_pointer(), buffer.read_pointer() + buffer.readable()),
                  c.wire);
    }
}

TEST(conn_msgs, type_tests_names_and_fields) {
    auto* connection = reinterpret_cast<client_conn_t*>(0x1000);
    fiber::msg_ref_t recv(
        new conn::recv_msg_t(connection, 5, base::shared_buffer_t::from_bytes("ab", 2)));
    EXPECT_TRUE(recv->is<conn::recv_msg_t>());
    EXPECT_TRUE(recv->is<conn::base_msg_t>());
    EXPECT_FALSE(recv->is<conn::close_msg_t>());
    EXPECT_FALSE(recv->is<base_msg_t>());  // the packet-stream family
    EXPECT_EQ(fiber::msg_field0<client_conn_t*>(*recv), connection);
    EXPECT_EQ(*static_cast<uint16_t*>(recv->field(1)), 5);
    EXPECT_EQ(recv->field(3), nullptr);

    fiber::msg_ref_t ok(
        new conn::request_success_msg_t(connection, 9, prot::packet_ref_t(new relay_pkt_0c_t())));
    EXPECT_EQ(*static_cast<uint32_t*>(ok->field(1)), 9u);
    EXPECT_NE(ok->field(2), nullptr);
    EXPECT_EQ(ok->field(3), nullptr);
    EXPECT_FALSE(ok->is<conn::base_msg_t>());

    struct case_t {
        fiber::msg_ref_t message;
        const char* name;
        bool notification;
    };
    const case_t cases[] = {
        {new conn::send_blob_msg_t(-1, {}), "send_blob_msg_t", false},
        {new conn::send_packet_msg_t(nullptr), "send_packet_msg_t", false},
        {new conn::send_prefixed_packet_msg_t(nullptr, {}), "send_prefixed_packet_msg_t", false},
        {new conn::request_send_msg_t(nullptr), "request_send_msg_t", false},
        {new conn::queued_packet_posted_msg_t(), "queued_packet_posted_msg_t", false},
        {new conn::request_posted_msg_t(), "request_posted_msg_t", false},
        {new conn::request_error_msg_t(connection, 1, result_timeout), "request_error_msg_t",
         false},
        {new conn::connect_msg_t(connection), "connect_msg_t", true},
        {new conn::close_msg_t(connection, result_closed), "close_msg_t", true},
        {new conn::disconnect_msg_t(connection, result_closed), "disconnect_msg_t", true},
        {new conn::send_ntf_msg_t(connection), "send_ntf_msg_t", true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_of(*c.message), c.name);
        EXPECT_EQ(c.message->is<conn::base_msg_t>(), c.notification);
        EXPECT_TRUE(c.message->is<fiber::msg_t>());
        EXPECT_EQ(c.message->field(7), nullptr);
    }
    EXPECT_EQ(*static_cast<result_t*>(cases[8].message->field(1)), result_closed);
}

}  // namespace
}  // namespace vexnet
