#include "input/session_key_channel.h"

#include <atomic>

#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "input/layout_ids.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/session_channel.h"
#include "prot/session_frame.h"
#include "tests/input/quiet_probe.h"
#include "tests/input/x_fixture.h"
#include "tests/prot/packet_wire.h"

namespace input {
namespace {

using test::bytes_t;

TEST(session_key_channel_t, packets_convert_to_the_handlers_records) {
    const key_event_t event =
        session_key_channel_t::key_event_of(prot::sess_key_event_pkt_t(3, op_char, 0, 8, 0x2603));
    EXPECT_EQ(event.op, op_char);
    EXPECT_EQ(event.value, 0x2603u);
    EXPECT_TRUE(event.up());

    const raw_key_t down =
        session_key_channel_t::raw_key_of(prot::sess_legacy_key_pkt_t(1, 1, 0x41, 1));
    EXPECT_TRUE(down.down);
    EXPECT_EQ(down.virtual_key, 0x41);
    EXPECT_EQ(down.flags, 1);
    // An unknown operation is taken as a release, which always passes.
    EXPECT_FALSE(
        session_key_channel_t::raw_key_of(prot::sess_legacy_key_pkt_t(1, 7, 0x41, 0)).down);
}

TEST(session_key_channel_t, legacy_form_of_key_events) {
    // KC_A release with caps and num lock: the table's virtual key 0x41.
    base::ref_ptr_t<prot::sess_legacy_key_pkt_t> a(session_key_channel_t::legacy_packet_of(
        5,
        key_event_t(op_key, KC_A,
                    key_event_t::flag_up | key_event_t::flag_caps | key_event_t::flag_num, 0, 0)));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->key, 0x41);
    EXPECT_EQ(a->key_op, prot::sess_legacy_key_pkt_t::op_key_up);
    EXPECT_EQ(a->key_mods, 0x06);
    EXPECT_EQ(a->sequence(), 5u);
    // A virtual key of its own wins; the extended bit travels.
    base::ref_ptr_t<prot::sess_legacy_key_pkt_t> own(
        session_key_channel_t::legacy_packet_of(1, key_event_t(op_key, KC_A, 0, 0x2e, 1)));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->key, 0x2e);
    EXPECT_TRUE(own->extended());
    // No virtual key for the code: nothing to send.
    EXPECT_FALSE(session_key_channel_t::legacy_packet_of(1, key_event_t(op_key, 123, 0, 0, 0)));
}

struct still_clock_t : base::clock_source_t {
    int64_t now_us() const override { return 1'000'000'000; }
};

struct stamping_session_t : key_input_session_t {
    bool allowed = true;
    std::atomic<int> stamps{0};
    bool secure_attention_allowed() override { return allowed; }
    void stamp_input_activity() override { ++stamps; }
};

// The controlled side: its root session channel on an in-memory mailbox
// channel, the keyboard packets routed to a key input handler on Xvfb.
class session_key_channel_test : public test::x_test_t {
protected:
    void SetUp() override {
        test::x_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        injector_ = std::make_unique<input_injector_t>(nullptr);
        monitor_ = std::make_unique<desktop_monitor_t>(nullptr, &clock_, &probe_);
        monitor_->start();
        monitor_->stop();
        channel_ = std::make_unique<prot::session_channel_t>(parent_, -1, false);
        keys_ = std::make_unique<session_key_channel_t>(*channel_, *channel_);
        handler_ = std::make_unique<key_input_handler_t>(&session_, keys_.get(), injector_.get(),
                                                         monitor_.get());
        keys_->attach(handler_.get());
    }
    void TearDown() override {
        handler_.reset();
        keys_.reset();
        channel_.reset();
        monitor_.reset();
        injector_.reset();
        test::x_test_t::TearDown();
    }
    // The viewer's packet, framed as its service hands it on.
    void deliver(const prot::packet_t& packet) {
        test::memory_parent_t viewer;
        prot::session_channel_t sender(viewer, -1, true);
        sender.send(packet, 1, -1);
        parent_.deliver(viewer.sent.at(0));
    }
    // The payloads of the frames sent back to the viewer.
    std::vector<bytes_t> sent_payloads() {
        std::vector<bytes_t> out;
        for (const bytes_t& wire : parent_.sent) {
            base::prot::data_reader_be_t reader(wire.data() + 1, uint32_t(wire.size() - 1));
            prot::session_frame_pkt_t frame;
            frame.deserialise(reader);
            const uint8_t* p = frame.payload.data();
            out.push_back(bytes_t(p, p + frame.payload.size()));
        }
        return out;
    }

    still_clock_t clock_;
    test::quiet_probe_t probe_;
    stamping_session_t session_;
    test::memory_parent_t parent_;
    std::unique_ptr<input_injector_t> injector_;
    std::unique_ptr<desktop_monitor_t> monitor_;
    std::unique_ptr<prot::session_channel_t> channel_;
    std::unique_ptr<session_key_channel_t> keys_;
    std::unique_ptr<key_input_handler_t> handler_;
    test::probe_t server_;
};

TEST_F(session_key_channel_test, keys_raw_keys_and_texts_from_the_channel_type) {
    test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    set_current_layout_id(0);
    handler_->start();
    handler_->set_input_enabled(true);
    deliver(prot::sess_key_event_pkt_t(1, op_key, KC_A, 0, 0));
    deliver(prot::sess_key_event_pkt_t(2, op_key, KC_A, key_event_t::flag_up, 0));
    deliver(prot::sess_legacy_key_pkt_t(3, 1, 0x42, 0));
    deliver(prot::sess_legacy_key_pkt_t(4, 0, 0x42, 0));
    deliver(prot::sess_text_input_pkt_t(5, "ü"));
    deliver(prot::sess_key_request_pkt_t(6));
    handler_->wait_idle();
    ASSERT_TRUE(recorder.wait_text(3)) << recorder.text();
    EXPECT_EQ(recorder.text(), "abü");
    EXPECT_TRUE(server_.keys_down().empty());
    // One layout announcement (0x1d, kind 1, id 0) and no notice.
    EXPECT_EQ(sent_payloads(), (std::vector<bytes_t>{{0x1d, 1, 0, 0, 0, 0}}));
    EXPECT_EQ(parent_.classes.at(0), 3);  // the frame; its own class inside
}

TEST_F(session_key_channel_test, refusals_go_back_as_input_notices) {
    handler_->start();
    deliver(prot::sess_key_event_pkt_t(1, op_key, KC_A, 0, 0));  // input still off
    deliver(prot::sess_text_input_pkt_t(2, "x"));
    deliver(prot::sess_legacy_key_pkt_t(3, 1, 0x41, 0));  // dropped without a notice
    handler_->wait_idle();
    const std::vector<bytes_t> payloads = sent_payloads();
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ(payloads[0][0], 0x1d);
    EXPECT_EQ(payloads[1], (bytes_t{0x1c, 0, 0, 0, 16}));
    EXPECT_EQ(payloads[2], (bytes_t{0x1c, 0, 0, 0, 16}));

    keys_->detach();
    deliver(prot::sess_key_event_pkt_t(4, op_key, KC_A, 0, 0));  // no decoder any more
    handler_->wait_idle();
    EXPECT_EQ(sent_payloads().size(), 3u);
}

}  // namespace
}  // namespace input
