// tests/frontend/session/frontend_sound_test.cpp: the peer's sound in the viewer (frontend_sound_t)
// through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_sound_test = frontend_session_test;

// The peer's sound in the viewer: where the test is the sound server.
class sound_output_t final : public audio::i_audio_output_t {
public:
    sound_output_t(journal_t& j, audio::i_frame_source_t& source) : j_(j), source_(source) {}
    ~sound_output_t() override { j_.add("sound output gone"); }
    void start() override {}
    void stop() override {}
    void kick() override { j_.add("sound kick"); }
    audio::i_frame_source_t& source() { return source_; }

private:
    journal_t& j_;
    audio::i_frame_source_t& source_;
};

// The frames the output can take now (the write loop's passes).
uint32_t drain(audio::i_frame_source_t& source, const audio::audio_format_t& format) {
    std::vector<uint8_t> bytes(format.frame_bytes(20));
    uint32_t n = 0;
    for (bool empty = false;; ++n) {
        empty = false;
        source.next_frame(audio::pcm_view_t{&format, uint32_t(bytes.size()), bytes.data()}, empty);
        if (empty)
            return n;
    }
}

// Sound packets of a session without a screen reach the device in order:
// the stream's own pause marker holds them back until its resume, the
// screen's (stream 0) does not, and the teardown ends the output.
TEST_F(frontend_sound_test, the_peers_sound_plays_unless_its_stream_is_paused) {
    std::atomic<sound_output_t*> output{nullptr};
    audio::audio_format_t format;
    app.sound_output = [&](const audio::audio_format_t& f, audio::i_frame_source_t& source) {
        format = f;
        auto made = std::make_unique<sound_output_t>(journal, source);
        output = made.get();
        return made;
    };
    running(0, 0x12);
    ASSERT_TRUE(journal.wait_for("option 2=1")) << "the peer is asked for its sound";
    // The sound server is reached once the session runs.
    ASSERT_TRUE(::test::wait_until([&] { return output.load() != nullptr; }));
    EXPECT_EQ(format.channels, 2u);

    audio::opus_encoder_t encoder(audio::audio_mode_music, format);
    std::vector<uint8_t> pcm(format.frame_bytes(20), 0);
    uint8_t sequence = 0;
    auto send_sound = [&](int n) {
        for (int i = 0; i < n; ++i) {
            base::shared_buffer_t packet;
            ASSERT_TRUE(encoder.encode(audio::pcm_view_t{&format, uint32_t(pcm.size()), pcm.data()},
                                       packet));
            service->send_to_session(prot::sess_audio_frame_pkt_t(sequence++, packet));
        }
    };
    using marker = prot::sess_stream_ack_pkt_t;
    service->send_to_session(marker(2, sequence++, marker::flag_restart));
    send_sound(11);
    ASSERT_TRUE(journal.wait_for("sound kick")) << "eleven frames start the playback";
    // Eleven waiting: one pass plays the 8th and drops the 7 before it.
    EXPECT_EQ(drain(output.load()->source(), format), 4u);

    struct row_t {
        const char* name;
        uint8_t stream;
        uint64_t flags;
        uint32_t heard;  // of 3 frames sent after the marker
    };
    const row_t rows[] = {
        {"the sound's pause", 2, marker::flag_pause, 0},
        {"its resume", 2, marker::flag_resume, 3},
        {"start and pause together", 2, marker::flag_restart | marker::flag_pause, 0},
        {"the screen's pause", 0, marker::flag_pause, 3},
        {"its start", 2, marker::flag_restart, 3},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        service->send_to_session(marker(row.stream, sequence++, row.flags));
        send_sound(3);
        // One frame after a resume shows that everything before it came.
        service->send_to_session(marker(2, sequence++, marker::flag_resume));
        send_sound(1);
        uint32_t heard = 0;
        ASSERT_TRUE(::test::wait_until([&] {
            heard += drain(output.load()->source(), format);
            return heard >= row.heard + 1;
        }));
        EXPECT_EQ(heard, row.heard + 1);
    }
    destroy();
    EXPECT_EQ(journal.count("sound output gone"), 1u);
}

// Playback off in the settings, a session without the sound channel
// (bit 4), or one with this very client: no device, and the peer is told
// so; a frame it sends anyway is dropped.
TEST_F(frontend_sound_test, without_the_channel_or_playback_no_sound_is_asked_for) {
    const struct {
        const char* name;
        const char* mode;
        int32_t flags;
        uint32_t client;
        bool sound;
    } cases[] = {
        {"sound channel", "1", 0x12, 7, true},
        {"playback mode 0", "0", 0x12, 7, false},
        {"no sound channel", "1", 0x02, 7, false},
        {"this very client", "1", 0x12, 111, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(app.store_.set_text(app::config_layer_user, "qx.audio.playback_mode", c.mode));
        std::atomic<bool> made{false};
        app.sound_output =
            [&](const audio::audio_format_t&,
                audio::i_frame_source_t& source) -> std::unique_ptr<audio::i_audio_output_t> {
            made = true;
            return std::make_unique<sound_output_t>(journal, source);
        };
        journal.clear();
        make(request(c.flags));
        start();
        run_session(0, c.client);
        ASSERT_TRUE(journal.wait_for("option 2="));
        EXPECT_EQ(journal.count("option 2=1"), c.sound ? 1u : 0u);
        if (c.sound)
            EXPECT_TRUE(::test::wait_until([&] { return made.load(); }));
        else
            EXPECT_FALSE(made.load());
        if (!c.sound)
            service->send_to_session(
                prot::sess_audio_frame_pkt_t(0, base::shared_buffer_t::from_bytes("xx", 2)));
        controller->request_refresh();
        ASSERT_TRUE(journal.wait_for("option 18=0"));
        destroy();
    }
}

}  // namespace
}  // namespace session
