// Golden bytes, round trips and hostile bodies of the hub's own packets
// and of IPC 0x55 and 0x37.
#include "service/hub/hub_packets.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "service/hub/service_packets.h"
#include "tests/abook/abook_wire.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/trace_capture.h"
#include "vexnet/relay_config.h"
#include "vexnet/relay_services.h"

namespace service {
namespace {

using ::test::body_of;
using ::test::bytes_t;
using ::test::read_body;
using ::test::wire_of;

// Big-endian byte builders of the roster tables.
using abook::test::cat;
using abook::test::u32;
using abook::test::u64;

template <typename P>
prot::packet_ref_t make(const std::function<void(P&)>& fill) {
    base::ref_ptr_t<P> p(new P());
    fill(*p);
    return prot::packet_ref_t(p.get());
}

prot::packet_ref_t decode(hub_receiver_t receiver, const bytes_t& wire) {
    base::prot::message_dispatcher_t d;
    install_hub_decoders(receiver, d);
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    return d.dispatch(reader);
}

// A remote configuration answer with one signed entry.
vexnet::relay_pkt_3d_t* sample_config() {
    auto* config = new vexnet::relay_pkt_3d_t();
    config->request_id = 9;
    config->result = vexnet_success;
    vexnet::config_entry_t entry;
    entry.entry_flags = vexnet::config_entry_t::flag_signed;
    entry.id = 3;
    entry.version = 4;
    entry.kind = 5;
    entry.items.push_back({1, 2, "qx.a", "b"});
    entry.signature = base::shared_buffer_t::from_bytes("sig", 3);
    config->entries.push_back(entry);
    return config;
}

struct golden_t {
    const char* name;
    prot::packet_ref_t packet;
    bytes_t body;  // after the type byte
};

TEST(hub_packets, golden_bodies) {
    const golden_t cases[] = {
        {"0x1d kind 2 has no text", new ipc_pkt_1d_t(2, "ignored", 0), cat({u32(2), u32(0)})},
        {"0x1d kind 1 carries its text", new ipc_pkt_1d_t(1, "ab", 0),
         cat({u32(1), u32(2), {0x61, 0x62}, u32(0)})},
        {"0x1d kind 6 carries its text", new ipc_pkt_1d_t(6, "", 9), cat({u32(6), u32(0), u32(9)})},
        {"0x1b op 0: empty options, alias", new ipc_pkt_1b_t("x", base::shared_buffer_t()),
         cat({u32(0), u32(0), u32(1), {0x78}})},
        {"0x1b op 5: client ID", new ipc_pkt_1b_t(5, 7, base::shared_buffer_t()),
         cat({u32(5), u32(0), u32(7)})},
        {"0x26 count 0 ends after the count", make<ipc_pkt_26_t>([](auto& p) {
             p.request = 1;
             p.param = 2;
         }),
         cat({u32(1), u64(2), u32(0)})},
        {"0x26 with ids", make<ipc_pkt_26_t>([](auto& p) {
             p.client_ids = {5, 6};
         }),
         cat({u32(0), u64(0), u32(2), u32(5), u32(6)})},
        {"0x27 count 0 ends after the count", new ipc_pkt_27_t(), cat({{0}, u32(0), u32(0)})},
        {"0x27 with states", make<ipc_pkt_27_t>([](auto& p) {
             p.result = vexnet_success;
             p.states = {{7, 1}};
         }),
         cat({{1}, u32(1), u32(1), u32(7), {1}})},
        {"0x6f count 0 ends after the count", new ipc_pkt_6f_t(), u32(0)},
        {"0x12 command 0 is one byte", new ipc_pkt_12_t(0, 2, 7), {0}},
        {"0x12 command 3 carries argument and value", new ipc_pkt_12_t(3, 2, 7),
         cat({{3, 2}, u32(7)})},
        {"0x1a signed counts", new ipc_pkt_1a_t(-1, 2), cat({u32(0xffffffff), u32(2)})},
        {"0x22 removal", new ipc_pkt_22_t(result_success, true), cat({{0}, u32(1), {1}})},
        {"0x30 text before result", new ipc_pkt_30_t(vexnet_success, "t"),
         cat({u32(1), {0x74}, {1}, u32(1)})},
        {"0x6d", new ipc_pkt_6d_t(1, 0x10, 1), cat({u32(1), u32(0x10), {1}})},
        {"0x19", new ipc_pkt_19_t(2, 3), cat({{2}, u32(3)})},
        {"0x19 a woa wake of client 4711",
         new ipc_pkt_19_t(1, 4711),
         {0x01, 0x00, 0x00, 0x12, 0x67}},
        {"0x07", new ipc_pkt_07_t(6), u32(6)},
        {"0x21", new ipc_pkt_21_t("n"), cat({u32(1), {0x6e}})},
        {"0x3b no body", new ipc_pkt_3b_t(), {}},
        {"0x63 no body", new ipc_pkt_63_t(), {}},
        {"0x55 session, pid, handle 0", new ipc_pkt_55_t(4, base::process_handle_from_pid(77)),
         cat({u32(4), u32(77), u64(0)})},
        {"0x37 kind 1 without numbers writes count 0", make<ipc_pkt_37_t>([](auto& p) {
             p.kind = 1;
             p.value = 5;
         }),
         cat({{0, 1}, u64(5), u32(0)})},
        {"0x37 kind 3 writes only kind and value", make<ipc_pkt_37_t>([](auto& p) {
             p.kind = 3;
             p.value = 5;
             p.ids = {1};
         }),
         cat({{0, 3}, u64(5)})},
    };
    for (const golden_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_of(*c.packet), c.body);
    }
}

// Every class decodes its own bytes back to the same bytes, through the
// receiver that takes it, and every shorter body is refused.
TEST(hub_packets, round_trip_and_every_truncation_fails) {
    test::trace_capture_t trace;  // one line per refused truncation
    vexnet::connector_address_record_t record;
    record.state = vexnet::connector_state_t::connected;
    record.method = "tls";
    record.attempts.push_back({"tls", "relay:443", 1, vexnet_success});
    struct case_t {
        const char* name;
        hub_receiver_t receiver;
        prot::packet_ref_t packet;
    };
    const case_t cases[] = {
        {"0x1b alias", hub_receiver_t::service,
         new ipc_pkt_1b_t("alias", base::shared_buffer_t::from_bytes("opt", 3))},
        {"0x1b client", hub_receiver_t::service,
         new ipc_pkt_1b_t(3, 42, base::shared_buffer_t::from_bytes("o", 1))},
        {"0x1c", hub_receiver_t::gui, make<ipc_pkt_1c_t>([](auto& p) {
             p.result = vexnet_success;
             p.peer.client_id = 42;
             p.peer.name = "office";
             p.address = vexnet::address_t::from_client_id(42);
         })},
        {"0x1d", hub_receiver_t::gui, new ipc_pkt_1d_t(1, "abc", 3)},
        {"0x26", hub_receiver_t::service,
         make<ipc_pkt_26_t>([](auto& p) { p.client_ids = {1, 2, 3, 4, 5, 6, 7}; })},
        {"0x27", hub_receiver_t::gui, make<ipc_pkt_27_t>([](auto& p) {
             p.states = {{1, 0}, {2, 1}};
         })},
        {"0x2f", hub_receiver_t::service, new ipc_pkt_2f_t("req")},
        {"0x3e", hub_receiver_t::gui, make<ipc_pkt_3e_t>([](auto& p) {
             p.file_name = "f";
             p.folder = "d";
             p.data = base::shared_buffer_t::from_bytes("xy", 2);
             p.number = 3;
             p.state = ipc_pkt_3e_t::state_running;
             p.progress = 99;
         })},
        {"0x59", hub_receiver_t::gui, new ipc_pkt_59_t(0, record)},
        {"0x62", hub_receiver_t::gui, new ipc_pkt_62_t(sample_config(), 11, 12)},
        {"0x62 without embedded packet", hub_receiver_t::service, new ipc_pkt_62_t(nullptr, 1, 2)},
        // One entry: the bucket order of several depends on insertion history.
        {"0x6f", hub_receiver_t::gui,
         make<ipc_pkt_6f_t>([](auto& p) { (void)p.flags.insert(7, uint8_t(1)); })},
        {"0x12", hub_receiver_t::service, new ipc_pkt_12_t(3, 1, 2)},
        {"0x6d", hub_receiver_t::service, new ipc_pkt_6d_t(0, 1, 1)},
        {"0x55", hub_receiver_t::service, new ipc_pkt_55_t(1, {2, 3})},
        {"0x37 numbers", hub_receiver_t::gui, make<ipc_pkt_37_t>([](auto& p) {
             p.kind = 1;
             p.ids = {1, 2, 3, 4, 5, 6};
         })},
        {"0x37 packet", hub_receiver_t::gui, make<ipc_pkt_37_t>([](auto& p) {
             p.kind = 2;
             p.embedded.append("\x41zz", 3);
         })},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes_t wire = wire_of(*c.packet);
        prot::packet_ref_t back = decode(c.receiver, wire);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type_code(), c.packet->type_code());
        EXPECT_EQ(wire_of(*back), wire);
        for (size_t n = 1; n < wire.size(); ++n)
            EXPECT_FALSE(decode(c.receiver, bytes_t(wire.begin(), wire.begin() + n))) << n;
    }
}

