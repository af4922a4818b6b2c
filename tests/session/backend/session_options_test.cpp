// The viewer's session options and the session's small services on a
// running session with a screen over a fake desktop and a fabricated
// monitor: gates, effects and replies.
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/image.h"
#include "codec/quality.h"
#include "prot/controller_packets.h"
#include "prot/option_packets.h"
#include "service/admission/permission_names.h"
#include "service/hub/raw_packets.h"
#include "session/audio/capture_device.h"
#include "session/backend/backend_session.h"
#include "session/backend/desk_channel.h"
#include "tests/session/backend/session_fixture.h"

namespace session {
namespace {

using test::described_t;
using test::grant_name;

struct options_test : ::testing::Test {
    // A running session with full access; `screen` gives it a capture.
    // `prepare` sets the application up before the session opens.
    std::unique_ptr<described_t> running(bool screen = true, uint32_t client = test::peer_id,
                                         const std::function<void(described_t&)>& prepare = {}) {
        auto t = std::make_unique<described_t>(names);
        t->app.with_screen = screen;
        t->app.privacy = true;
        t->app.locker = true;
        if (prepare)
            prepare(*t);
        EXPECT_TRUE(t->open(client));
        EXPECT_TRUE(t->run(grant_name, "_full_access"));
        // The first broadcast is on its way: let it arrive whole.
        EXPECT_TRUE(::test::wait_until([&] { return t->svc.count("06 ") >= 17; }));
        return t;
    }
    // Sends option `code` and waits for its reply line.
    static std::string reply_to(described_t& t, uint8_t code, int32_t value) {
        const size_t from = t.svc.events().size();
        t.svc.send_to_session(prot::sess_option_pkt_t(code, value));
        const int at = t.svc.wait_for("3f " + std::to_string(code) + " ", from);
        return at < 0 ? "none" : t.svc.events()[size_t(at)];
    }
    // Sends option `code`, then a marker option whose reply shows that the
    // first was handled (the channel handles its packets in order).
    static std::vector<std::string> handled(described_t& t, uint8_t code, int32_t value) {
        const size_t from = t.svc.events().size();
        t.svc.send_to_session(prot::sess_option_pkt_t(code, value));
        t.svc.send_to_session(prot::sess_option_pkt_t(20, 0));
        EXPECT_GE(t.svc.wait_for("3f 20 ", from), 0);
        std::vector<std::string> events = t.svc.events();
        return {events.begin() + long(from), events.end()};
    }
    static size_t count(const std::vector<std::string>& events, const std::string& head) {
        size_t n = 0;
        for (const std::string& e : events)
            n += e.rfind(head, 0) == 0 ? 1 : 0;
        return n;
    }

    ::test::name_scope_t names{"qxo"};
};

constexpr int32_t size_value(int32_t width, int32_t height) { return width * 65536 + height; }

TEST_F(options_test, viewport_changes_fit_a_mode_or_fail_and_the_end_puts_it_back) {
    auto t = running();
    ASSERT_NE(t->session->screen_channel(), nullptr);
    struct case_t {
        uint8_t code;
        int32_t value;
        const char* reply;   // status and detail
        unsigned long mode;  // the CRTC's mode afterwards
    };
    const case_t cases[] = {
        {13, size_value(1920, 1080), "0 0", 1},
        // Smaller than every mode: nothing fits, so the picture stays.
        {13, size_value(640, 480), "1 0", 1},
        {20, 0, "0 0", 2},
        {13, size_value(1000, 700), "0 0", 3},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.value));
        EXPECT_EQ(reply_to(*t, c.code, c.value),
                  "3f " + std::to_string(c.code) + " " + std::to_string(c.value) + " " + c.reply);
        EXPECT_EQ(t->app.randr->crtcs[101].mode, c.mode);
    }
    EXPECT_FALSE(t->app.changed_monitors.empty());
    // The viewer goes while the display is at its size: the mode comes back.
    t->session->end_session(desk_rt_user_close);
    ASSERT_TRUE(t->app.wait_empty());
    // The list empties before the session object is gone.
    EXPECT_TRUE(::test::wait_until([&] { return t->app.randr->crtcs[101].mode == 2u; }));
}

