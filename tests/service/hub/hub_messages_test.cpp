// The hub's messages and packet messages: kind tests by type id, the
// typed take-outs with their source checks, and the wrapper tables a
// connection carries (decoder kept, factory set, drops logged).
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/client_stats_packet.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/controller_packets.h"
#include "prot/option_packets.h"
#include "prot/setup_packets.h"
#include "service/admission/admission_msgs.h"
#include "service/hub/hub_wrappers.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/hub/request_router.h"
#include "service/hub/service_msgs.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/queue_fixture.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_msgs.h"

namespace service {
namespace {

using ipc::test::run_in_fiber;

// An unrelated class: its id is known to no other class.
class unrelated_msg_t : public fiber::msg_impl_t<unrelated_msg_t> {
public:
    [[maybe_unused]] static constexpr const char* class_name = "unrelated_msg_t";
};

std::vector<fiber::msg_ref_t> every_hub_message() {
    prot::packet_ref_t p(new ipc::ipc_pkt_75_t);
    int source = 0;
    return {
        new flush_telemetry_msg_t,
        new send_packet_msg_t(p.get()),
        new connectivity_changed_msg_t(2),
        new forward_packet_msg_t(7, p.get(), 3),
        new settings_update_msg_t(13),
        new force_update_msg_t(1, 2),
        new base_msg_t(&source),
        make_packet_msg<ipc::ipc_pkt_75_t>(&source, p, 0, 0),
        new req_received_msg_t(5, p.get()),
        new admission::send_packet_msg_t(p.get()),
        new admission::forward_msg_t(p.get()),
    };
}

TEST(hub_messages, kind_tests_answer_for_the_class_and_the_root_only) {
    for (const fiber::msg_ref_t& m : every_hub_message()) {
        SCOPED_TRACE(fiber::msg_name(m.get()).c_str());
        EXPECT_FALSE(m->is_kind_of(unrelated_msg_t::type_id()));
        EXPECT_TRUE(m->is_kind_of(fiber::msg_t::type_id()));
        EXPECT_EQ(m->field(7), nullptr) << "past the last field";
    }
}

TEST(hub_messages, the_two_send_packet_classes_share_a_name_but_not_a_type_id) {
    EXPECT_NE(send_packet_msg_t::type_id(), admission::send_packet_msg_t::type_id());
    EXPECT_STREQ(send_packet_msg_t::class_name, admission::send_packet_msg_t::class_name);
    // Two packet message instances: one name, two ids.
    EXPECT_NE(packet_msg_t<ipc::ipc_pkt_75_t>::type_id(),
              packet_msg_t<ipc::ipc_delete_config_cache_pkt_t>::type_id());
    EXPECT_STREQ(packet_msg_t<ipc::ipc_pkt_75_t>::class_name,
                 packet_msg_t<ipc::ipc_delete_config_cache_pkt_t>::class_name);
    // A packet message is also a base_msg_t.
    int source = 0;
    fiber::msg_ref_t m(make_packet_msg<ipc::ipc_pkt_75_t>(&source, new ipc::ipc_pkt_75_t, 0, 0));
    EXPECT_TRUE(m->is_kind_of(base_msg_t::type_id()));
}

TEST(hub_messages, field_zero_of_a_base_msg_is_its_source) {
    int source = 0;
    base_msg_t m(&source);
    EXPECT_EQ(m.field(0), static_cast<void*>(&m.value));
    EXPECT_EQ(m.value, &source);
}

TEST(hub_messages, msg_as_from_needs_the_class_and_that_very_source) {
    int a = 0;
    int b = 0;
    fiber::msg_ref_t from_a(new base_msg_t(&a));
    fiber::msg_ref_t from_none(new base_msg_t(nullptr));
    EXPECT_EQ(fiber::msg_as_from<base_msg_t>(from_a, &a), from_a.get());
    EXPECT_EQ(fiber::msg_as_from<base_msg_t>(from_a, &b), nullptr) << "another source";
    EXPECT_EQ(fiber::msg_as_from<base_msg_t>(from_none, nullptr), nullptr) << "null source";
    EXPECT_EQ(fiber::msg_as_from<base_msg_t>(from_a, nullptr), nullptr);
    EXPECT_EQ(fiber::msg_as_from<unrelated_msg_t>(from_a, &a), nullptr) << "another class";
    EXPECT_EQ(fiber::msg_as<base_msg_t>(fiber::msg_ref_t()), nullptr);
    EXPECT_EQ(admission::msg_cast_from<base_msg_t>(from_a, &a), from_a.get());
    EXPECT_EQ(admission::msg_cast<unrelated_msg_t>(from_a), nullptr);
    EXPECT_EQ(fiber::msg_as_from<base_msg_t>(fiber::msg_ref_t(), &a), nullptr);
    EXPECT_FALSE(packet_from<ipc::ipc_pkt_75_t>(&a, fiber::msg_ref_t()));
}

TEST(hub_messages, msg_as_from_takes_the_landed_socket_and_timer_messages) {
    run_in_fiber([](fiber::scheduler_t&) {
        ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_raw));
        ipc::ipc_stream_ref_t other(new ipc::ipc_stream_t(vexnet::framing_raw));
        fiber::msg_ref_t accept(new ipc::accept_msg_t(stream.get()));
        fiber::msg_ref_t closed(new vexnet::close_msg_t(stream.get(), result_closed));
        EXPECT_EQ(fiber::msg_as_from<ipc::accept_msg_t>(accept, stream.get()), accept.get());
        EXPECT_EQ(fiber::msg_as_from<vexnet::close_msg_t>(closed, stream.get()), closed.get());
        EXPECT_EQ(fiber::msg_as_from<vexnet::close_msg_t>(closed, other.get()), nullptr);
        fiber::timer_t timer;
        timer.start(1);
        fiber::msg_ref_t expired = fiber::receive(false);
        ASSERT_TRUE(expired);
        EXPECT_EQ(fiber::msg_as_from<fiber::timer_t::expired_msg_t>(expired, &timer),
                  expired.get());
    });
}

