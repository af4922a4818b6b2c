#include "ipc/ipc_packets.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "prot/dispatch.h"
#include "prot/session_channel.h"
#include "prot/session_frame.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/ipc/test_packets.h"

namespace ipc {
namespace {

using bytes_t = std::vector<uint8_t>;

bytes_t wire_of(const prot::packet_t& packet) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, packet);
    const uint8_t* p = buffer.read_pointer();
    return bytes_t(p, p + buffer.readable());
}

// Decodes `wire` with every class of this space registered; none when the
// dispatcher refuses it.
prot::packet_ref_t decode(const bytes_t& wire) {
    base::prot::message_dispatcher_t d;
    d.register_decoder(0x03, &base::prot::decode_packet<prot::session_frame_pkt_t>);
    d.register_decoder(0x06, &base::prot::decode_packet<ipc_hello_pkt_t>);
    d.register_decoder(0x16, &base::prot::decode_packet<ipc_pkt_16_t>);
    d.register_decoder(0x25, &base::prot::decode_packet<ipc_user_identity_pkt_t>);
    d.register_decoder(0x2a, &base::prot::decode_packet<ipc_hello_reply_pkt_t>);
    d.register_decoder(0x4a, &base::prot::decode_packet<ipc_value_list_pkt_t>);
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    return d.dispatch(reader);
}

template <typename P>
prot::packet_ref_t build(void (*fill)(P&)) {
    base::ref_ptr_t<P> p(new P());
    fill(*p);
    return prot::packet_ref_t(p.get());
}

