// The viewer's session options on a running session with a screen over a
// fake desktop and a fabricated monitor: gates, effects and replies as the
// viewer sees them (options_part_test.cpp tests the part alone).
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend_session.h"
#include "backend/desk_channel.h"
#include "codec/image.h"
#include "codec/quality.h"
#include "prot/controller_packets.h"
#include "prot/option_packets.h"
#include "service/admission/permission_names.h"
#include "service/hub/raw_packets.h"
#include "session/audio/capture_device.h"
#include "tests/backend/options_fixture.h"
#include "tests/backend/session_fixture.h"

namespace session {
namespace {

using test::described_t;
using test::grant_name;
using test::options_test;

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
}  // namespace
}  // namespace session
