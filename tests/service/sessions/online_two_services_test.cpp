// Online states end to end: a real quenlix-relay, two `quenlix
// --local-service` online at it and a GUI stand-in on each running the
// real account manager. Each stand-in watches the other side's client ID
// through its service's online monitor; when one service stops, the other
// side's stand-in hears that its client went offline.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"

namespace service::two {
namespace {

// A GUI stand-in of `side`, connected to its service.
std::unique_ptr<line_child_t> gui_of(side_t& side, const std::string& user_conf) {
    ::test::child_options_t o = side.options();
    o.error_file = side.home() + "/gui.stderr";
    auto gui = std::make_unique<line_child_t>(
        std::vector<std::string>{::test::helper_path("account_standin"), "--user-conf", user_conf},
        o);
    EXPECT_FALSE(gui->wait_for("connected").empty()) << gui->lines() << side.trace();
    return gui;
}

// The first online answer from here on that reports `state` for `id`;
// "" when none came within the ceiling.
std::string wait_state(line_child_t& gui, uint32_t id, uint32_t state,
                       uint32_t ms = ::test::wait_ceiling_ms) {
    const std::string entry = " " + std::to_string(id) + ":" + std::to_string(state) + " ";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        const std::string line = gui.wait_for("online ", 1000);
        if (!line.empty() && (line + " ").find(entry) != std::string::npos)
            return line;
    }
    return "";
}

TEST(online_two_services, each_side_sees_the_other_online_then_offline_when_it_stops) {
    two_services_t world(false);
    ASSERT_TRUE(world.ready());
    const uint32_t a_id = world.a().wait_online(), b_id = world.b().wait_online();
    ASSERT_NE(a_id, 0u);
    ASSERT_NE(b_id, 0u);
    const std::string a_conf = world.a().home() + "/user.conf";
    const std::string b_conf = world.b().home() + "/user.conf";
    ::test::write_file(a_conf, "");
    ::test::write_file(b_conf, "");
    auto a_gui = gui_of(world.a(), a_conf);
    auto b_gui = gui_of(world.b(), b_conf);

    a_gui->write_line("watch " + std::to_string(b_id));
    b_gui->write_line("watch " + std::to_string(a_id));
    EXPECT_FALSE(wait_state(*a_gui, b_id, 2).empty()) << a_gui->lines() << world.traces();
    EXPECT_FALSE(wait_state(*b_gui, a_id, 2).empty()) << b_gui->lines() << world.traces();

    b_gui.reset();
    EXPECT_EQ(world.b().stop(), 0);
    // Within the monitor's period (15 s) once the relay has seen B go.
    EXPECT_FALSE(wait_state(*a_gui, b_id, 1, 2 * ::test::wait_ceiling_ms).empty())
        << a_gui->lines() << world.traces();
}

TEST(online_two_services, with_the_setting_off_every_watch_is_answered_at_once) {
    two_services_t world(false);
    ASSERT_TRUE(world.ready());
    const uint32_t b_id = world.b().wait_online();
    ASSERT_NE(b_id, 0u);
    const std::string conf = world.a().home() + "/user.conf";
    ::test::write_file(conf, "qx.general.online_status.remote_client=0\n");
    auto gui = gui_of(world.a(), conf);
    gui->write_line("watch " + std::to_string(b_id) + " 77 " + std::to_string(b_id));
    const std::string line = gui->wait_for("online ");
    EXPECT_EQ(line, "online 1 " + std::to_string(b_id) + ":3 77:3") << gui->lines();
}

}  // namespace
}  // namespace service::two
