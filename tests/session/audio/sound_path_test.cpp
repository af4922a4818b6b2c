// The whole sound path between two private sound servers, one per side:
// a tone played into the controlled side's sink is captured from its
// monitor, encoded, sent, received, decoded and played into the viewer's
// sink, whose monitor a recorder reads. Also the source choice and the
// first capture writing the server's devices into the settings.
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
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
#include "tests/frontend/abook/watch_store.h"
#include "tests/session/audio/served_context.h"
#include "tests/session/audio/tone.h"
#include "tests/support/child_process.h"
#include "tests/support/env_scope.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace audio {
namespace {

struct settings_t : i_audio_settings_t {
    std::map<std::string, std::string> values{{"qx.audio.transmit_use_monitor", "true"}};
    std::map<std::string, std::string> written;
    std::string get(const char* key) const override {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    void set(const char* key, const std::string& value) override {
        values[key] = value;
        written[key] = value;
    }
};

struct counting_sink_t : i_pcm_frame_sink_t {
    void on_frame(const pcm_view_t& frame) override {
        ++frames;
        bytes = frame.length;
    }
    int frames = 0;
    uint32_t bytes = 0;
};

TEST(sound_source_choice, follows_the_settings_and_the_servers_lists) {
    served_context_t served;
    if (!served.server.running())
        GTEST_SKIP() << served.server.skip_reason();
    ASSERT_TRUE(served.connect());
    pulse_context_t& pulse = served.pulse;
    // First capture on a machine: the server's devices become the settings.
    settings_t first;
    fill_default_devices(first, pulse);
    EXPECT_EQ(first.written,
              (std::map<std::string, std::string>{{"qx.audio.playback_device", "qx_a"},
                                                  {"qx.audio.transmit_source", "qx_a.monitor"}}));
    EXPECT_EQ(choose_capture_source(first, pulse), "qx_a.monitor");
    settings_t kept;
    kept.values["qx.audio.playback_device"] = "elsewhere";
    kept.values["qx.audio.transmit_source"] = "mine";
    fill_default_devices(kept, pulse);
    EXPECT_TRUE(kept.written.empty());

    struct row_t {
        const char* monitor;
        const char* sink;
        const char* source;
        const char* chosen;  // null: the flag does not convert
    };
    const row_t rows[] = {
        {"true", "qx_a", "", "qx_a.monitor"},
        {"1", "unlisted", "", "qx_a.monitor"},  // the default source
        {"#1", "qx_a", "", "qx_a.monitor"},
        {"false", "qx_a", "qx_a.monitor", "qx_a.monitor"},
        {"0", "qx_a", "unlisted", "qx_a.monitor"},
        {"f", "", "qx_a", "qx_a.monitor"},  // a sink is no source
        {"yes", "qx_a", "", nullptr},
        {"", "qx_a", "", nullptr},
        {"#2", "qx_a", "", nullptr},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.monitor);
        settings_t s;
        s.values["qx.audio.transmit_use_monitor"] = row.monitor;
        s.values["qx.audio.playback_device"] = row.sink;
        s.values["qx.audio.transmit_source"] = row.source;
        if (row.chosen == nullptr) {
            EXPECT_THROW(choose_capture_source(s, pulse), base::strconv_exception_t);
        } else {
            EXPECT_EQ(choose_capture_source(s, pulse), row.chosen);
        }
    }
    // The sink to play on: the setting when listed, else the default.
    for (const char* sink : {"qx_a", "unlisted", "", "qx_a.monitor"}) {
        settings_t s;
        s.values["qx.audio.playback_device"] = sink;
        EXPECT_EQ(choose_playback_sink(s, pulse), "qx_a") << sink;
    }
    counting_sink_t sink;
    EXPECT_THROW(pulse_capture_stream_t(pulse, "", audio_format_t{2, 16, 48000}, sink),
                 base::exception_t);
}

TEST(sound_frame_assembler, a_double_fragment_gives_one_frame_now_and_one_later) {
    served_context_t served;
    if (!served.server.running())
        GTEST_SKIP() << served.server.skip_reason();
    ASSERT_TRUE(served.connect());
    pulse_context_t& pulse = served.pulse;
    counting_sink_t sink;
    // A source that never plays: the stream delivers nothing of its own
    // while fragments are handed in here (on the test's thread, under the
    // loop's lock as the stream's thread would be).
    pulse_capture_stream_t capture(pulse, "qx_a.monitor", audio_format_t{2, 16, 48000}, sink);
    std::vector<uint8_t> fragment(7680, 1);
    pulse.lock_loop();
    const int before = sink.frames;
    capture.on_data(fragment.data(), 7680);
    const int after_first = sink.frames;
    capture.on_data(fragment.data(), 0);
    const int after_second = sink.frames;
    capture.on_data(fragment.data(), 1000);
    const int after_third = sink.frames;
    pulse.unlock_loop();
    EXPECT_EQ(after_first - before, 1);
    EXPECT_EQ(after_second - after_first, 1);
    EXPECT_EQ(after_third - after_second, 0);
    EXPECT_EQ(sink.bytes, 3840u);
}

// Fragments of any size come out as whole frames of the stream's bytes in
// order, at most one per fragment, the rest kept for the next ones.
TEST(sound_frame_assembler, cuts_fragments_into_frames_in_order_keeping_the_rest) {
    struct frames_t : i_pcm_frame_sink_t {
        void on_frame(const pcm_view_t& frame) override {
            got.emplace_back(frame.bytes, frame.bytes + frame.length);
        }
        std::vector<std::vector<uint8_t>> got;
    };
    struct case_t {
        const char* name;
        std::vector<uint32_t> fragments;  // sizes, for a frame of 8 bytes
        std::vector<int> frames_after;    // frames delivered after each one
    };
    const case_t cases[] = {
        {"one frame each", {8, 8, 8}, {1, 2, 3}},
        {"halves", {4, 4, 4, 4}, {0, 1, 1, 2}},
        {"a double then empty ones", {16, 0, 0}, {1, 2, 2}},
        {"a triple waits for later calls", {24, 1, 1, 1}, {1, 2, 3, 3}},
        {"uneven", {5, 5, 5, 1}, {0, 1, 1, 2}},
    };
    const audio_format_t format{2, 16, 48000};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        frames_t sink;
        audio_frame_assembler_t assembler(format, 8, sink);
        uint8_t next = 0;
        for (size_t i = 0; i < c.fragments.size(); ++i) {
            std::vector<uint8_t> fragment(c.fragments[i]);
            for (uint8_t& b : fragment)
                b = next++;
            assembler.on_data(fragment.data(), uint32_t(fragment.size()));
            EXPECT_EQ(int(sink.got.size()), c.frames_after[i]) << "after fragment " << i;
        }
        for (size_t f = 0; f < sink.got.size(); ++f) {
            ASSERT_EQ(sink.got[f].size(), 8u);
            for (size_t b = 0; b < 8; ++b)
                EXPECT_EQ(sink.got[f][b], uint8_t(f * 8 + b)) << "frame " << f;
        }
    }
}

