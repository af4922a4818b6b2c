// Capture, encode and send of one 20 ms stereo frame through the capture
// device and a sender, against a plain libopus encode of the same PCM.
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "prot/packet_sink.h"
#include "session/audio/capture_device.h"
#include "session/audio/pulse_streams.h"
#include "tests/support/pulse_server.h"

namespace {

std::vector<int16_t> music_frame(uint32_t index) {
    std::vector<int16_t> pcm(960 * 2);
    for (uint32_t i = 0; i < 960; ++i) {
        const double t = double(index * 960 + i) / 48000.0;
        pcm[2 * i] = int16_t(6000 * std::sin(2 * 3.14159265 * 440 * t));
        pcm[2 * i + 1] = int16_t(5000 * std::sin(2 * 3.14159265 * 660 * t));
    }
    return pcm;
}

struct null_sink_t : prot::packet_sink_t {
    void send(const prot::packet_t&, uint8_t, int32_t) override { ++sent; }
    prot::traffic_stats_t statistics() const override { return {}; }
    uint64_t sent = 0;
};

struct idle_capture_t : audio::i_audio_capture_t {};

void bm_capture_encode_send(benchmark::State& state) {
    audio::audio_capture_device_t device(
        audio::audio_mode_music,
        [](const audio::audio_format_t&, audio::i_pcm_frame_sink_t&) {
            return std::make_unique<idle_capture_t>();
        },
        nullptr);
    null_sink_t sink;
    audio::audio_sender_t sender(sink, device);
    std::vector<std::vector<int16_t>> frames;
    for (uint32_t i = 0; i < 50; ++i)
        frames.push_back(music_frame(i));
    uint32_t i = 0;
    for (auto _ : state) {
        std::vector<int16_t>& f = frames[i++ % frames.size()];
        device.on_frame(
            audio::pcm_view_t{&device.format(), 3840, reinterpret_cast<uint8_t*>(f.data())});
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s_audio"] = 50;
}
BENCHMARK(bm_capture_encode_send);

void bm_plain_opus_encode(benchmark::State& state) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    std::vector<std::vector<int16_t>> frames;
    for (uint32_t i = 0; i < 50; ++i)
        frames.push_back(music_frame(i));
    std::vector<uint8_t> out(3840);
    uint32_t i = 0;
    for (auto _ : state) {
        std::vector<int16_t>& f = frames[i++ % frames.size()];
        benchmark::DoNotOptimize(opus_encode(encoder, f.data(), 960, out.data(), 3840));
    }
    opus_encoder_destroy(encoder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_plain_opus_encode);

struct silent_source_t : audio::i_frame_source_t {
    void next_frame(const audio::pcm_view_t&, bool& empty) override { empty = true; }
};

// The write loop of a playback stream with nothing queued: its passes per
// second of wall time (each pass is one wake-up of its thread).
void bm_idle_playback_wakeups(benchmark::State& state) {
    test::pulse_server_t server;
    if (!server.running()) {
        state.SkipWithError(server.skip_reason().c_str());
        return;
    }
    silent_source_t source;
    double per_second = 0;
    for (auto _ : state) {
        audio::pulse_playback_t playback(server.address(), "qx_a", audio::audio_format_t{}, source);
        playback.kick();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const uint64_t passes = playback.idle_passes();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        per_second = double(passes) / seconds;
        playback.stop();
    }
    state.counters["wakeups_per_s"] = per_second;
}
BENCHMARK(bm_idle_playback_wakeups)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
