// The backend's sound over a private PulseAudio server with two null
// sinks: capture records the monitor the settings choose, and a change of
// the settings while it runs moves it to the new source with frames still
// arriving; a choice the server does not list keeps the default.
#include "backend/backend_audio.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "session/audio/capture_device.h"
#include "tests/support/env_scope.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace session {
namespace {

struct counting_listener_t final : audio::i_audio_frame_listener_t {
    void on_frame(const base::shared_buffer_t&) override { ++frames; }
    std::atomic<uint64_t> frames{0};
};

class backend_audio_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.running())
            GTEST_SKIP() << server_.skip_reason();
        env_ = std::make_unique<::test::env_scope_t>("PULSE_SERVER", server_.address().c_str());
        ::test::write_file(dir_.file("user.conf"),
                           "qx.audio.transmit_use_monitor=true\nqx.audio.playback_device=qx_a\n"
                           "qx.audio.transmit_source=qx_a.monitor\n");
        app::config_paths_t paths;
        paths.user_conf = base::string_t(dir_.file("user.conf").c_str());
        paths.system_conf = base::string_t(dir_.file("system.conf").c_str());
        config_ = std::make_unique<app::config_t>(
            6, app::config_load_user | app::config_load_system, paths);
    }
    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_->store().set_text(app::config_layer_user, base::string_t(key),
                                              base::string_t(value)));
    }
    // Waits until `listener` hears more frames than it has now.
    static bool frames_flow(const counting_listener_t& listener) {
        const uint64_t now = listener.frames.load();
        return ::test::wait_until([&] { return listener.frames.load() > now + 2; });
    }

    ::test::pulse_server_t server_{{"qx_b"}};
    std::unique_ptr<::test::env_scope_t> env_;
    ::test::temp_dir_t dir_;
    std::unique_ptr<app::config_t> config_;
};

TEST_F(backend_audio_test_t, a_source_setting_changed_mid_capture_moves_the_capture) {
    backend_audio_t audio(config_->store());
    ASSERT_TRUE(audio.accepts_mode(audio::audio_mode_music));
    EXPECT_EQ(audio.capture_source(), "") << "nothing captured before a listener";
    counting_listener_t listener;
    audio.capture_device()->add_listener(listener);
    ASSERT_TRUE(::test::wait_until([&] { return audio.capture_source() == "qx_a.monitor"; }))
        << audio.capture_source();
    ASSERT_TRUE(frames_flow(listener));

    struct case_t {
        const char* key;
        const char* value;
        const char* source;
    };
    const case_t cases[] = {
        {"qx.audio.playback_device", "qx_b", "qx_b.monitor"},
        {"qx.audio.transmit_use_monitor", "false", "qx_a.monitor"},  // the chosen source
        {"qx.audio.transmit_source", "qx_b.monitor", "qx_b.monitor"},
        // Not on the server: the server's default source.
        {"qx.audio.transmit_source", "no_such_source", "qx_a.monitor"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        set(c.key, c.value);
        EXPECT_EQ(audio.capture_source(), c.source);
        EXPECT_TRUE(frames_flow(listener)) << "frames still arrive";
    }
    audio.capture_device()->remove_listener(listener);
    EXPECT_EQ(audio.capture_source(), "");
    // A change while nothing captures changes nothing now.
    set("qx.audio.transmit_source", "qx_b.monitor");
    EXPECT_EQ(audio.capture_source(), "");
}

}  // namespace
}  // namespace session