TEST(packet_messages, packet_from_refuses_another_source_or_class_and_takes_no_reference) {
    int socket_a = 0;
    int socket_b = 0;
    base::ref_ptr_t<ipc::ipc_pkt_75_t> packet(new ipc::ipc_pkt_75_t);
    fiber::msg_ref_t m(make_packet_msg<ipc::ipc_pkt_75_t>(&socket_a, packet, 0, 0));
    const int32_t held = packet->ref_count();
    EXPECT_FALSE(packet_from<ipc::ipc_pkt_75_t>(&socket_b, m));
    EXPECT_FALSE(packet_from<ipc::ipc_delete_config_cache_pkt_t>(&socket_a, m));
    EXPECT_EQ(packet->ref_count(), held);
    base::ref_ptr_t<ipc::ipc_pkt_75_t> got = packet_from<ipc::ipc_pkt_75_t>(&socket_a, m);
    EXPECT_EQ(got.get(), packet.get());
}

// A packet through a socket's receive path: type byte and body.
fiber::msg_ref_t receive(ipc::ipc_socket_t& socket, const prot::packet_t& packet) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, packet);
    base::prot::data_reader_be_t reader(buffer.read_pointer(), buffer.readable());
    return socket.receive_packet(reader);
}

fiber::msg_ref_t receive_bytes(ipc::ipc_socket_t& socket, std::vector<uint8_t> bytes) {
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    return socket.receive_packet(reader);
}

TEST(packet_messages, the_hub_set_wraps_every_code_with_the_socket_as_source) {
    run_in_fiber([](fiber::scheduler_t&) {
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(nullptr, false));
        install_hub_packet_set(*socket);
        for (uint8_t code : hub_packet_codes()) {
            SCOPED_TRACE(code);
            EXPECT_TRUE(socket->dispatcher().has_decoder(code));
            EXPECT_NE(socket->wrapper(code), nullptr);
        }
        fiber::msg_ref_t m = receive(*socket, ipc::svc_id_list_pkt_t(0, 1, {5, 6}));
        base::ref_ptr_t<ipc::svc_id_list_pkt_t> p =
            packet_from<ipc::svc_id_list_pkt_t>(socket.get(), m);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->ids, (std::vector<uint64_t>{5, 6}));
        EXPECT_EQ(fiber::msg_field0<void*>(*m), socket.get());
        EXPECT_EQ(*static_cast<uint16_t*>(m->field(2)), 0);
        EXPECT_EQ(*static_cast<uint16_t*>(m->field(3)), 0);
        // The front end's statistics arrive as their record.
        ipc::ipc_client_stats_pkt_t report;
        report.stats.filled = 1;
        report.stats.os_desc = "os";
        fiber::msg_ref_t stats = receive(*socket, report);
        base::ref_ptr_t<ipc::ipc_client_stats_pkt_t> r =
            packet_from<ipc::ipc_client_stats_pkt_t>(socket.get(), stats);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stats, report.stats);
    });
}