TEST(hub_packets, fields_read_back) {
    ipc_pkt_1b_t alias;
    ASSERT_TRUE(read_body(cat({u32(0), u32(2), {1, 2}, u32(1), {0x78}}), alias));
    EXPECT_EQ(alias.op, 0u);
    EXPECT_EQ(alias.options.size(), 2u);
    EXPECT_EQ(alias.alias, "x");
    ipc_pkt_1b_t client;
    ASSERT_TRUE(read_body(cat({u32(5), u32(0), u32(7)}), client));
    EXPECT_EQ(client.client_id, 7u);
    EXPECT_TRUE(client.alias.empty());

    ipc_pkt_26_t ids;
    ASSERT_TRUE(read_body(cat({u32(9), u64(8), u32(2), u32(5), u32(6)}), ids));
    EXPECT_EQ(ids.request, 9u);
    EXPECT_EQ(ids.param, 8u);
    EXPECT_EQ(ids.client_ids, (std::vector<uint32_t>{5, 6}));

    ipc_pkt_55_t started;
    ASSERT_TRUE(read_body(cat({u32(4), u32(77), u64(0)}), started));
    EXPECT_EQ(started.session, 4u);
    EXPECT_EQ(started.process.pid, 77);
    EXPECT_EQ(started.process.tag, 0u);

    ipc_pkt_12_t command;
    uint32_t left = 0;
    ASSERT_TRUE(read_body({1, 2, 3, 4, 5}, command, &left));
    EXPECT_EQ(command.command, 1);
    EXPECT_EQ(left, 4u);  // no argument without command 3

    // Every 0x6f entry arrives, whatever the bucket order.
    ipc_pkt_6f_t many;
    for (uint32_t k = 0; k < 9; ++k)
        (void)many.flags.insert(k * 7, uint8_t(k));
    ipc_pkt_6f_t many_back;
    ASSERT_TRUE(read_body(body_of(many), many_back));
    ASSERT_EQ(many_back.flags.count(), 9u);
    for (uint32_t k = 0; k < 9; ++k)
        EXPECT_EQ(many_back.flags.find(k * 7)->value, k);

    // A repeated 0x6f key keeps its first value.
    ipc_pkt_6f_t flags;
    ASSERT_TRUE(read_body(cat({u32(2), u32(1), {5}, u32(1), {6}}), flags));
    ASSERT_EQ(flags.flags.count(), 1u);
    EXPECT_EQ(flags.flags.find(1)->value, 5);

    base::ref_ptr_t<vexnet::relay_pkt_3d_t> config(sample_config());
    ipc_pkt_62_t sent(config.get(), 11, 12);
    ipc_pkt_62_t got;
    ASSERT_TRUE(read_body(body_of(sent), got));
    EXPECT_EQ(got.stamp, 11u);
    EXPECT_EQ(got.value, 12u);
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> embedded = got.config.load();
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->request_id, 9u);
    ASSERT_EQ(embedded->entries.size(), 1u);
    EXPECT_EQ(embedded->entries[0].items[0].key, "qx.a");
}

