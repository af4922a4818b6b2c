// The controlled side's sound fan-out with a stand-in capture: capture
// runs while senders are registered, every sender numbers its packets in
// one sequence with its markers, and what a mode means.
#include "session/audio/capture_device.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "prot/packet_sink.h"
#include "prot/screen_packets.h"
#include "prot/transfer_packets.h"
#include "session/audio/pulse.h"
#include "tests/session/audio/served_context.h"

namespace audio {
namespace {

struct sent_t {
    uint8_t type;
    uint8_t sequence;
    uint8_t send_class;
    uint32_t payload;  // sound bytes, or the marker's flags
};

struct sink_t : prot::packet_sink_t {
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t channel) override {
        EXPECT_EQ(channel, -1);
        uint32_t payload = 0;
        if (packet.type_code() == prot::sess_audio_frame_pkt_t::type_code)
            payload = static_cast<const prot::sess_audio_frame_pkt_t&>(packet).frame.size();
        else
            payload = uint32_t(static_cast<const prot::sess_stream_ack_pkt_t&>(packet).ack_flags);
        sent.push_back({packet.type_code(), uint8_t(packet.sequence()), send_class, payload});
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    std::vector<sent_t> sent;
};

struct capture_t : i_audio_capture_t {
    explicit capture_t(int& live) : live_(&live) { ++*live_; }
    ~capture_t() override { --*live_; }
    int* live_;
};

struct device_fixture_t {
    int made = 0, live = 0;
    audio_capture_device_t device;
    explicit device_fixture_t(int32_t mode = audio_mode_music,
                              const pulse_context_t* server = nullptr)
        : device(
              mode,
              [this](const audio_format_t&, i_pcm_frame_sink_t&) {
                  ++made;
                  return std::make_unique<capture_t>(live);
              },
              server) {}
    void frame() {
        std::vector<uint8_t> pcm(device.format().frame_bytes(20), 0);
        device.on_frame(pcm_view_t{&device.format(), uint32_t(pcm.size()), pcm.data()});
    }
};

TEST(audio_capture_device, capture_runs_while_any_sender_is_registered) {
    device_fixture_t f;
    sink_t a_sink, b_sink;
    f.frame();  // nobody listens, nothing captures: dropped
    {
        audio_sender_t a(a_sink, f.device);
        EXPECT_EQ(f.made, 1);
        EXPECT_TRUE(f.device.capturing());
        {
            audio_sender_t b(b_sink, f.device);
            EXPECT_EQ(f.made, 1);  // started once
            f.frame();
            EXPECT_EQ(a_sink.sent.size(), 1u);
            EXPECT_EQ(b_sink.sent.size(), 1u);
            // One encoded buffer for both.
            EXPECT_EQ(a_sink.sent[0].payload, b_sink.sent[0].payload);
            sink_t other_sink;
            audio_sender_t stranger(other_sink, f.device);
            f.device.remove_listener(stranger);
            f.device.remove_listener(stranger);  // not registered: nothing
            EXPECT_TRUE(f.device.capturing());
        }
        EXPECT_EQ(f.live, 1);  // one sender left
        f.frame();
        EXPECT_EQ(a_sink.sent.size(), 2u);
        EXPECT_EQ(b_sink.sent.size(), 1u);
    }
    EXPECT_EQ(f.live, 0);
    EXPECT_FALSE(f.device.capturing());
    f.device.set_audio_quality(63);  // stopped: nothing to set
    f.frame();
    sink_t again;
    audio_sender_t c(again, f.device);
    EXPECT_EQ(f.made, 2);  // a new start
}

TEST(audio_capture_device, a_sender_numbers_frames_and_markers_in_one_sequence) {
    device_fixture_t f;
    sink_t sink;
    audio_sender_t sender(sink, f.device);
    f.frame();
    sender.send_start();
    f.frame();
    ASSERT_EQ(sink.sent.size(), 3u);
    EXPECT_EQ(sink.sent[0].type, 0x12);
    EXPECT_EQ(sink.sent[0].sequence, 0);
    EXPECT_EQ(sink.sent[0].send_class, 1);
    EXPECT_GT(sink.sent[0].payload, 0u);
    EXPECT_EQ(sink.sent[1].type, 0x43);
    EXPECT_EQ(sink.sent[1].sequence, 1);
    EXPECT_EQ(sink.sent[1].send_class, 3);
    EXPECT_EQ(sink.sent[1].payload, 1u);
    EXPECT_EQ(sink.sent[2].sequence, 2);
    for (int i = 3; i < 257; ++i)
        f.frame();
    ASSERT_EQ(sink.sent.size(), 257u);
    EXPECT_EQ(sink.sent[255].sequence, 255);
    EXPECT_EQ(sink.sent[256].sequence, 0);  // the 257th wraps
}

TEST(audio_capture_device, modes_choose_the_format_and_the_availability) {
    device_fixture_t music(1), speech(2), three(3);
    EXPECT_EQ(music.device.format(), (audio_format_t{2, 16, 48000}));
    EXPECT_EQ(speech.device.format(), (audio_format_t{1, 16, 48000}));
    EXPECT_EQ(speech.device.format().frame_bytes(20), 1920u);
    EXPECT_EQ(three.device.format(), (audio_format_t{2, 16, 48000}));
    // Without a sound server only the mode that needs no source.
    for (int32_t mode : {0, 1, 3, 5, -1})
        EXPECT_FALSE(music.device.is_available(mode)) << mode;
    EXPECT_TRUE(music.device.is_available(2));

    served_context_t served;
    if (!served.server.running())
        GTEST_SKIP() << served.server.skip_reason();
    ASSERT_TRUE(served.connect());
    device_fixture_t with_server(1, &served.pulse);
    for (int32_t mode : {0, 1, 2, 3})
        EXPECT_TRUE(with_server.device.is_available(mode)) << mode;
    EXPECT_FALSE(with_server.device.is_available(5));
}

TEST(audio_capture_device, a_failed_capture_leaves_it_stopped) {
    audio_capture_device_t device(
        1,
        [](const audio_format_t&, i_pcm_frame_sink_t&) -> std::unique_ptr<i_audio_capture_t> {
            throw base::exception_t(
                base::string_t("Audio cannot be enabled. No source device found."));
        },
        nullptr);
    sink_t sink;
    audio_sender_t sender(sink, device);
    EXPECT_FALSE(device.capturing());
    std::vector<uint8_t> pcm(3840);
    device.on_frame(pcm_view_t{&device.format(), 3840, pcm.data()});
    EXPECT_TRUE(sink.sent.empty());
}

TEST(audio_capture_device_death, an_unknown_mode_ends_the_process) {
    EXPECT_DEATH(audio_capture_device_t(5, nullptr, nullptr), "mode 5");
}

}  // namespace
}  // namespace audio
