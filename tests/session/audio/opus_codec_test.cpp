// The Opus wrappers: which rates they take, the sizes they refuse, the
// bitrate of a quality level, and sound that survives a round trip.
#include "session/audio/opus_codec.h"

#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/thrown.h"

namespace audio {
namespace {

constexpr double pi = 3.14159265358979323846;

TEST(opus_codec, constructors_take_only_the_rates_opus_codes) {
    struct row_t {
        uint32_t rate;
        const char* decoder;
        const char* encoder;
    };
    const row_t rows[] = {
        {44100, "Invalid bitrate in decoder.", "Invalid bitrate in encoder."},
        {0, "Invalid bitrate in decoder.", "Invalid bitrate in encoder."},
        {96000, "Invalid bitrate in decoder.", "Invalid bitrate in encoder."},
        {8000, "<nothing thrown>", "<nothing thrown>"},
        {12000, "<nothing thrown>", "<nothing thrown>"},
        {16000, "<nothing thrown>", "<nothing thrown>"},
        {24000, "<nothing thrown>", "<nothing thrown>"},
        {48000, "<nothing thrown>", "<nothing thrown>"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.rate);
        const audio_format_t format{2, 16, row.rate};
        const auto d = test::thrown([&] { opus_decoder_t decoder(format); });
        EXPECT_EQ(d.first, row.decoder);
        const auto e = test::thrown([&] { opus_encoder_t encoder(1, format); });
        EXPECT_EQ(e.first, row.encoder);
        if (std::string(row.decoder) != "<nothing thrown>") {
            EXPECT_EQ(d.second, typeid(base::construct_exception_t).name());
        }
    }
    // A channel count libopus refuses is its own failure.
    const audio_format_t three{3, 16, 48000};
    EXPECT_EQ(test::thrown([&] { opus_decoder_t decoder(three); }).first,
              "Could not create opus decoder.");
    EXPECT_EQ(test::thrown([&] { opus_encoder_t encoder(1, three); }).first,
              "Could not create opus encoder.");
}

TEST(opus_codec, frame_sizes_follow_the_format) {
    EXPECT_EQ((audio_format_t{2, 16, 48000}.frame_bytes(20)), 3840u);
    EXPECT_EQ((audio_format_t{1, 16, 48000}.frame_bytes(20)), 1920u);
    EXPECT_EQ((audio_format_t{2, 24, 48000}.frame_bytes(20)), 5760u);
    EXPECT_EQ((audio_format_t{2, 16, 8000}.frame_bytes(20)), 640u);
}

TEST(opus_codec, quality_levels_map_onto_bitrates) {
    const audio_format_t format{2, 16, 48000};
    opus_encoder_t encoder(audio_mode_music, format);
    struct row_t {
        uint32_t level;
        int32_t bitrate;  // after the call
    };
    const row_t rows[] = {
        {63, 512000}, {64, 512000},  // refused: the previous value stays
        {0, 500},     {1000, 500},  {32, int32_t(32.0f / 63.0f * 511500.0f) + 500},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.level);
        encoder.set_quality(row.level);
        EXPECT_EQ(encoder.bitrate(), row.bitrate);
    }
    encoder.set_auto_bitrate();
    // libopus reports the bitrate it picks for "auto", never the last fixed one.
    EXPECT_NE(encoder.bitrate(), int32_t(32.0f / 63.0f * 511500.0f) + 500);
    EXPECT_GT(encoder.bitrate(), 500);
}

TEST(opus_codec, the_mode_picks_the_application) {
    const audio_format_t format{2, 16, 48000};
    EXPECT_EQ(opus_encoder_t(audio_mode_music, format).application(), OPUS_APPLICATION_AUDIO);
    EXPECT_EQ(opus_encoder_t(audio_mode_speech, format).application(), OPUS_APPLICATION_VOIP);
    EXPECT_EQ(opus_encoder_t(0, format).application(), OPUS_APPLICATION_VOIP);
}

// 20 ms frames of a tone at `hz`, interleaved.
std::vector<int16_t> tone_frame(uint32_t channels, double hz, uint32_t frame_index) {
    std::vector<int16_t> samples(960 * channels);
    for (uint32_t i = 0; i < 960; ++i) {
        const double t = double(frame_index * 960 + i) / 48000.0;
        const int16_t v = int16_t(8000.0 * std::sin(2 * pi * hz * t));
        for (uint32_t c = 0; c < channels; ++c)
            samples[i * channels + c] = v;
    }
    return samples;
}

double rms(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

TEST(opus_codec, a_tone_survives_the_round_trip_in_both_channel_counts) {
    for (uint32_t channels : {2u, 1u}) {
        SCOPED_TRACE(channels);
        const audio_format_t format{channels, 16, 48000};
        opus_encoder_t encoder(channels == 2 ? audio_mode_music : audio_mode_speech, format);
        opus_decoder_t decoder(format);
        double in_level = 0, out_level = 0;
        for (uint32_t f = 0; f < 25; ++f) {
            std::vector<int16_t> in = tone_frame(channels, 1000.0, f);
            const pcm_view_t view{&format, uint32_t(in.size() * 2),
                                  reinterpret_cast<uint8_t*>(in.data())};
            base::shared_buffer_t packet;
            ASSERT_TRUE(encoder.encode(view, packet));
            ASSERT_GT(packet.size(), 0u);
            ASSERT_LE(packet.size(), view.length);
            std::vector<int16_t> out(in.size(), 0);
            const pcm_view_t dest{&format, uint32_t(out.size() * 2),
                                  reinterpret_cast<uint8_t*>(out.data())};
            ASSERT_TRUE(decoder.decode(packet, dest));
            if (f >= 5) {  // past the coder's start-up
                in_level += rms(in);
                out_level += rms(out);
            }
        }
        EXPECT_NEAR(out_level / in_level, 1.0, 0.2);
    }
}

TEST(opus_codec, the_decoder_refuses_frames_of_another_size_and_bad_packets) {
    const audio_format_t format{2, 16, 48000};
    opus_decoder_t decoder(format);
    opus_encoder_t encoder(audio_mode_music, format);
    std::vector<int16_t> in = tone_frame(2, 440.0, 0);
    base::shared_buffer_t packet;
    ASSERT_TRUE(
        encoder.encode(pcm_view_t{&format, 3840, reinterpret_cast<uint8_t*>(in.data())}, packet));
    for (uint32_t length : {3839u, 3841u, 1920u, 0u}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> out(3841, 0xab);
        EXPECT_FALSE(decoder.decode(packet, pcm_view_t{&format, length, out.data()}));
        EXPECT_EQ(out, std::vector<uint8_t>(3841, 0xab));  // untouched
    }
    // A packet whose table of contents promises more than it holds.
    const uint8_t bad[] = {0xff, 0xff, 0xff};
    std::vector<uint8_t> out(3840);
    EXPECT_FALSE(decoder.decode(base::shared_buffer_t::from_bytes(bad, sizeof bad),
                                pcm_view_t{&format, 3840, out.data()}));
}

TEST(opus_codec_death, a_frame_of_another_format_ends_the_process) {
    const audio_format_t stereo{2, 16, 48000};
    const audio_format_t mono{1, 16, 48000};
    std::vector<uint8_t> pcm(3840);
    EXPECT_DEATH(
        {
            opus_encoder_t encoder(audio_mode_music, stereo);
            base::shared_buffer_t packet;
            encoder.encode(pcm_view_t{&mono, 1920, pcm.data()}, packet);
        },
        "another format");
}

}  // namespace
}  // namespace audio
