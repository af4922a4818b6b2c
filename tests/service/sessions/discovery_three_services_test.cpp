// Local discovery end to end: a LAN namespace of the test's own holding a
// real quenlix-relay and three `quenlix --local-service` (A, B, C) online
// at it, each followed by a stand-in GUI process that runs the front end's
// discovery link and prints what it lists. The engines find each other by
// multicast on the namespace's LAN; nothing leaves it.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "tests/discovery/lan_fixture.h"
#include "tests/service/three_services.h"
#include "vexnet/host_identity.h"

namespace service::two {
namespace {

// The peers of a "rows ..." line, as the stand-in prints them
// ("<client ID>|<alias>|<user name>|<computer name>|<prefix>").
std::vector<std::string> peers_of(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    std::vector<std::string> peers;
    in >> word;
    while (in >> word)
        peers.push_back(word);
    return peers;
}

// The stand-in's list now.
std::vector<std::string> rows(line_child_t& gui) {
    gui.write_line("discovery list");
    return peers_of(gui.wait_for("rows"));
}

// The list once `wanted` holds (polled); the last list on the ceiling.
template <typename Wanted>
std::vector<std::string> wait_rows(line_child_t& gui, Wanted wanted) {
    std::vector<std::string> now;
    (void)::test::wait_until([&] {
        now = rows(gui);
        return wanted(now);
    });
    return now;
}

std::string joined(const std::vector<std::string>& peers) {
    std::string out;
    for (const std::string& peer : peers)
        out += peer + " ";
    return out;
}

// How a side appears in another's list: its alias is empty, the user name
// is what its GUI told its service, the computer is the one host all sides
// share here, the prefix is the side's own.
std::string peer_row(side_t& side, const std::string& user) {
    return std::to_string(side.id()) + "||" + user + "|" + vexnet::host_name().c_str() + "|" +
           side.prefix();
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The network ID the side's relay connection stored from the welcome.
bool stores_network_id(side_t& side, const std::string& id) {
    return side.file("system.conf").find("qx.vexnet.network_id=" + id + "\n") != std::string::npos;
}

// `line` was printed already or comes now: the GUI thread's lines and
// the answers to commands cross each other.
bool printed(line_child_t& gui, const std::string& line) {
    return gui.lines().find(line + "\n") != std::string::npos || gui.wait_for(line) == line;
}

std::unique_ptr<line_child_t> connected_gui(side_t& side) {
    auto gui = three_services_t::gui_of(side);
    EXPECT_FALSE(gui->wait_for("connected").empty()) << gui->lines() << side.trace();
    return gui;
}

// A's GUI hears discovery running and then lists B and C in ascending
// client ID with their user and computer names; C hiding itself stays in
// A's list until A's discovery next reports a state; B switching
// discovery off hears it stopped and lists nobody.
TEST(discovery_three_services, a_lists_its_neighbours_until_they_hide_or_switch_off) {
    discovery::test::lan_scope_t lan;
    QX_NEED_LAN(lan);
    three_options_t options;
    options.discovery = true;
    three_services_t world(options);
    ASSERT_TRUE(world.ready());
    ASSERT_EQ(world.network_id().size(), 16u);
    for (side_t* side : {&world.a(), &world.b(), &world.c()})
        EXPECT_TRUE(stores_network_id(*side, world.network_id())) << side->file("system.conf");
    auto gui_a = connected_gui(world.a());
    auto gui_b = connected_gui(world.b());
    auto gui_c = connected_gui(world.c());
    const auto trail = [&] {
        return "--- A's GUI:\n" + gui_a->lines() + "--- B's GUI:\n" + gui_b->lines() +
               "--- C's GUI:\n" + gui_c->lines() + world.traces();
    };
    // The users' names reach the services as the front end tells them.
    gui_b->write_line("identity bea");
    gui_c->write_line("identity cid");
    EXPECT_EQ(gui_b->wait_for("identity"), "identity sent");
    EXPECT_EQ(gui_c->wait_for("identity"), "identity sent");

    EXPECT_EQ(gui_a->wait_for("discovery state running"), "discovery state running") << trail();
    const std::string b_row = peer_row(world.b(), "bea"), c_row = peer_row(world.c(), "cid");
    std::vector<std::string> wanted = {b_row, c_row};
    if (world.c().id() < world.b().id())
        std::swap(wanted[0], wanted[1]);
    EXPECT_EQ(wait_rows(*gui_a, [&](const auto& now) { return now == wanted; }), wanted) << trail();
    // The rows came from the service's packets after "running".
    const std::string lines = gui_a->lines();
    const size_t running = lines.find("discovery state running");
    EXPECT_NE(lines.find("discovery ", running + 1), std::string::npos);
    EXPECT_EQ(lines.find(" " + std::to_string(world.b().id()) + "|"),
              lines.find(" " + std::to_string(world.b().id()) + "|", running))
        << "nothing of B before running:\n"
        << lines;

    // C hides: its hidden announcements are dropped by A, whose list keeps
    // what it last heard of C.
    const std::string c_hidden = "hidden announcement of " + std::to_string(world.c().id());
    gui_c->write_line("set qx.discovery.hidden true");
    EXPECT_EQ(gui_c->wait_for("set "), "set true") << trail();
    EXPECT_TRUE(world.a().wait_for_trace(c_hidden)) << trail();
    EXPECT_EQ(rows(*gui_a), wanted) << trail();
    // A's discovery stops and starts again: the list empties with each
    // state, B answers A's new announcement and C, still hidden, does not
    // come back.
    gui_a->write_line("discovery stop");
    EXPECT_EQ(gui_a->wait_for("discovery state"), "discovery state stopped") << trail();
    EXPECT_TRUE(printed(*gui_a, "switched off")) << trail();
    EXPECT_TRUE(rows(*gui_a).empty()) << trail();
    const size_t hidden_before = count_of(world.a().trace(), c_hidden);
    gui_a->write_line("discovery start");
    EXPECT_EQ(gui_a->wait_for("discovery state running"), "discovery state running") << trail();
    EXPECT_TRUE(printed(*gui_a, "switched on")) << trail();
    EXPECT_TRUE(::test::wait_until([&] {
        return count_of(world.a().trace(), c_hidden) > hidden_before;
    })) << "C answers A's new announcement, hidden: "
        << trail();
    EXPECT_EQ(wait_rows(*gui_a, [&](const auto& now) { return !now.empty(); }),
              std::vector<std::string>{b_row})
        << trail();

    // B switches discovery off in its settings: its GUI hears it stopped
    // and lists nobody.
    EXPECT_FALSE(rows(*gui_b).empty()) << trail();
    gui_b->write_line("set qx.discovery.enabled false");
    EXPECT_EQ(gui_b->wait_for("discovery state"), "discovery state stopped") << trail();
    EXPECT_TRUE(printed(*gui_b, "set true")) << trail();
    EXPECT_TRUE(rows(*gui_b).empty()) << trail();
    for (auto* gui : {gui_a.get(), gui_b.get(), gui_c.get()}) {
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << trail();
    }
}

// C holds another copy of the discovery key: A and B drop its
// announcements with a warning and never list it, C drops theirs and lists
// nobody, while A and B still find each other.
TEST(discovery_three_services, an_installation_with_another_key_is_not_listed) {
    discovery::test::lan_scope_t lan;
    QX_NEED_LAN(lan);
    three_options_t options;
    options.discovery = true;
    options.c_other_key = true;
    three_services_t world(options);
    ASSERT_TRUE(world.ready());
    ASSERT_NE(world.c().id(), world.a().id());
    ASSERT_NE(world.c().id(), world.b().id());
    // One network: only the key differs.
    for (side_t* side : {&world.a(), &world.b(), &world.c()})
        EXPECT_TRUE(stores_network_id(*side, world.network_id())) << side->file("system.conf");
    auto gui_a = connected_gui(world.a());
    auto gui_c = connected_gui(world.c());
    const auto trail = [&] {
        return "--- A's GUI:\n" + gui_a->lines() + "--- C's GUI:\n" + gui_c->lines() +
               world.traces();
    };
    EXPECT_EQ(gui_a->wait_for("discovery state running"), "discovery state running") << trail();
    EXPECT_EQ(gui_c->wait_for("discovery state running"), "discovery state running") << trail();
    const std::string dropped = "does not open with our key: dropped";
    for (side_t* side : {&world.a(), &world.b(), &world.c()})
        EXPECT_TRUE(side->wait_for_trace(dropped)) << side->name() << "\n" << trail();
    const std::string b = std::to_string(world.b().id()) + "|";
    const std::vector<std::string> a_rows =
        wait_rows(*gui_a, [&](const auto& now) { return !now.empty(); });
    ASSERT_EQ(a_rows.size(), 1u) << joined(a_rows) << trail();
    EXPECT_EQ(a_rows[0].rfind(b, 0), 0u) << a_rows[0];
    EXPECT_TRUE(rows(*gui_c).empty()) << trail();
    // Nothing of C reached A's table at any time.
    EXPECT_EQ(gui_a->lines().find(std::to_string(world.c().id()) + "|"), std::string::npos)
        << trail();
    for (auto* gui : {gui_a.get(), gui_c.get()}) {
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << trail();
    }
}

}  // namespace
}  // namespace service::two
