// The road of one session packet between two controllers: a session
// channel wraps it into a frame, the viewing side's service pushes the
// frame's payload into the session's send queue (channel = send class,
// key = frame flags), the frames cross a memory link, and the controlled
// side's service wraps each record into a frame for the root session
// channel there, which decodes it for its handler.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "prot/session_channel.h"
#include "prot/session_frame.h"
#include "tests/prot/packet_wire.h"
#include "tests/prot/session_samples.h"
#include "tests/vexnet/queue_fixture.h"
#include "vexnet/blob_msg.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {
namespace {

using test::in_fiber;
using test::memory_stream_t;

class text_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x1b;
    text_packet_t() : packet_t(make_type_word(type_code, 0)) {}
    explicit text_packet_t(const char* t) : text_packet_t() { text = t; }
    void serialise(base::prot::data_writer_t& w) const override { w.write_string(text); }
    void deserialise(base::prot::data_reader_t& r) override { r.read_sized_string(text); }
    base::string_t text;
};

// The viewing side's service: takes every frame its controller sends and
// pushes the payload into the send queue.
class viewing_service_t : public prot::packet_sink_t, public prot::packet_source_t {
public:
    explicit viewing_service_t(send_queue_t& q) : queue(q) {}
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        const auto& frame = static_cast<const prot::session_frame_pkt_t&>(packet);
        (void)queue.push(frame.payload.data(), frame.payload.size(), frame.send_class,
                         frame.frame_flags);
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t&) override {}
    void unsubscribe(const base::prot::packet_handler_t&) override {}
    send_queue_t& queue;
};

// The controlled side's service: its controller's root channel subscribes
// here; each record from the peer becomes a frame for it.
class controlled_service_t : public prot::packet_sink_t, public prot::packet_source_t {
public:
    void send(const prot::packet_t&, uint8_t, int32_t) override {}
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t& h) override {
        h.attach(dispatcher);
        handlers.add(h);
    }
    void unsubscribe(const base::prot::packet_handler_t& h) override {
        dispatcher.remove_handler(h.type());
        handlers.remove(h);
    }
    void on_record(const base::shared_buffer_t& bytes, uint8_t channel) {
        base::ref_ptr_t<prot::session_frame_pkt_t> frame(new prot::session_frame_pkt_t());
        frame->payload = base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size()));
        frame->send_class = channel;
        frame->channel = 0xffffffff;
        if (handlers.has_handler(prot::session_frame_pkt_t::type_code))
            handlers.dispatch(*frame);
    }
    base::prot::message_dispatcher_t dispatcher;
    base::prot::packet_handler_table_t handlers;
};

// Sends what the viewing side's queue wrote over the link and hands every
// record the controlled side's queue takes out of it to its service.
void carry(memory_stream_t& link_out, memory_stream_t& link_in, send_queue_t& receiver,
           controlled_service_t& controlled) {
    link_in.receive_bytes(link_out.written.data(), uint32_t(link_out.written.size()));
    while (fiber::msg_ref_t m = fiber::poll(fiber::current(), false)) {
        if (!m->is<data_msg_t>())
            continue;
        base::shared_buffer_t frame = static_cast<data_msg_t*>(m.get())->bytes();
        for (fiber::msg_ref_t out = receiver.on_frame(frame.data(), frame.size()); out;
             out = out->take_next()) {
            auto* blob = static_cast<blob_msg_t*>(out.get());
            controlled.on_record(blob->bytes, blob->channel);
        }
    }
}

struct chat_t {
    void on_text(text_packet_t& p) { texts.push_back(p.text.c_str()); }
    std::vector<std::string> texts;
};

TEST(session_road, packets_cross_from_controller_to_controller_in_channel_order) {
    in_fiber([] {
        base::ref_ptr_t<memory_stream_t> link_out(new memory_stream_t);
        base::ref_ptr_t<memory_stream_t> link_in(new memory_stream_t);
        send_queue_ref_t sender(new send_queue_t(link_out.get(), true));
        send_queue_ref_t receiver(new send_queue_t(link_in.get(), false));

        viewing_service_t viewing(*sender);
        prot::session_channel_t frontend(viewing, -1, false);
        controlled_service_t controlled;
        prot::session_channel_t backend(controlled, -1, false);
        chat_t chat;
        backend.subscribe(base::prot::make_packet_handler(&chat, &chat_t::on_text));

        frontend.send(text_packet_t("late"), 6, -1);
        frontend.send(text_packet_t("first"), 0, -1);
        frontend.send(text_packet_t("second"), 3, -1);
        frontend.send(text_packet_t("third"), 3, -1);
        while (sender->queued())
            sender->on_send_notification();

        carry(*link_out, *link_in, *receiver, controlled);
        // One frame: channel 0 before 3 before 6; within a channel in order.
        EXPECT_EQ(chat.texts, (std::vector<std::string>{"first", "second", "third", "late"}));
        EXPECT_EQ(backend.statistics().bytes_received, frontend.statistics().bytes_sent);
    });
}

// Every session packet class takes the same road and decodes equal at the
// receiver its code belongs to on the other side.
class session_road_classes : public ::test::element_factories_t {};

TEST_F(session_road_classes, every_session_class_arrives_equal) {
    in_fiber([] {
        for (const ::test::sample_t& s : ::test::samples()) {
            if (s.receiver == prot::session_receiver_t::service_viewing_side ||
                s.receiver == prot::session_receiver_t::service_controlled_side)
                continue;  // the services' own packets skip the channels
            SCOPED_TRACE(s.name);
            base::ref_ptr_t<memory_stream_t> link_out(new memory_stream_t);
            base::ref_ptr_t<memory_stream_t> link_in(new memory_stream_t);
            send_queue_ref_t sender(new send_queue_t(link_out.get(), true));
            send_queue_ref_t receiver(new send_queue_t(link_in.get(), false));
            viewing_service_t viewing(*sender);
            prot::session_channel_t frontend(viewing, -1, false);
            controlled_service_t controlled;
            prot::session_channel_t backend(controlled, -1, false);
            std::vector<prot::packet_ref_t> got;
            backend.subscribe(
                ::test::recorder_t(s.packet->type_code(), prot::on_viewing_side(s.receiver), &got));

            frontend.send(*s.packet, 3, -1);
            while (sender->queued())
                sender->on_send_notification();
            carry(*link_out, *link_in, *receiver, controlled);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(::test::wire_of(*got[0]), ::test::wire_of(*s.packet));
        }
    });
}

}  // namespace
}  // namespace vexnet