TEST(ipc_packets, golden_bytes_and_round_trips) {
    struct case_t {
        const char* label;
        prot::packet_ref_t packet;
        bytes_t wire;
    };
    const case_t cases[] = {
        {"refusal of a duplicate hello", new ipc_hello_reply_pkt_t(1), {0x2a, 0x01}},
        {"empty value list", new ipc_value_list_pkt_t(), {0x4a, 0, 0, 0, 0}},
        {"two values",
         build<ipc_value_list_pkt_t>([](auto& p) {
             p.values = {-1, 7};
         }),
         {0x4a, 0, 0, 0, 2, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 7}},
        {"hello without properties", new ipc_hello_pkt_t(), {0x06, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"hello with the language",
         build<ipc_hello_pkt_t>([](auto& p) {
             p.properties.entries.insert("client.language", "de");
             p.flags = 1;
         }),
         {0x06, 0,   0,   0,   1,   0,   0,   0, 15, 'c', 'l', 'i', 'e', 'n', 't', '.', 'l',
          'a',  'n', 'g', 'u', 'a', 'g', 'e', 0, 0,  0,   2,   'd', 'e', 0,   0,   0,   1}},
        {"default identity",
         build<ipc_user_identity_pkt_t>([](auto& p) { p.desktop_session = 0xffffffff; }),
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 1, '-', 0, 0, 0, 1, '-', 0, 0xff, 0xff, 0xff, 0xff}},
        {"identity with a picture",
         build<ipc_user_identity_pkt_t>([](auto& p) {
             p.identity.flag = true;
             p.identity.number = 3;
             p.identity.name = "ann";
             p.identity.picture = base::shared_buffer_t::from_bytes("\x89P", 2);
         }),
         {0x25, 1, 0,   0, 0, 3, 0, 0, 0,    3,   'a', 'n', 'n', 0, 0,
          0,    1, '-', 1, 0, 0, 0, 2, 0x89, 'P', 0,   0,   0,   0}},
        {"value 0 of 0x16", new ipc_pkt_16_t(0), {0x16, 0}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        const bytes_t wire = wire_of(*c.packet);
        EXPECT_EQ(wire, c.wire);
        prot::packet_ref_t back = decode(wire);
        ASSERT_TRUE(back);
        EXPECT_EQ(wire_of(*back), wire);  // field for field
    }
}

TEST(ipc_packets, hostile_counts_and_lengths_are_refused) {
    struct case_t {
        const char* label;
        bytes_t wire;
    };
    const case_t cases[] = {
        {"value count beyond the bytes", {0x4a, 0x40, 0, 0, 0, 0, 0, 0, 1}},
        {"property count beyond the bytes", {0x06, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}},
        {"property text beyond the bytes", {0x06, 0, 0, 0, 1, 0x7f, 0xff, 0xff, 0xff, 'a'}},
        {"picture beyond the bytes",
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}},
        {"frame payload beyond the bytes", {0x03, 0, 0, 1, 0, 7}},
        {"hello without flags", {0x06, 0, 0, 0, 0}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        test::trace_capture_t trace;
        EXPECT_FALSE(decode(c.wire));
    }
}

// Decoded from a shared buffer (as every stream delivers), a frame's
// payload is a view of that buffer: no copy, the same bytes out again.
TEST(ipc_packets, a_session_frame_from_a_shared_buffer_views_its_payload) {
    prot::session_frame_pkt_t frame;
    const bytes_t record(60 * 1024, 0x5a);
    frame.payload = base::shared_buffer_t::from_bytes(record.data(), uint32_t(record.size()));
    frame.send_class = 5;
    frame.frame_flags = 2;
    frame.channel = 7;
    const bytes_t wire = wire_of(frame);
    const base::shared_buffer_t received =
        base::shared_buffer_t::from_bytes(wire.data(), uint32_t(wire.size()));

    base::prot::message_dispatcher_t d;
    d.register_decoder(0x03, &base::prot::decode_packet<prot::session_frame_pkt_t>);
    base::prot::data_reader_be_t reader(received);
    prot::packet_ref_t back = d.dispatch(reader);
    ASSERT_TRUE(back);
    const auto& decoded = static_cast<const prot::session_frame_pkt_t&>(*back);
    EXPECT_EQ(decoded.payload.block(), received.block());
    EXPECT_EQ(decoded.payload.data(), received.data() + 5);  // type byte, length
    EXPECT_EQ(decoded.payload.size(), record.size());
    EXPECT_EQ(decoded.channel, 7u);
    EXPECT_EQ(wire_of(decoded), wire);
}

TEST(ipc_packets, repeated_property_keeps_its_first_value_and_hello_language) {
    const bytes_t wire = {0x06, 0, 0, 0, 2,   0, 0, 0, 1, 'k', 0, 0, 0, 1, 'a',
                          0,    0, 0, 1, 'k', 0, 0, 0, 1, 'b', 0, 0, 0, 0};
    prot::packet_ref_t p = decode(wire);
    ASSERT_TRUE(p);
    auto& hello = static_cast<ipc_hello_pkt_t&>(*p);
    EXPECT_EQ(hello.properties.entries.count(), 1u);
    EXPECT_EQ(hello.properties.entries.find("k")->value, "a");

    prot::packet_ref_t fr(ipc_hello_pkt_t::for_language("fr"));
    EXPECT_EQ(static_cast<ipc_hello_pkt_t&>(*fr).properties.entries.find("client.language")->value,
              "fr");
    EXPECT_EQ(static_cast<ipc_hello_pkt_t&>(*fr).flags, 0u);
    const char* lang = getenv("LANG");
    const std::string saved = lang ? lang : "";
    setenv("LANG", "de_DE.UTF-8", 1);
    prot::packet_ref_t env(ipc_hello_pkt_t::for_language(""));
    EXPECT_EQ(static_cast<ipc_hello_pkt_t&>(*env).properties.entries.find("client.language")->value,
              "de");
    if (lang)
        setenv("LANG", saved.c_str(), 1);
    else
        unsetenv("LANG");
}

// A session channel whose parent is a real mailbox channel: one packet
// crosses the pair inside a session frame and decodes equal.
TEST(ipc_packets, session_frame_crosses_a_mailbox_channel_pair) {
    test::name_scope_t names;
    base::thread_pool_t pool(2);
    pool.start();
    ipc_channel_t listener(pool);
    std::unique_ptr<ipc_channel_t> server;
    test::event_count_t accepted;
    listener.set_request_handler([&] {
        auto c = std::make_unique<ipc_channel_t>(pool);
        if (c->accept(listener)) {
            server = std::move(c);
            accepted.bump();
        }
    });
    ASSERT_TRUE(listener.listen(names.prefix(), test::self_handle(1)));
    pool.run_on_ctrl([&] { listener.start(); });
    pool.sync();

    ipc_channel_t client(pool);
    ASSERT_TRUE(client.connect(names.prefix(), test::self_handle(2), test::self_handle(1)));
    prot::session_channel_t sending(client, -1, false);
    EXPECT_EQ(client.statistics().bytes_sent, 0u);
    pool.run_on_ctrl([&] { client.start(); });
    pool.sync();
    ASSERT_TRUE(accepted.wait_at_least(1, 5000));

    test::collector_t received;
    {
        prot::session_channel_t root(*server, -1, false);
        root.subscribe(base::prot::make_packet_handler(&received, &test::collector_t::on_blob));
        pool.run_on_ctrl([&] { server->start(); });
        pool.sync();
        sending.send(test::blob_packet_t(17, "frame body"), 5, -1);
        ASSERT_TRUE(received.wait_count(1, 5000));
        EXPECT_EQ(received.seqs(), (std::vector<uint32_t>{17}));
        EXPECT_EQ(received.bodies(), (std::vector<std::string>{"frame body"}));
        EXPECT_EQ(root.statistics().bytes_received, sending.statistics().bytes_sent);
        pool.run_on_ctrl([&] { server->stop(); });
        pool.sync();
    }
    pool.run_on_ctrl([&] {
        client.stop();
        listener.stop();
    });
    pool.sync();
    pool.stop();
}

}  // namespace
}  // namespace ipc