// Counts and lengths the bytes cannot hold fail the reader before any room
// is made for them.
TEST(hub_packets, hostile_counts_and_lengths_allocate_nothing) {
    ipc_pkt_26_t ids;
    EXPECT_FALSE(read_body(cat({u32(0), u64(0), u32(0xffffffff), u32(1), u32(2), u32(3)}), ids));
    EXPECT_TRUE(ids.client_ids.empty());
    EXPECT_LE(ids.client_ids.capacity(), 5u);

    ipc_pkt_1b_t options;
    EXPECT_FALSE(read_body(cat({u32(0), u32(0x7fffffff), {1, 2, 3}}), options));
    EXPECT_EQ(options.options.size(), 0u);

    ipc_pkt_27_t states;
    EXPECT_FALSE(read_body(cat({{1}, u32(1), u32(0xffffffff), u32(1), {1}}), states));
    EXPECT_TRUE(states.states.empty());

    ipc_pkt_6f_t flags;
    EXPECT_FALSE(read_body(cat({u32(0x40000000), u32(1), {1}}), flags));
    EXPECT_EQ(flags.flags.count(), 0u);

    ipc_pkt_37_t numbers;
    EXPECT_FALSE(read_body(cat({{0, 1}, u64(0), u32(0x20000000), u64(1)}), numbers));
    EXPECT_TRUE(numbers.ids.empty());
    ipc_pkt_37_t payload;
    EXPECT_FALSE(read_body(cat({{0, 2}, u64(0), u32(0xfffffff0), {1, 2}}), payload));
    EXPECT_EQ(payload.embedded.readable(), 0u);

    ipc_pkt_1d_t text;
    EXPECT_FALSE(read_body(cat({u32(1), u32(100), {1}}), text));
}

