#include "prot/session_receivers.h"

#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "prot/controller_packets.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"
#include "prot/session_channel.h"
#include "prot/session_frame.h"
#include "prot/session_space.h"
#include "prot/setup_packets.h"
#include "prot/transfer_packets.h"
#include "tests/prot/packet_wire.h"
#include "tests/prot/session_samples.h"
#include "tests/support/trace_capture.h"

namespace prot {
namespace {

using test::bytes_t;
using test::element_factories_t;
using test::memory_parent_t;
using test::recorder_t;
using test::sample_t;
using test::samples;
using test::wire_of;
using R = session_receiver_t;

using session_receivers = element_factories_t;

TEST_F(session_receivers, every_class_round_trips_through_its_receiver) {
    for (const sample_t& s : samples()) {
        SCOPED_TRACE(s.name);
        base::prot::message_dispatcher_t dispatcher;
        attach_session_decoders(s.receiver, dispatcher);
        const bytes_t wire = wire_of(*s.packet);
        base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
        packet_ref_t back = dispatcher.dispatch(reader);
        ASSERT_TRUE(back);
        EXPECT_EQ(reader.remaining(), 0u);
        const auto& back_packet = *back;
        const auto& sent_packet = *s.packet;
        EXPECT_EQ(typeid(back_packet), typeid(sent_packet));
        EXPECT_EQ(wire_of(*back), wire);
        // 0x1e is sequenced as the key event only.
        const bool sysinfo = dynamic_cast<sess_sysinfo_pkt_t*>(back.get()) != nullptr;
        EXPECT_EQ(back->is_sequenced(), is_sequenced_session_code(back->type_code()) && !sysinfo);
        if (back->is_sequenced()) {
            EXPECT_EQ(back->sequence(), s.packet->sequence());
            EXPECT_EQ(back->sequence_count(), 1u);
        }
    }
}

TEST_F(session_receivers, every_listed_code_has_a_class_on_its_side) {
    for (uint32_t r = 0; r < session_receiver_count; ++r) {
        const R receiver = R(r);
        for (uint8_t code : session_receiver_codes(receiver)) {
            SCOPED_TRACE(testing::Message() << "receiver " << r << " code " << int(code));
            const bool elsewhere = code == 0x0a || code == 0x0b || code == 0x20;
            EXPECT_EQ(session_decoder(code, on_viewing_side(receiver)).is_set(), !elsewhere);
        }
    }
    base::prot::message_dispatcher_t keyboard, controller;
    attach_session_decoders(R::controlled_keyboard, keyboard);
    attach_session_decoders(R::viewer_controller, controller);
    const bytes_t key = wire_of(sess_key_event_pkt_t(1, 0, 3, 0, 0));
    base::prot::data_reader_be_t key_reader(key.data(), uint32_t(key.size()));
    packet_ref_t as_key = keyboard.dispatch(key_reader);
    ASSERT_TRUE(as_key);
    EXPECT_TRUE(dynamic_cast<sess_key_event_pkt_t*>(as_key.get()));
    const bytes_t info = wire_of(sess_sysinfo_pkt_t());
    base::prot::data_reader_be_t info_reader(info.data(), uint32_t(info.size()));
    packet_ref_t as_info = controller.dispatch(info_reader);
    ASSERT_TRUE(as_info);
    EXPECT_TRUE(dynamic_cast<sess_sysinfo_pkt_t*>(as_info.get()));
}

TEST_F(session_receivers, every_class_crosses_two_root_session_channels) {
    for (const sample_t& s : samples()) {
        if (s.receiver == R::service_viewing_side || s.receiver == R::service_controlled_side)
            continue;  // the services read these from the send queue, not a channel
        SCOPED_TRACE(s.name);
        memory_parent_t here, there;
        session_channel_t sender(here, -1, false);
        session_channel_t receiver(there, -1, false);
        std::vector<packet_ref_t> got;
        const uint8_t code = s.packet->type_code();
        receiver.subscribe(recorder_t(code, on_viewing_side(s.receiver), &got));
        sender.send(*s.packet, 1, -1);
        ASSERT_EQ(here.sent.size(), 1u);
        EXPECT_EQ(here.sent[0][0], 0x03);  // an IPC session frame
        there.deliver(here.sent[0]);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(wire_of(*got[0]), wire_of(*s.packet));
    }
}

TEST_F(session_receivers, bad_packets_are_dropped_one_at_a_time_without_their_content) {
    memory_parent_t here, there;
    session_channel_t sender(here, -1, false);
    session_channel_t receiver(there, -1, false);
    std::vector<packet_ref_t> got;
    receiver.subscribe(recorder_t(0x1b, true, &got));
    receiver.subscribe(recorder_t(0x1e, true, &got));

    test::trace_capture_t trace;
    sender.send(sess_chat_pkt_t("first secret"), 5, -1);
    bytes_t truncated = wire_of(sess_chat_pkt_t("second secret"));
    truncated.resize(truncated.size() - 3);
    bytes_t wrong_revision = wire_of(sess_sysinfo_pkt_t());
    wrong_revision[1] = 1;
    bytes_t hostile_count = wire_of(sess_sysinfo_pkt_t());
    hostile_count[2] = 0x7f;
    for (const bytes_t& payload : {truncated, wrong_revision, hostile_count}) {
        base::prot::byte_buffer_t buffer;
        base::prot::data_writer_be_t writer(buffer);
        session_frame_pkt_t frame;
        frame.payload = base::shared_buffer_t::from_bytes(payload.data(), uint32_t(payload.size()));
        frame.send_class = 1;
        frame.channel = UINT32_MAX;
        base::prot::write_message(writer, frame);
        here.sent.push_back(test::bytes_of(buffer));
    }
    sender.send(sess_chat_pkt_t("third secret"), 5, -1);
    for (const bytes_t& frame : here.sent)
        there.deliver(frame);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(static_cast<sess_chat_pkt_t&>(*got[1]).text.c_str(), "third secret");
    EXPECT_FALSE(trace.contains("secret")) << trace.contents();
    EXPECT_TRUE(trace.contains("packet type 27 is truncated")) << trace.contents();
    EXPECT_TRUE(trace.contains("packet type 30, revision 1 received")) << trace.contents();
    EXPECT_TRUE(trace.contains("packet type 30 is truncated")) << trace.contents();
}

}  // namespace
}  // namespace prot
