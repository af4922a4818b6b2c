#include "session/backend/sound_part.h"

#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "prot/packet_sink.h"
#include "prot/screen_packets.h"
#include "session/audio/capture_device.h"
#include "session/backend/backend_app.h"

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

}  // namespace
}  // namespace session
