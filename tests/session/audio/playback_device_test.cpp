// The viewer's sound queue with a stand-in output: when playback starts,
// which frame a write pass plays, how far a backlog may grow, and the
// receiver's pause and resume markers.
#include "session/audio/playback_device.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "prot/screen_packets.h"
#include "prot/transfer_packets.h"

namespace audio {
namespace {

struct fake_output_t : i_audio_output_t {
    explicit fake_output_t(int& kicks) : kicks_(&kicks) {}
    void start() override {}
    void stop() override {}
    void kick() override { ++*kicks_; }
    int* kicks_;
};

// Opus packets of distinct tones, and what a decoder fed them in order
// makes of each: the frame a write pass must hand out for packet k.
struct packets_t {
    std::vector<base::shared_buffer_t> packets;
    std::vector<std::vector<uint8_t>> decoded;
    packets_t(const audio_format_t& format, int count) {
        opus_encoder_t encoder(format.channels == 2 ? audio_mode_music : audio_mode_speech, format);
        opus_decoder_t decoder(format);
        for (int k = 0; k < count; ++k) {
            std::vector<int16_t> pcm(960 * format.channels);
            for (uint32_t i = 0; i < 960; ++i)
                for (uint32_t c = 0; c < format.channels; ++c)
                    pcm[i * format.channels + c] =
                        int16_t(6000 * std::sin(2 * 3.14159265 * (300 + 40 * k) * i / 48000.0));
            base::shared_buffer_t packet;
            EXPECT_TRUE(encoder.encode(pcm_view_t{&format, uint32_t(pcm.size() * 2),
                                                  reinterpret_cast<uint8_t*>(pcm.data())},
                                       packet));
            std::vector<uint8_t> out(format.frame_bytes(20));
            EXPECT_TRUE(
                decoder.decode(packet, pcm_view_t{&format, uint32_t(out.size()), out.data()}));
            packets.push_back(packet);
            decoded.push_back(out);
        }
    }
};

struct device_fixture_t {
    int kicks = 0;
    audio_playback_device_t device;
    explicit device_fixture_t(int32_t mode = audio_mode_music)
        : device(mode, [this](const audio_format_t&, i_frame_source_t&) {
              return std::make_unique<fake_output_t>(kicks);
          }) {
        device.start();
    }
    // One write pass: the frame it played, or empty when none.
    std::vector<uint8_t> pass(uint32_t length = 0) {
        std::vector<uint8_t> out(length ? length : device.format().frame_bytes(20), 0xee);
        bool empty = false;
        device.next_frame(pcm_view_t{&device.format(), uint32_t(out.size()), out.data()}, empty);
        return empty ? std::vector<uint8_t>() : out;
    }
};

TEST(audio_playback_device, eleven_frames_start_playback_and_a_backlog_skips_seven) {
    const audio_format_t stereo{2, 16, 48000};
    packets_t p(stereo, 30);
    device_fixture_t f;
    EXPECT_TRUE(f.pass().empty());  // nothing queued: nothing written
    for (int k = 0; k < 10; ++k)
        f.device.on_packet(p.packets[k]);
    EXPECT_EQ(f.kicks, 0);
    EXPECT_EQ(f.device.queued(), 10u);
    f.device.on_packet(p.packets[10]);
    EXPECT_EQ(f.kicks, 1);
    struct row_t {
        uint32_t queued_before;
        int played;  // packet index
    };
    // 11 queued: frames 0..7 go, 7 is played; then single frames.
    const row_t rows[] = {{11, 7}, {3, 8}, {2, 9}, {1, 10}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.queued_before);
        EXPECT_EQ(f.device.queued(), row.queued_before);
        EXPECT_EQ(f.pass(), p.decoded[size_t(row.played)]);
    }
    EXPECT_TRUE(f.pass().empty());
    // Once started, more frames never kick again; ten queued play the oldest.
    for (int k = 11; k < 21; ++k)
        f.device.on_packet(p.packets[k]);
    EXPECT_EQ(f.kicks, 1);
    EXPECT_EQ(f.pass(), p.decoded[11]);
    // A view of another size keeps its bytes (silence), the frame is used up.
    EXPECT_EQ(f.pass(3000), std::vector<uint8_t>(3000, 0xee));
    EXPECT_EQ(f.device.queued(), 8u);
}

TEST(audio_playback_device, corrupt_packets_add_nothing_and_mono_frames_are_half_the_size) {
    device_fixture_t f(audio_mode_speech);
    EXPECT_EQ(f.device.format().frame_bytes(20), 1920u);
    const uint8_t bad[] = {0xff, 0xff, 0xff};
    f.device.on_packet(base::shared_buffer_t::from_bytes(bad, sizeof bad));
    EXPECT_EQ(f.device.queued(), 0u);
    packets_t p(audio_format_t{1, 16, 48000}, 1);
    f.device.on_packet(p.packets[0]);
    EXPECT_EQ(f.pass(), p.decoded[0]);
}

TEST(audio_playback_device, a_backlog_that_never_plays_is_bounded) {
    const audio_format_t stereo{2, 16, 48000};
    packets_t p(stereo, 60);
    device_fixture_t f;
    for (int k = 0; k < 60; ++k)
        f.device.on_packet(p.packets[k]);
    EXPECT_EQ(f.device.queued(), audio_playback_device_t::max_queued);
    // The oldest went: a pass of 8 plays packet 10 + 7.
    EXPECT_EQ(f.pass(), p.decoded[17]);
}

TEST(audio_playback_device, a_device_started_again_plays_again) {
    const audio_format_t stereo{2, 16, 48000};
    packets_t p(stereo, 22);
    device_fixture_t f;
    for (int k = 0; k < 11; ++k)
        f.device.on_packet(p.packets[k]);
    EXPECT_EQ(f.kicks, 1);
    f.device.stop();
    f.device.on_packet(p.packets[11]);  // stopped: ignored
    EXPECT_EQ(f.device.queued(), 11u);
    f.device.start();
    f.device.on_packet(p.packets[12]);
    EXPECT_EQ(f.kicks, 2);
}

TEST(audio_playback_device, without_an_output_packets_are_ignored) {
    audio_playback_device_t device(
        audio_mode_music,
        [](const audio_format_t&, i_frame_source_t&) -> std::unique_ptr<i_audio_output_t> {
            throw base::exception_t(base::string_t("Error connecting to PulseAudio."));
        });
    device.start();
    packets_t p(audio_format_t{2, 16, 48000}, 1);
    device.on_packet(p.packets[0]);
    EXPECT_EQ(device.queued(), 0u);
}

TEST(audio_playback_device_death, an_unknown_mode_ends_the_process) {
    EXPECT_DEATH(audio_playback_device_t(3, nullptr), "mode 3");
}

TEST(audio_receiver, markers_pause_and_resume_the_stream) {
    const audio_format_t stereo{2, 16, 48000};
    packets_t p(stereo, 1);
    device_fixture_t f;
    audio_receiver_t receiver(f.device);
    const prot::sess_audio_frame_pkt_t data(0, p.packets[0]);
    struct row_t {
        uint64_t flags;
        uint8_t stream;
        bool paused;
    };
    const row_t rows[] = {
        {2, 2, true}, {4, 2, false}, {2, 2, true},  {1, 2, false},
        {3, 2, true}, {6, 2, true},  {5, 2, false}, {0, 2, false},
    };
    uint32_t expected = 0;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.flags);
        receiver.on_packet(prot::sess_stream_ack_pkt_t(row.stream, 0, row.flags));
        EXPECT_EQ(receiver.paused(), row.paused);
        receiver.on_packet(data);
        expected += row.paused ? 0 : 1;
        EXPECT_EQ(f.device.queued(), expected);
    }
}

}  // namespace
}  // namespace audio