TEST_F(options_test, viewport_options_answer_refusals) {
    {
        SCOPED_TRACE("no screen channel");
        auto t = running(false);
        EXPECT_EQ(reply_to(*t, 13, size_value(1920, 1080)), "3f 13 125830200 1 0");
        EXPECT_EQ(reply_to(*t, 20, 0), "3f 20 0 1 0");
    }
    {
        SCOPED_TRACE("input forbidden");
        auto t = running();
        t->session->set_permission(service::perm_input, false);
        EXPECT_EQ(reply_to(*t, 13, size_value(1920, 1080)), "3f 13 125830200 2 0");
        EXPECT_EQ(reply_to(*t, 20, 0), "3f 20 0 2 0");
        EXPECT_EQ(t->app.randr->crtcs[101].mode, 2u);
    }
}

TEST_F(options_test, privacy_mode_switches_or_answers_why_not) {
    {
        SCOPED_TRACE("switched on and off");
        auto t = running();
        std::vector<std::string> events = handled(*t, 17, 1);
        EXPECT_EQ(count(events, "3f 17"), 0u);
        EXPECT_TRUE(t->app.screen->privacy);
        EXPECT_EQ(count(events, "14 4 1"), 1u);
        events = handled(*t, 17, 0);
        EXPECT_FALSE(t->app.screen->privacy);
        EXPECT_EQ(count(events, "14 4 0"), 1u);
    }
    {
        SCOPED_TRACE("the installation's own session");
        auto t = running(true, 123456789);
        EXPECT_EQ(reply_to(*t, 17, 1), "3f 17 1 3 2");
        EXPECT_FALSE(t->app.screen->privacy);
    }
    {
        SCOPED_TRACE("forbidden");
        auto t = running();
        t->session->set_permission(service::perm_privacy_feature, false);
        EXPECT_EQ(reply_to(*t, 17, 1), "3f 17 1 2 0");
        EXPECT_FALSE(t->app.screen->privacy);
    }
    {
        SCOPED_TRACE("unsupported");
        auto t = std::make_unique<described_t>(names);
        t->app.with_screen = true;
        ASSERT_TRUE(t->open());
        ASSERT_TRUE(t->run(grant_name, "_full_access"));
        EXPECT_EQ(reply_to(*t, 17, 1), "3f 17 1 3 0");
    }
}

TEST_F(options_test, blocking_local_input_twice_blocks_once_and_the_end_gives_it_back) {
    auto t = running();
    const std::string block_state =
        "06 " + std::to_string(prot::feature_wire_number(service::perm_block_input)) + " ";
    std::vector<std::string> events = handled(*t, 12, 1);
    EXPECT_TRUE(t->session->local_input_blocked());
    EXPECT_EQ(count(events, block_state), 1u);
    events = handled(*t, 12, 1);
    EXPECT_EQ(count(events, block_state), 0u) << "no change, no broadcast";
    events = handled(*t, 12, 0);
    EXPECT_FALSE(t->session->local_input_blocked());
    EXPECT_EQ(count(events, block_state), 1u);
    handled(*t, 12, 1);
    backend_session_t* session = t->session;
    EXPECT_TRUE(session->local_input_blocked());
    t->session->end_session(desk_rt_user_close);
    ASSERT_TRUE(t->app.wait_empty());
}

TEST_F(options_test, screen_options_reach_the_screen_channel) {
    auto t = running();
    desk_channel_t* screen = t->session->screen_channel();
    ASSERT_NE(screen, nullptr);
    // Full colour before any quality option keeps the starting level.
    handled(*t, 19, 1);
    EXPECT_EQ(screen->quality_level(), codec::quality_t::default_level);
    handled(*t, 19, 0);
    handled(*t, 1, 9);
    EXPECT_EQ(screen->quality_level(), 9);
    handled(*t, 11, 4);
    EXPECT_EQ(screen->quality_level(), 4);
    // Out of range VP8 qualities are the codec's to clamp.
    handled(*t, 8, -5);
    handled(*t, 8, 70);
    std::vector<std::string> events = handled(*t, 19, 1);
    EXPECT_EQ(screen->subsampling(), 1u);
    EXPECT_EQ(count(events, "4d 1"), 1u);
    EXPECT_EQ(count(events, "17 12 1"), 1u);
    events = handled(*t, 19, 0);
    EXPECT_EQ(screen->subsampling(), 0u);
    EXPECT_EQ(count(events, "4d"), 0u);
    const int before = t->app.screen->full_frames.load();
    handled(*t, 18, 0);
    handled(*t, 25, 0);
    EXPECT_GE(t->app.screen->full_frames.load(), before + 2);
    // Not options: only a log line each, and the session goes on.
    for (int32_t code : {0, 9, 26, 255})
        EXPECT_EQ(count(handled(*t, uint8_t(code), 1), "3f " + std::to_string(code) + " "), 0u);
    EXPECT_EQ(t->session->state(), backend_session_t::state_running);
}