TEST(packet_messages, installing_keeps_another_partys_decoder_and_sets_the_factory) {
    run_in_fiber([](fiber::scheduler_t&) {
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(nullptr, false));
        static int calls = 0;
        calls = 0;
        socket->dispatcher().register_decoder(0x66, [](base::prot::data_reader_t& reader) {
            ++calls;
            return base::prot::decode_packet<ipc::svc_id_list_pkt_t>(reader);
        });
        install_hub_packet_set(*socket);
        fiber::msg_ref_t m = receive(*socket, ipc::svc_id_list_pkt_t(0, 1, {}));
        EXPECT_EQ(calls, 1) << "the earlier decoder stays";
        EXPECT_TRUE(packet_from<ipc::svc_id_list_pkt_t>(socket.get(), m)) << "the hub's factory";
    });
}

TEST(packet_messages, a_decoded_code_without_factory_is_an_error_and_dropped) {
    run_in_fiber([](fiber::scheduler_t&) {
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(nullptr, false));
        socket->dispatcher().register_decoder(0x75, &base::prot::decode_packet<ipc::ipc_pkt_75_t>);
        test::trace_capture_t trace;
        EXPECT_FALSE(receive(*socket, ipc::ipc_pkt_75_t()));
        EXPECT_TRUE(trace.contains("no handler for packet type 117")) << trace.contents();
        // A default factory takes every decoded code without its own.
        socket->set_default_wrapper(&make_packet_msg<prot::packet_t>);
        fiber::msg_ref_t m = receive(*socket, ipc::ipc_pkt_75_t());
        EXPECT_TRUE(packet_from<prot::packet_t>(socket.get(), m));
    });
}

TEST(packet_messages, hostile_bodies_leave_no_packet_and_no_message) {
    run_in_fiber([](fiber::scheduler_t&) {
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(nullptr, false));
        install_hub_packet_set(*socket);
        const std::vector<std::vector<uint8_t>> cases = {
            {0x66, 0, 0, 0},                                // truncated
            {0x66, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff},  // count beyond the bytes
            {0x03, 0xff, 0xff, 0xff, 0xf0, 1, 2},           // payload beyond the bytes
            {0x13, 0, 0, 0, 0, 0, 0, 0, 9, 'h'},            // statistics cut short
            {0x99, 1, 2, 3},                                // unknown code
            {},                                             // nothing
        };
        for (const auto& bytes : cases) {
            SCOPED_TRACE(bytes.empty() ? -1 : bytes[0]);
            EXPECT_FALSE(receive_bytes(*socket, bytes));
        }
    });
}

// A decoder that throws after allocating: the dispatcher catches it and
// nothing is left behind (the sanitizer run sees any leak).
TEST(packet_messages, a_throwing_parse_leaves_nothing_behind) {
    run_in_fiber([](fiber::scheduler_t&) {
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(nullptr, false));
        socket->dispatcher().register_decoder(0x75,
                                              [](base::prot::data_reader_t&) -> prot::packet_ref_t {
                                                  prot::packet_ref_t half(new ipc::ipc_pkt_75_t);
                                                  throw base::exception_t("bad body");
                                              });
        socket->set_wrapper(0x75, &make_packet_msg<ipc::ipc_pkt_75_t>);
        EXPECT_FALSE(receive_bytes(*socket, {0x75}));
    });
}