TEST(hub_packets, revision_of_0x62_and_of_its_embedded_packet) {
    const bytes_t good = body_of(ipc_pkt_62_t(sample_config(), 1, 2));
    struct case_t {
        const char* name;
        bytes_t body;
        uint8_t expected;
        uint8_t received;
    };
    bytes_t wrong_outer = good;
    wrong_outer[0] = 1;
    bytes_t wrong_inner = good;
    wrong_inner[1] = 0;  // the 0x3d packet is revision 1
    const case_t cases[] = {
        {"first body byte 1", wrong_outer, 0, 1},
        {"embedded 0x3d revision 0", wrong_inner, 1, 0},
        {"no body at all", {}, 0, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ipc_pkt_62_t packet;
        base::prot::data_reader_be_t reader(c.body.data(), uint32_t(c.body.size()));
        try {
            packet.deserialise(reader);
            ADD_FAILURE() << "no exception";
        } catch (const base::prot::invalid_revision_t& e) {
            EXPECT_EQ(e.expected_revision(), c.expected);
            EXPECT_EQ(e.received_revision(), c.received);
            EXPECT_EQ(std::string(e.what()), "Invalid packet revision");
        }
        EXPECT_FALSE(packet.config.load());
    }

    // Through a dispatcher the packet is dropped with a log line.
    test::trace_capture_t trace;
    EXPECT_FALSE(decode(hub_receiver_t::gui, cat({{0x62}, wrong_outer})));
    EXPECT_TRUE(trace.contains("Invalid packet revision")) << trace.contents();
}

TEST(hub_packets, each_receiver_decodes_its_codes_with_the_matching_class) {
    struct set_t {
        hub_receiver_t receiver;
        std::vector<uint8_t> codes;
    };
    const set_t sets[] = {
        {hub_receiver_t::service, {std::begin(hub_codes::service), std::end(hub_codes::service)}},
        {hub_receiver_t::gui, {std::begin(hub_codes::gui), std::end(hub_codes::gui)}},
    };
    for (const set_t& s : sets) {
        base::prot::message_dispatcher_t d;
        install_hub_decoders(s.receiver, d);
        uint32_t installed = 0;
        for (uint32_t code = 0; code < 256; ++code)
            installed += d.has_decoder(uint8_t(code)) ? 1 : 0;
        EXPECT_EQ(installed, s.codes.size());
        for (uint8_t code : s.codes) {
            SCOPED_TRACE(code);
            EXPECT_TRUE(d.has_decoder(code));
        }
    }

    // A decoder another party put in a slot stays.
    base::prot::message_dispatcher_t d;
    d.register_decoder(0x1b, &base::prot::decode_packet<ipc_pkt_21_t>);
    install_hub_decoders(hub_receiver_t::service, d);
    const bytes_t wire = cat({{0x1b}, u32(1), {0x7a}});
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    prot::packet_ref_t p = d.dispatch(reader);
    ASSERT_TRUE(p);
    EXPECT_NE(dynamic_cast<ipc_pkt_21_t*>(p.get()), nullptr);
}

TEST(ipc_pkt_37_t, built_from_a_server_notification) {
    vexnet::relay_pkt_2e_t numbers;
    numbers.notification_kind = 1;
    numbers.notification_value = 77;
    numbers.notification_ids = {1, 2};
    ipc_pkt_37_t from_numbers(numbers);
    EXPECT_EQ(from_numbers.kind, 1);
    EXPECT_EQ(from_numbers.value, 77u);
    EXPECT_EQ(from_numbers.ids, (std::vector<uint64_t>{1, 2}));

    // Kind 2: the attached packet's type byte, then its body.
    const prot::packet_ref_t attached(new ipc_pkt_1a_t(1, 2));
    vexnet::relay_pkt_2e_t wrapped(attached);
    wrapped.notification_value = 5;
    ipc_pkt_37_t from_packet(wrapped);
    EXPECT_EQ(from_packet.kind, 2);
    EXPECT_EQ(::test::bytes_of(from_packet.embedded), wire_of(*attached));
    EXPECT_EQ(body_of(from_packet), cat({{0, 2}, u64(5), u32(9), wire_of(*attached)}));

    // Kind 2 without a packet: an empty payload.
    vexnet::relay_pkt_2e_t bare;
    bare.notification_kind = 2;
    EXPECT_EQ(body_of(ipc_pkt_37_t(bare)), cat({{0, 2}, u64(0), u32(0)}));
}

}  // namespace
}  // namespace service
