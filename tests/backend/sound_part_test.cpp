#include "backend/sound_part.h"

#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend_app.h"
#include "backend/backend_session.h"
#include "prot/controller_packets.h"
#include "prot/option_packets.h"
#include "prot/packet_sink.h"
#include "prot/screen_packets.h"
#include "service/admission/permission_names.h"
#include "session/audio/capture_device.h"
#include "tests/backend/options_fixture.h"
#include "tests/backend/session_fixture.h"

namespace session {
namespace {

// The session's channel: the type and class of every packet sent.
class sound_sink_t final : public prot::packet_sink_t {
public:
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t) override {
        std::lock_guard lock(mutex);
        types.push_back(packet.type_code());
        classes.push_back(send_class);
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    size_t sent() {
        std::lock_guard lock(mutex);
        return types.size();
    }
    std::mutex mutex;
    std::vector<uint8_t> types;
    std::vector<uint8_t> classes;
};

struct idle_capture_t final : audio::i_audio_capture_t {};

// The process's sound with a capture that delivers no frames; `with_device`
// false plays a process that captures nothing.
class sound_devices_t final : public audio_devices_t {
public:
    explicit sound_devices_t(bool with_device) {
        if (with_device)
            device = std::make_unique<audio::audio_capture_device_t>(
                2,
                [](const audio::audio_format_t&, audio::i_pcm_frame_sink_t&) {
                    return std::make_unique<idle_capture_t>();
                },
                nullptr);
    }
    bool accepts_mode(uint32_t) override { return true; }
    audio::audio_capture_device_t* capture_device() override { return device.get(); }
    std::unique_ptr<audio::audio_capture_device_t> device;
};

TEST(sound_part_t, a_wanted_sender_registers_once_and_goes_when_unwanted) {
    sound_sink_t sink;
    sound_devices_t devices(true);
    sound_part_t part(1, sink, devices);
    part.apply(true);
    EXPECT_TRUE(part.sending());
    EXPECT_TRUE(devices.device->capturing());
    part.apply(true);  // asked again: no second sender, no second marker
    ASSERT_EQ(sink.sent(), 1u);
    EXPECT_EQ(sink.types[0], prot::sess_stream_ack_pkt_t::type_code);
    EXPECT_EQ(sink.classes[0], 3u);
    part.apply(false);
    EXPECT_FALSE(part.sending());
    EXPECT_FALSE(devices.device->capturing());
}

TEST(sound_part_t, sends_nothing_without_a_capture_device_or_after_the_ending) {
    struct case_t {
        const char* name;
        bool with_device;
        bool stopped;
    };
    const case_t cases[] = {
        {"no capture device", false, false},
        {"stopped first", true, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        sound_sink_t sink;
        sound_devices_t devices(c.with_device);
        sound_part_t part(1, sink, devices);
        if (c.stopped)
            part.stop();
        part.apply(true);
        EXPECT_FALSE(part.sending());
        EXPECT_EQ(sink.sent(), 0u);
    }
}

TEST(sound_part_t, the_ending_removes_a_running_sender_for_good) {
    sound_sink_t sink;
    sound_devices_t devices(true);
    sound_part_t part(1, sink, devices);
    part.apply(true);
    part.set_quality(40);
    part.stop();
    EXPECT_FALSE(part.sending());
    EXPECT_FALSE(devices.device->capturing());
    part.apply(true);
    EXPECT_FALSE(part.sending());
    EXPECT_EQ(sink.sent(), 1u);
}

// On a running session over the fixture's service.
using test::described_t;
using test::options_test;

namespace sound {

// A capture the test drives: frames go in through the device by hand.
struct capture_log_t {
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
};
struct fake_capture_t final : audio::i_audio_capture_t {
    explicit fake_capture_t(capture_log_t& log) : log_(log) { ++log_.started; }
    ~fake_capture_t() override { ++log_.stopped; }
    capture_log_t& log_;
};

struct sound_test : options_test {
    capture_log_t log;
    audio::audio_capture_device_t device{
        audio::audio_mode_music,
        [this](const audio::audio_format_t&, audio::i_pcm_frame_sink_t&) {
            return std::make_unique<fake_capture_t>(log);
        },
        nullptr};
    std::vector<uint8_t> silence = std::vector<uint8_t>(3840, 0);

    // A running session on a machine whose sound can go out in `mode`.
    std::unique_ptr<described_t> sending(const char* mode = "2", bool accepted = true) {
        return running(true, test::peer_id, [&](described_t& t) {
            t.app.profiles().set(7, "qx.audio.transmit_mode", mode);
            t.app.audio_.accepted = accepted;
            t.app.audio_.device = &device;
        });
    }
    void play_frames(int n) {
        for (int i = 0; i < n; ++i)
            device.on_frame(audio::pcm_view_t{&device.format(), 3840, silence.data()});
    }
};

// The sender exists exactly while the viewer asked for sound and the
// profile allows it: its start marker opens each run with sequence 0,
// frames follow numbered with it, and capture runs only meanwhile.
TEST_F(sound_test, sound_follows_the_viewers_wish_and_the_permission) {
    auto t = sending();
    // The feature starts enabled: sound goes out until the viewer declines.
    ASSERT_GE(t->svc.wait_for("43 2 0 1"), 0) << "no start marker";
    size_t from = 0;
    EXPECT_EQ(log.started, 1);
    play_frames(2);
    EXPECT_GE(t->svc.wait_for("12 2 ", from), 0);
    EXPECT_GE(t->svc.wait_for("12 1 ", from), 0);

    // Asked again while sending: no second sender, no new marker.
    from = t->svc.events().size();
    t->svc.send_to_session(prot::sess_option_pkt_t(2, 1));
    t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
    ASSERT_GE(t->svc.wait_for("3f 20 ", from), 0);
    EXPECT_EQ(t->svc.count("43 2 "), 1u);

    struct step_t {
        const char* name;
        std::function<void()> act;
        bool sends;
    };
    const step_t steps[] = {
        {"the permission is withdrawn",
         [&] { t->session->set_permission(service::perm_audio, false); }, false},
        {"the permission comes back",
         [&] { t->session->set_permission(service::perm_audio, true); }, true},
        {"the viewer switches sound off",
         [&] { t->svc.send_to_session(prot::sess_option_pkt_t(2, 0)); }, false},
        {"and on again", [&] { t->svc.send_to_session(prot::sess_option_pkt_t(2, 1)); }, true},
    };
    int runs = 1;
    for (const step_t& step : steps) {
        SCOPED_TRACE(step.name);
        from = t->svc.events().size();
        step.act();
        if (step.sends) {
            ++runs;
            ASSERT_GE(t->svc.wait_for("43 2 0 1", from), 0);
            EXPECT_TRUE(device.capturing());
            play_frames(1);
            EXPECT_GE(t->svc.wait_for("12 1 ", from), 0);
        } else {
            EXPECT_TRUE(::test::wait_until([&] { return !device.capturing(); }));
            play_frames(3);  // no sender: nothing goes out
            // A marker option's reply shows everything before it was sent.
            t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
            const int at = t->svc.wait_for("3f 20 ", from);
            ASSERT_GE(at, 0);
            std::vector<std::string> events = t->svc.events();
            EXPECT_EQ(count({events.begin() + long(from), events.end()}, "12 "), 0u);
        }
        EXPECT_EQ(log.started, runs);
    }
    // The session ends while sending: its sender goes and capture stops.
    t->session->end_session(desk_rt_user_close);
    ASSERT_TRUE(t->app.wait_empty());
    EXPECT_FALSE(device.capturing());
    EXPECT_EQ(log.stopped, log.started.load());
}

// Nothing is captured where the sound cannot go out: the machine refuses
// the transmit mode, or the mode is off.
TEST_F(sound_test, a_refused_or_switched_off_mode_sends_nothing) {
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "mode refused" : "mode 0");
        auto t = sending(refused ? "2" : "0", !refused);
        const size_t from = t->svc.events().size();
        t->svc.send_to_session(prot::sess_option_pkt_t(2, 1));
        t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
        ASSERT_GE(t->svc.wait_for("3f 20 ", from), 0);
        EXPECT_EQ(t->svc.count("43 "), 0u);
        EXPECT_EQ(log.started, 0);
    }
}

}  // namespace sound

}  // namespace
}  // namespace session
