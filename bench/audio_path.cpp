// Capture, encode and send of one 20 ms stereo frame through the capture
// device and a sender, against a plain libopus encode of the same PCM;
// the idle playback loop's wake-ups; and the latency of a click from one
// sound server's sink to the other's through the whole sound path,
// against a parec | pacat pipe between the same two servers.
#include <fcntl.h>
#include <opus/opus.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "prot/screen_packets.h"
#include "prot/transfer_packets.h"
#include "session/audio/capture_device.h"
#include "session/audio/playback_device.h"
#include "session/audio/pulse_streams.h"
#include "tests/support/child_process.h"
#include "tests/support/env_scope.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

extern char** environ;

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
        audio::pulse_playback_stream_t playback(server.address(), "qx_a", audio::audio_format_t{},
                                                source);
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

// ---- click latency ----

constexpr uint32_t rate = 48000;
constexpr int clicks = 10;
constexpr double click_spacing_s = 1.0;
constexpr int16_t click_threshold = 4000;

// One second of silence, then `clicks` clicks (4 ms of 2 kHz at half
// scale) a second apart, then a second of silence: stereo s16le.
void write_clicks(const std::string& path) {
    const size_t frames = size_t(rate * (2 + click_spacing_s * clicks));
    std::vector<int16_t> pcm(frames * 2, 0);
    for (int c = 0; c < clicks; ++c) {
        const size_t at = size_t(rate * (1 + click_spacing_s * c));
        for (size_t i = 0; i < rate / 250; ++i) {
            const int16_t v = int16_t(16000 * std::sin(2 * 3.14159265 * 2000 * double(i) / rate));
            pcm[2 * (at + i)] = pcm[2 * (at + i) + 1] = v;
        }
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
}

// A process with its standard output on a pipe, started with
// PULSE_SERVER=`server` (whatever this process has).
struct piped_child_t {
    pid_t pid = -1;
    int out = -1;

    piped_child_t(const piped_child_t&) = delete;
    piped_child_t& operator=(const piped_child_t&) = delete;
    piped_child_t(const std::vector<std::string>& argv, const std::string& server) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, p[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "PULSE_SERVER=", 13) != 0)
                env.emplace_back(*e);
        env.push_back("PULSE_SERVER=" + server);
        std::vector<char*> envp, args;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (std::string& a : argv_copy)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(p[1]);
        out = p[0];
    }
    ~piped_child_t() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
};