// The viewer's option 7 on a LAN link applies the top preset at once;
// 0 only marks a refresh.
TEST_F(options_test, adaptive_quality_decides_from_the_link_when_the_viewer_asks) {
    auto t = running();
    desk_channel_t* screen = t->session->screen_channel();
    ASSERT_NE(screen, nullptr);
    t->svc.send(service::ipc_pkt_10_t(1, 1, "", {}));
    handled(*t, 7, 0);
    EXPECT_FALSE(t->session->adaptive_quality().decided());
    handled(*t, 7, 2);
    EXPECT_TRUE(t->session->adaptive_quality().decided());
    EXPECT_EQ(screen->quality_level(), 9);
}

// The background picture: served at most 511 on a side, not again for a
// viewer that has it, refused when switched off or missing.
TEST_F(options_test, background_requests_get_the_wallpaper_or_a_status) {
    auto t = running();
    t->app.wallpaper_image = base::ref_ptr_t<codec::image_t>(new codec::image_t(64, 48));
    using image_pkt_t = prot::sess_privacy_image_pkt_t;
    auto ask = [&](uint32_t width, uint32_t height, const base::shared_buffer_t& have = {}) {
        image_pkt_t request(image_pkt_t::request);
        request.width = width;
        request.height = height;
        request.has_current = have.size() != 0;
        request.current = have;
        const size_t from = t->svc.events().size();
        t->svc.send_to_session(request);
        // The marker option's reply follows whatever the request caused.
        t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
        EXPECT_GE(t->svc.wait_for("3f 20 ", from), 0);
        std::string out;
        const std::vector<std::string> events = t->svc.events();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].rfind("15 ", 0) == 0)
                out += (out.empty() ? "" : ",") + events[i].substr(3);
        return out;
    };
    EXPECT_EQ(ask(511, 511), "1");
    const codec::image_t decoded(t->svc.last_png());
    EXPECT_EQ(decoded.width(), 511);
    EXPECT_EQ(decoded.height(), 511);
    EXPECT_EQ(ask(512, 100), "3");
    EXPECT_EQ(ask(511, 511, t->svc.last_digest()), "") << "the viewer has it";
    EXPECT_EQ(ask(100, 80, t->svc.last_digest()), "1") << "another size";
    t->app.profiles().set(7, "qx.privacy.bkgnd.show", "0");
    EXPECT_EQ(ask(100, 80), "2,3");
    t->app.profiles().set(7, "qx.privacy.bkgnd.show", "1");
    t->app.wallpaper_image = nullptr;
    EXPECT_EQ(ask(100, 80), "3");
    // Only requests (kind 0) ask.
    image_pkt_t other(image_pkt_t::image_kind);
    const size_t from = t->svc.events().size();
    t->svc.send_to_session(other);
    t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
    ASSERT_GE(t->svc.wait_for("3f 20 ", from), 0);
    EXPECT_EQ(t->svc.wait_for("15 ", from, std::chrono::milliseconds(0)), -1);
}

// Waits until the whiteboard has heard `count` more calls and returns them.
std::vector<std::string> board_calls(described_t& t, size_t count) {
    std::vector<std::string> lines;
    EXPECT_TRUE(::test::wait_until([&] {
        for (std::string& line : t.app.board.taken())
            lines.push_back(line);
        return lines.size() >= count;
    })) << lines.size()
        << " of " << count;
    return lines;
}

// The end packet's flag is the viewer's cancel (its other button): the
// stroke is dropped; without it the stroke ends at the packet's point.
// Either way the stroke stops, so the next begin starts a new shape.
TEST_F(options_test, whiteboard_packets_draw_on_the_model_at_the_monitors_origin) {
    auto t = running(true, test::peer_id, [](described_t& d) {
        d.app.randr->crtcs[101].x = 100;
        d.app.randr->crtcs[101].y = 50;
    });
    t->svc.send_to_session(prot::sess_wb_tool_pkt_t(3));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t::make(1, 2, 3, 119), 10, 20));
    t->svc.send_to_session(prot::sess_wb_end_pkt_t(11, 21, false));
    t->svc.send_to_session(prot::sess_wb_tool_pkt_t(1));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t::make(4, 5, 6, 7), 0, 0));
    t->svc.send_to_session(prot::sess_wb_end_pkt_t(12, 22, true));
    t->svc.send_to_session(prot::sess_wb_tool_pkt_t(10));
    EXPECT_EQ(board_calls(*t, 7),
              (std::vector<std::string>{"begin 3 77030201 110,70", "finish 111,71", "stop",
                                        "begin 1 07060504 100,50", "cancel", "stop", "erase_all"}));
    std::set<uint32_t> numbers;
    {
        std::lock_guard<std::mutex> lock(t->app.board.mutex);
        numbers = t->app.board.sessions;
    }
    ASSERT_EQ(numbers.size(), 1u) << "one key for the session's shapes";
    EXPECT_NE(*numbers.begin(), 0u);
}

