// tests/frontend/session/frontend_playback_test.cpp: a recording played through the service's player
// (frontend_playback_t) through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_playback_test = frontend_session_test;

// A recording plays through the service's player: the request names the
// file, the session starts at once with its page and player controls, the
// player's reports reach the page, and the viewer's commands reach the
// player with their values held to what they can mean.
TEST_F(frontend_playback_test, a_recording_plays_through_the_services_player) {
    connect_request_t r = request(1);
    r.recording = "/records/one.quenlix";
    make(r);
    start();
    ASSERT_TRUE(journal.wait_for("service target /records/one.quenlix"));
    EXPECT_EQ(journal.count("service request 3 "), 1u);
    EXPECT_TRUE(controller->is_playback());
    ASSERT_TRUE(journal.wait_for("service recording 0 "));
    ASSERT_TRUE(journal.wait_for("view start"));
    EXPECT_EQ(journal.count("page -3"), 1u);
    EXPECT_EQ(journal.count("window playback controls"), 1u);

    // Reports: ready (playing, length 1000), time, a seek done and one
    // that failed, the player asking whether the view can take more.
    fake_view_t::busy = false;
    service->send(ipc::ipc_session_option_pkt_t(0, true, 10000, 1000));
    service->send(ipc::ipc_session_option_pkt_t(3, false, 0, 250));
    service->send(ipc::ipc_session_option_pkt_t(8, false, 0, 999));
    service->send(ipc::ipc_session_option_pkt_t(8, true, 0, 400));
    service->send(ipc::ipc_session_option_pkt_t(7, false, 0, 0));
    ASSERT_TRUE(journal.wait_for("service playback 6 1 0 0"));
    EXPECT_EQ(journal.count("window playback 1 1000"), 1u);
    EXPECT_EQ(journal.count("window playback 3 1"), 1u);
    EXPECT_EQ(journal.count("window playback 0 250"), 1u);
    EXPECT_EQ(journal.count("window playback 0 400"), 1u);
    EXPECT_EQ(journal.count("window playback 0 999"), 0u);
    EXPECT_EQ(controller->playback().length(), 1000u);
    fake_view_t::busy = true;
    service->send(ipc::ipc_session_option_pkt_t(7, false, 0, 0));
    ASSERT_TRUE(journal.wait_for("service playback 6 0 0 0"));
    fake_view_t::busy = false;

    // Commands, in order; what is no number sends nothing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    controller->playback().playback_seek(0.5);
    controller->playback().playback_seek(nan);
    controller->playback().playback_seek(7.0);
    controller->playback().playback_seek(-1.0);
    controller->playback().playback_set_speed(1.5);
    controller->playback().playback_set_speed(nan);
    controller->playback().playback_set_speed(-2.0);
    controller->playback().playback_set_speed(1e12);
    controller->playback().playback_set_paused(true);
    controller->playback().playback_reset();
    controller->playback().seek(1234);
    controller->playback().set_playing(true);
    const std::vector<std::string> commands = {
        "service playback 5 0 0 500",  "service playback 5 0 0 1000",
        "service playback 5 0 0 0",    "service playback 2 0 15000 0",
        "service playback 2 0 0 0",    "service playback 2 0 4294967295 0",
        "service playback 1 1 0 0",    "service playback 4 0 0 0",
        "service playback 5 0 0 1234", "service playback 1 0 0 0",
    };
    ASSERT_TRUE(journal.wait_for("service playback ", 2 + commands.size()));
    std::vector<std::string> sent;
    for (const std::string& line : journal.lines())
        if (line.rfind("service playback ", 0) == 0 && line.rfind("service playback 6", 0) != 0)
            sent.push_back(line);
    EXPECT_EQ(sent, commands);

    // Nothing of a peer session travels in playback.
    EXPECT_FALSE(controller->input_part().send_key_event(
        input::key_event_t(input::op_key, 47, 0, 0, 0), true));
    EXPECT_FALSE(controller->input_part().send_secure_attention());
}

// A session with a peer has no player: commands send nothing.
TEST_F(frontend_playback_test, a_session_with_a_peer_sends_no_playback_commands) {
    running();
    EXPECT_FALSE(controller->is_playback());
    controller->playback().playback_seek(0.5);
    controller->playback().playback_set_paused(true);
    service->send(ipc::ipc_session_option_pkt_t(7, false, 0, 0));
    controller->service_actions().send_service_text("marker");
    ASSERT_TRUE(journal.wait_for("service command 15"));
    EXPECT_EQ(journal.count("service playback "), 0u);
}

}  // namespace
}  // namespace session