// Reads both servers' sink monitors (mono, 5 ms fragments) in one poll
// loop and stamps each click's onset: the time its fragment was read,
// less the samples after the onset in that fragment. A click counts
// after at least 300 ms below the threshold.
class click_detector_t {
public:
    click_detector_t(const std::string& source_server, const std::string& heard_server)
        : monitors_{piped_child_t(reader(), source_server), piped_child_t(reader(), heard_server)},
          thread_([this] { run(); }) {}
    ~click_detector_t() {
        stop_ = true;
        thread_.join();
    }
    // Onsets in seconds of the steady clock: [0] the source's, [1] the
    // one heard.
    std::vector<double> onsets(int side) {
        std::lock_guard lock(mutex_);
        return onsets_[side];
    }
    // Whether both monitors deliver samples.
    bool flowing() const { return samples_[0] > rate / 10 && samples_[1] > rate / 10; }

private:
    static std::vector<std::string> reader() {
        return {"/usr/bin/parec",   "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                "--latency-msec=5", "-d",    "qx_a.monitor"};
    }
    void run() {
        std::vector<int16_t> buffer(4096);
        // Samples below the threshold since the last loud one, per side.
        uint64_t quiet[2] = {rate, rate};
        while (!stop_) {
            pollfd fds[2] = {{monitors_[0].out, POLLIN, 0}, {monitors_[1].out, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0)
                continue;
            const double now =
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            for (int side = 0; side < 2; ++side) {
                if (!(fds[side].revents & (POLLIN | POLLHUP)))
                    continue;
                const ssize_t n =
                    read(monitors_[side].out, buffer.data(), buffer.size() * sizeof(int16_t));
                if (n <= 0)
                    continue;
                const size_t count = size_t(n) / sizeof(int16_t);
                samples_[side] += count;
                for (size_t i = 0; i < count; ++i) {
                    if (std::abs(int32_t(buffer[i])) < click_threshold) {
                        ++quiet[side];
                        continue;
                    }
                    if (quiet[side] >= rate * 3 / 10) {
                        std::lock_guard lock(mutex_);
                        onsets_[side].push_back(now - double(count - i) / rate);
                    }
                    quiet[side] = 0;
                }
            }
        }
    }

    piped_child_t monitors_[2];
    std::mutex mutex_;
    std::vector<double> onsets_[2];
    std::atomic<uint64_t> samples_[2] = {0, 0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Each source click's delay to the first click heard within 900 ms
// after it, in milliseconds.
std::vector<double> latencies_ms(click_detector_t& detector) {
    const std::vector<double> source = detector.onsets(0), heard = detector.onsets(1);
    std::vector<double> out;
    for (double s : source) {
        auto it = std::upper_bound(heard.begin(), heard.end(), s);
        if (it != heard.end() && *it - s < 0.9)
            out.push_back((*it - s) * 1000);
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Plays the clicks into the source server's sink once both monitors
// flow, and waits until the last click was heard (or a second after
// the player ended).
std::vector<double> play_clicks(const test::pulse_server_t& source, click_detector_t& detector,
                                const std::string& file) {
    if (!test::wait_until([&] { return detector.flowing(); }))
        return {};
    test::child_options_t options;
    options.env = {"PULSE_SERVER=" + source.address()};
    test::child_process_t pacat({"/usr/bin/pacat", "--raw", "--format=s16le", "--rate=48000",
                                 "--channels=2", "--latency-msec=20", "-d", "qx_a", file},
                                options);
    (void)pacat.wait_exit_for(60000);
    (void)test::wait_until([&] { return detector.onsets(1).size() >= size_t(clicks); }, 1000);
    return latencies_ms(detector);
}

// The viewer's end of a wire: packets as bytes and back into the
// receiver, as the session channel delivers them.
struct wire_t : prot::packet_sink_t {
    explicit wire_t(audio::audio_receiver_t& receiver) : receiver_(&receiver) {
        dispatcher_.register_decoder(0x12,
                                     &base::prot::decode_packet<prot::sess_audio_frame_pkt_t>);
        dispatcher_.register_decoder(0x43, &base::prot::decode_packet<prot::sess_stream_ack_pkt_t>);
    }
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        base::prot::byte_buffer_t bytes;
        base::prot::data_writer_be_t writer(bytes);
        base::prot::write_message(writer, packet);
        base::prot::data_reader_be_t reader(bytes.read_pointer(), bytes.readable());
        const prot::packet_ref_t decoded = dispatcher_.dispatch(reader);
        if (!decoded)
            return;
        std::lock_guard lock(mutex_);
        receiver_->on_packet(*decoded);
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    audio::audio_receiver_t* receiver_;
    base::prot::message_dispatcher_t dispatcher_;
    std::mutex mutex_;
};

// Our sound path from B's sink monitor to A's sink: capture device and
// sender on B's server, receiver and playback device on A's.
std::vector<double> click_through_sound_path(const test::pulse_server_t& b,
                                             const test::pulse_server_t& a,
                                             const std::string& file) {
    audio::audio_playback_device_t playback(
        audio::audio_mode_music,
        [&](const audio::audio_format_t& format, audio::i_frame_source_t& source) {
            return std::make_unique<audio::pulse_playback_stream_t>(a.address(), "qx_a", format,
                                                                    source);
        });
    playback.start();
    audio::audio_receiver_t receiver(playback);
    wire_t wire(receiver);
    audio::pulse_context_t pulse;
    {
        test::env_scope_t env("PULSE_SERVER", b.address().c_str());
        if (!pulse.connect(10000) || !pulse.ready() || !pulse.query(10000))
            return {};
    }
    audio::audio_capture_device_t capture(
        audio::audio_mode_music,
        [&](const audio::audio_format_t& format, audio::i_pcm_frame_sink_t& sink) {
            return std::make_unique<audio::pulse_capture_stream_t>(pulse, "qx_a.monitor", format,
                                                                   sink);
        },
        &pulse);
    std::vector<double> out;
    {
        audio::audio_sender_t sender(wire, capture);
        sender.send_start();
        click_detector_t detector(b.address(), a.address());
        out = play_clicks(b, detector, file);
    }
    playback.stop();
    return out;
}

// The baseline: parec from B's sink monitor into pacat on A's sink through
// a FIFO, both with 20 ms of latency asked for. pacat's stream is made
// first: started together, the pipe would fill while pacat connects and
// keep that backlog for good (both sinks run on the same clock).
std::vector<double> click_through_pipe(const test::pulse_server_t& b, const test::pulse_server_t& a,
                                       const std::string& file) {
    test::temp_dir_t dir;
    const std::string fifo = dir.file("pcm");
    if (mkfifo(fifo.c_str(), 0600) != 0)
        return {};
    const std::string format = " --raw --format=s16le --rate=48000 --channels=2 --latency-msec=20 ";
    test::child_options_t play;
    play.env = {"PULSE_SERVER=" + a.address()};
    play.error_file = dir.file("pacat.log");
    test::child_process_t pacat(
        {"/bin/sh", "-c", "exec /usr/bin/pacat -v" + format + "-d qx_a <> " + fifo}, play);
    if (!test::wait_for_file_text(play.error_file, "Stream successfully created"))
        return {};
    test::child_options_t record;
    record.env = {"PULSE_SERVER=" + b.address()};
    test::child_process_t parec(
        {"/bin/sh", "-c", "exec /usr/bin/parec" + format + "-d qx_a.monitor > " + fifo}, record);
    std::vector<double> out;
    {
        click_detector_t detector(b.address(), a.address());
        out = play_clicks(b, detector, file);
    }
    parec.kill(SIGTERM);
    pacat.kill(SIGTERM);
    parec.wait_exit();
    pacat.wait_exit();
    return out;
}

// Latency of a click from B's sink to A's sink monitor, both read by one
// detector: our path against the pipe, in the same run. excess_frames is
// (ours - pipe) / 20 ms.
void bm_click_latency(benchmark::State& state) {
    test::pulse_server_t b, a;
    if (!b.running() || !a.running()) {
        state.SkipWithError(b.skip_reason().c_str());
        return;
    }
    test::temp_dir_t dir;
    const std::string file = dir.file("clicks.raw");
    write_clicks(file);
    std::vector<double> ours, pipe;
    for (auto _ : state) {
        pipe = click_through_pipe(b, a, file);
        ours = click_through_sound_path(b, a, file);
    }
    const double ours_ms = median(ours), pipe_ms = median(pipe);
    state.counters["ours_ms"] = ours_ms;
    state.counters["pipe_ms"] = pipe_ms;
    state.counters["ours_heard"] = double(ours.size());
    state.counters["pipe_heard"] = double(pipe.size());
    state.counters["excess_frames"] = (ours_ms - pipe_ms) / 20.0;
    if (ours.empty() || pipe.empty())
        state.SkipWithError("clicks were not heard");
}
BENCHMARK(bm_click_latency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