// While a stroke runs the viewer's pointer draws (and never reaches the
// desktop); a second begin during it is ignored; the session's shapes go
// with the session.
TEST_F(options_test, whiteboard_stroke_takes_the_pointer_until_its_end) {
    auto t = running();
    EXPECT_FALSE(t->session->whiteboard_takes_pointer());
    t->svc.send_to_session(prot::sess_wb_tool_pkt_t(1));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t(), 1, 2));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t(), 9, 9));
    t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
    ASSERT_GE(t->svc.wait_for("3f 20 "), 0) << "both begins handled";
    EXPECT_TRUE(t->session->whiteboard_takes_pointer());
    t->session->whiteboard_pointer(3, 4);
    // The permission taken away mid-stroke: the next position ends it.
    t->session->set_permission(service::perm_whiteboard, false);
    t->session->whiteboard_pointer(5, 6);
    // Counted before sending: the answer may come before the next line runs.
    const size_t from = t->svc.events().size();
    t->svc.send_to_session(prot::sess_wb_end_pkt_t(7, 8, false));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t(), 9, 9));
    t->svc.send_to_session(prot::sess_option_pkt_t(20, 0));
    ASSERT_GE(t->svc.wait_for("3f 20 ", from), 0);
    EXPECT_EQ(board_calls(*t, 5), (std::vector<std::string>{"begin 1 00000000 1,2", "move 3,4",
                                                            "finish 5,6", "finish 7,8", "stop"}))
        << "no begin without the permission";
    EXPECT_FALSE(t->session->whiteboard_takes_pointer());
    std::unique_ptr<backend_session_t> gone = t->app.take_session(*t->session);
    ASSERT_TRUE(gone);
    gone.reset();
    t->session = nullptr;
    EXPECT_EQ(board_calls(*t, 1), std::vector<std::string>{"erase_all"});
}

// The peer's positions are unsigned 32-bit numbers: moved to a monitor
// that is not at the desktop's corner they stop at the 16-bit range.
TEST_F(options_test, whiteboard_positions_at_the_ends_of_the_range_stay_there) {
    auto t = running(true, test::peer_id, [](described_t& d) {
        d.app.randr->crtcs[101].x = 100;
        d.app.randr->crtcs[101].y = 50;
    });
    constexpr int32_t most = INT32_MAX, least = INT32_MIN;
    t->svc.send_to_session(prot::sess_wb_tool_pkt_t(3));
    t->svc.send_to_session(prot::sess_wb_begin_pkt_t(base::color_t(), most, -1));
    t->svc.send_to_session(prot::sess_wb_end_pkt_t(least, 0, false));
    EXPECT_EQ(board_calls(*t, 3), (std::vector<std::string>{"begin 3 00000000 32767,32767",
                                                            "finish 32767,50", "stop"}));
}

// A burst of system-information requests gathers once, off the receive
// worker: the session answers other options while the gathering runs.
TEST_F(options_test, system_information_is_gathered_once_for_a_burst) {
    auto t = running();
    t->app.hold_sysinfo(true);
    for (int i = 0; i < 100; ++i)
        t->svc.send_to_session(prot::sess_option_pkt_t(15, 0));
    EXPECT_EQ(reply_to(*t, 20, 0), "3f 20 0 0 0");
    t->app.hold_sysinfo(false);
    ASSERT_GE(t->svc.wait_for("1e "), 0);
    EXPECT_EQ(reply_to(*t, 20, 0), "3f 20 0 0 0");
    EXPECT_EQ(t->svc.count("1e 0 qxb host"), 1u);
    EXPECT_EQ(t->svc.count("1e "), 1u);
    // Without the permission the viewer still hears, marked by status 2.
    t->session->set_permission(service::perm_sysinfo, false);
    const size_t from = t->svc.events().size();
    t->svc.send_to_session(prot::sess_option_pkt_t(15, 0));
    EXPECT_GE(t->svc.wait_for("1e 2 ", from), 0);
}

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