// Without libpulse-simple neither stream opens: both name the missing
// libraries, and the devices over them stay silent instead of failing.
TEST(sound_without_libraries, streams_refuse_and_devices_stay_silent) {
    pulse_library_names_t absent;
    absent.simple[0] = "libqx-absent-simple.so";
    absent.simple[1] = absent.simple[2] = nullptr;
    set_pulse_library_names(&absent);
    pulse_context_t pulse;  // never connected
    counting_sink_t sink;
    struct no_frames_t : i_frame_source_t {
        void next_frame(const pcm_view_t&, bool& empty) override { empty = true; }
    } source;
    const audio_format_t stereo{2, 16, 48000};
    std::string capture_error, playback_error;
    try {
        pulse_capture_stream_t capture(pulse, "qx_a.monitor", stereo, sink);
    } catch (const base::exception_t& e) {
        capture_error = e.what();
    }
    try {
        pulse_playback_stream_t playback("", "", stereo, source);
    } catch (const base::exception_t& e) {
        playback_error = e.what();
    }
    EXPECT_EQ(capture_error, pulse_context_t::missing_text);
    EXPECT_EQ(playback_error, pulse_context_t::missing_text);

    audio_playback_device_t device(
        audio_mode_music, [](const audio_format_t& format, i_frame_source_t& frames) {
            return std::make_unique<pulse_playback_stream_t>("", "", format, frames);
        });
    device.start();
    opus_encoder_t encoder(audio_mode_music, stereo);
    std::vector<uint8_t> pcm(3840, 0);
    base::shared_buffer_t packet;
    ASSERT_TRUE(encoder.encode(pcm_view_t{&stereo, 3840, pcm.data()}, packet));
    device.on_packet(packet);
    EXPECT_EQ(device.queued(), 0u);
    set_pulse_library_names(nullptr);
}