TEST(admission_messages, link_tables_cover_the_rows_and_keep_an_existing_0x32_decoder) {
    run_in_fiber([](fiber::scheduler_t&) {
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(nullptr, false));
        admission::install_backend_link(*socket);
        for (uint8_t code : admission::backend_link_codes()) {
            SCOPED_TRACE(code);
            EXPECT_TRUE(socket->dispatcher().has_decoder(code));
            EXPECT_NE(socket->wrapper(code), nullptr);
        }
        EXPECT_EQ(admission::backend_link_codes().size() + admission::peer_link_codes().size(),
                  23u + 19u);
        base::prot::message_dispatcher_t d;
        static int calls = 0;
        calls = 0;
        d.register_decoder(0x32, [](base::prot::data_reader_t&) {
            ++calls;
            return prot::packet_ref_t();
        });
        EXPECT_TRUE(admission::register_parse_entry_if_absent(d, 0x32));
        EXPECT_FALSE(admission::register_parse_entry_if_absent(d, 0x33));
        std::vector<uint8_t> bytes = {0x32, 0};
        base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
        (void)d.dispatch(reader);
        EXPECT_EQ(calls, 1);
    });
}

TEST(admission_messages, connection_information_packet_round_trips) {
    base::shared_buffer_t data = base::shared_buffer_t::from_bytes("xyz", 3);
    ipc_pkt_10_t out(4, 1, "relay link", data);
    EXPECT_EQ(out.data.data(), data.data()) << "shared, not copied";
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, out);
    base::prot::data_reader_be_t reader(buffer.read_pointer(), buffer.readable());
    uint8_t type = 0;
    reader.read_u8(type);
    ipc_pkt_10_t in;
    in.deserialise(reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(type, 0x10);
    EXPECT_EQ(in.code, 4);
    EXPECT_EQ(in.flag, 1);
    EXPECT_STREQ(in.text.c_str(), "relay link");
    EXPECT_EQ(in.data.size(), 3u);
    admission::session_account_entry_t entry;
    EXPECT_STREQ(entry.name.c_str(), "-");
    EXPECT_EQ(entry.state, 0);
}

TEST(admission_messages, restart_machine_needs_a_provider_that_can_restart) {
    EXPECT_EQ(admission::restart_machine(), 0) << "the base provider cannot";
}

}  // namespace
}  // namespace service

namespace service {
namespace {

// A peer record through the peer link's send queue: the channel it came on
// is field 3, field 2 stays 0; 0x06 also arrives raw, 0x05 only wrapped.
TEST(admission_messages, peer_records_carry_their_channel_and_0x06_also_arrives_raw) {
    vexnet::test::in_fiber([] {
        base::ref_ptr_t<vexnet::test::memory_stream_t> tx_stream(new vexnet::test::memory_stream_t);
        base::ref_ptr_t<vexnet::test::memory_stream_t> rx_stream(new vexnet::test::memory_stream_t);
        vexnet::send_queue_ref_t tx(new vexnet::send_queue_t(tx_stream.get(), true));
        vexnet::send_queue_ref_t rx(new vexnet::send_queue_t(rx_stream.get(), false));
        admission::install_peer_link(*rx);
        auto deliveries = [&](const prot::packet_t& p, uint8_t channel) {
            (void)tx->enqueue(p, channel, 0);
            for (int guard = 0; tx->queued() && guard < 1000; ++guard)
                tx->on_send_notification();
            std::vector<fiber::msg_ref_t> out;
            for (const auto& f : tx_stream->take_frames())
                for (fiber::msg_ref_t m = rx->on_frame(f.data(), uint32_t(f.size())); m;
                     m = m->next())
                    out.push_back(m);
            return out;
        };
        auto got = deliveries(prot::sess_pkt_18_t(), 7);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(packet_from<prot::sess_pkt_18_t>(rx.get(), got[0]));
        EXPECT_EQ(*static_cast<uint16_t*>(got[0]->field(3)), 7);
        EXPECT_EQ(*static_cast<uint16_t*>(got[0]->field(2)), 0);
        sess_raw_05_t five;
        five.body = base::shared_buffer_t::from_bytes("ab", 2);
        EXPECT_EQ(deliveries(five, 2).size(), 1u);
        EXPECT_EQ(deliveries(prot::sess_feature_state_pkt_t(), 0).size(), 2u)
            << "the packet message and the raw record";
        tx.reset();
        rx.reset();
    });
}

}  // namespace
}  // namespace service