// The name of the sink playing the one "pc_audio" stream of the server at
// `address` ("" while it plays nowhere).
std::string sink_playing(const std::string& address) {
    const std::string server = "--server=" + address;
    int status = 0;
    std::map<std::string, std::string> names;
    std::istringstream sinks(
        test::run({"/usr/bin/pactl", server, "list", "short", "sinks"}, &status));
    for (std::string line; std::getline(sinks, line);) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        names[index] = name;
    }
    std::istringstream inputs(
        test::run({"/usr/bin/pactl", server, "list", "short", "sink-inputs"}, &status));
    std::string line, index, sink;
    if (!std::getline(inputs, line))
        return std::string();
    std::istringstream(line) >> index >> sink;
    return names[sink];
}

// The stream moves when "qx.audio.playback_device" changes: to a listed
// sink, back, to the default one for a name the server lacks, and the name
// in use moves nothing.
TEST(sound_playback_stream, follows_the_playback_device_setting) {
    test::pulse_server_t server;
    if (!server.running())
        GTEST_SKIP() << server.skip_reason();
    test::env_scope_t env("PULSE_SERVER", server.address().c_str());
    int status = -1;
    test::run({"/usr/bin/pactl", "load-module", "module-null-sink", "sink_name=qx_b"}, &status);
    ASSERT_EQ(status, 0);

    struct no_frames_t : i_frame_source_t {
        void next_frame(const pcm_view_t&, bool& empty) override { empty = true; }
    } source;
    abook::test::watch_store_t store;
    store.preset("qx.audio.playback_device", "qx_b");
    followed_playback_stream_t output(store, audio_format_t{2, 16, 48000}, source);
    output.kick();
    EXPECT_TRUE(test::wait_until([&] { return sink_playing(server.address()) == "qx_b"; }));

    const struct {
        const char* setting;
        const char* playing;
    } steps[] = {
        {"qx_a", "qx_a"}, {"qx_b", "qx_b"}, {"qx_gone", "qx_a"},  // the server's default sink
        {"", "qx_a"},     {"qx_b", "qx_b"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(store.set_text(7, base::string_t("qx.audio.playback_device"),
                                   base::string_t(step.setting)));
        EXPECT_TRUE(test::wait_until([&] {
            return sink_playing(server.address()) == step.playing;
        })) << step.setting
            << " plays on " << sink_playing(server.address());
    }

    // The name in use moves nothing: the stream keeps its index.
    const std::string before =
        test::run({"/usr/bin/pactl", "list", "short", "sink-inputs"}, &status);
    output.stream().set_sink("qx_b");
    output.stream().set_sink("qx_b");
    const uint64_t passes = output.stream().idle_passes();
    EXPECT_TRUE(test::wait_until([&] { return output.stream().idle_passes() > passes + 5; }));
    EXPECT_EQ(test::run({"/usr/bin/pactl", "list", "short", "sink-inputs"}, &status), before);
    output.stop();
    EXPECT_TRUE(test::wait_until([&] { return sink_playing(server.address()).empty(); }));
}

// Sent packets go straight to the viewer's receiver, as bytes and back.
struct loopback_t : prot::packet_sink_t {
    explicit loopback_t(audio_receiver_t& receiver) : receiver_(&receiver) {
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
        ASSERT_TRUE(decoded);
        std::lock_guard lock(mutex_);
        receiver_->on_packet(*decoded);
        ++sent;
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    std::atomic<int> sent{0};
    audio_receiver_t* receiver_;
    base::prot::message_dispatcher_t dispatcher_;
    std::mutex mutex_;
};

TEST(sound_path, a_tone_on_one_side_is_heard_on_the_other) {
    test::pulse_server_t controlled, viewer;
    if (!controlled.running())
        GTEST_SKIP() << controlled.skip_reason();
    ASSERT_TRUE(viewer.running()) << viewer.skip_reason();
    test::temp_dir_t dir;

    // The viewer: playback device on the second server, behind a receiver.
    audio_playback_device_t playback(audio_mode_music, [&](const audio_format_t& format,
                                                           i_frame_source_t& source) {
        return std::make_unique<pulse_playback_stream_t>(viewer.address(), "qx_a", format, source);
    });
    playback.start();
    audio_receiver_t receiver(playback);
    loopback_t wire(receiver);

    // The controlled side: capture from the first server's monitor.
    test::env_scope_t env("PULSE_SERVER", controlled.address().c_str());
    pulse_context_t pulse;
    ASSERT_TRUE(pulse.connect(10000));
    ASSERT_TRUE(pulse.query(10000));
    settings_t settings;
    fill_default_devices(settings, pulse);
    const std::string source = choose_capture_source(settings, pulse);
    audio_capture_device_t capture(
        audio_mode_music,
        [&](const audio_format_t& format, i_pcm_frame_sink_t& sink) {
            return std::make_unique<pulse_capture_stream_t>(pulse, source, format, sink);
        },
        &pulse);
    audio_sender_t sender(wire, capture);
    sender.send_start();

    // The viewer's sink monitor, mono, recorded to a file.
    const std::string heard = dir.file("heard.raw");
    test::child_options_t rec;
    rec.output_file = heard;
    rec.env = {"PULSE_SERVER=" + viewer.address()};
    test::child_process_t parec({"/usr/bin/parec", "--raw", "--format=s16le", "--rate=48000",
                                 "--channels=1", "-d", "qx_a.monitor"},
                                rec);
    ASSERT_TRUE(parec.started());

    // 1 kHz at a quarter of full scale, 20 s (ended early).
    const std::string tone_file = dir.file("tone.raw");
    test::write_tone(tone_file, 20);
    test::child_options_t play;
    play.env = {"PULSE_SERVER=" + controlled.address()};
    test::child_process_t pacat(test::tone_player("qx_a", tone_file), play);
    ASSERT_TRUE(pacat.started());

    // Wait until half a second of the recording holds the tone.
    test::tone_t last;
    const bool heard_it = ::test::wait_until([&] {
        const std::vector<int16_t> s = test::read_samples(heard);
        if (s.size() < 48000)
            return false;
        last = test::measure(s, s.size() - 24000, 24000);
        return last.rms > test::tone_rms() / 4;
    });
    EXPECT_TRUE(heard_it) << "rms " << last.rms << " at " << last.hz << " Hz after " << wire.sent
                          << " packets";
    if (heard_it) {
        EXPECT_NEAR(last.hz, 1000.0, 10.0);
        // Within 3 dB of the source's level.
        const double db = 20 * std::log10(last.rms / test::tone_rms());
        EXPECT_LT(std::fabs(db), 3.0) << db << " dB";
    }
    pacat.kill(SIGTERM);
    parec.kill(SIGTERM);
    pacat.wait_exit();
    parec.wait_exit();
    capture.remove_listener(sender);  // capture stops before the context goes
    playback.stop();
}

}  // namespace
}  // namespace audio
