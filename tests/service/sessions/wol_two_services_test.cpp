// Wake-on-LAN's registration end to end: a real quenlix-relay keeping its
// registry file, two `quenlix --local-service` online at it, and a
// stand-in GUI process that edits B's allowed wakers through the real
// wol_client_t ("wol allow|deny ID").
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"

namespace service::two {
namespace {

// The side's data folder holds its system.conf.
std::string system_conf_of(const side_t& side) {
    return side.home() + "/.quenlix_" + side.prefix() + "/system.conf";
}

std::unique_ptr<line_child_t> wol_gui_of(side_t& side) {
    ::test::child_options_t o = side.options();
    o.error_file = side.home() + "/wol.stderr";
    auto gui = std::make_unique<line_child_t>(
        side.command({::test::helper_path("wol_standin"), "--system-conf", system_conf_of(side)}),
        o);
    return gui;
}

// The relay's registry line of `client`: mode, address, MACs, allowed
// IDs; empty while it has none.
std::vector<std::string> registry_row(const std::string& path, uint32_t client) {
    std::istringstream in(::test::read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        if (words.size() == 5 && words[0] == std::to_string(client))
            return {words.begin() + 1, words.end()};
    }
    return {};
}

// B's mode and allowed list reach the relay once B is online (they were
// set before its relay connection came up), and an edit through the GUI's
// client reaches both the relay and B's system.conf.
TEST(wol_two_services, registration_and_allowed_wakers_reach_the_relay) {
    two_services_t world(false, false, false, "",
                         "qx.wol.mode=2\nqx.wol.group_sync=4711\nqx.features.wol=true\n");
    ASSERT_TRUE(world.ready());
    const uint32_t a = world.a().wait_online();
    const uint32_t b = world.b().wait_online();
    ASSERT_NE(a, 0u);
    const std::string registry = world.messages_folder() + "/../wol";
    std::vector<std::string> row;
    EXPECT_TRUE(::test::wait_until([&] {
        row = registry_row(registry, b);
        return row.size() == 4 && row[0] == "2" && row[3] == "4711";
    })) << ::test::read_file(registry)
        << world.traces();
    EXPECT_TRUE(world.b().wait_for_trace("MACs registered at the relay")) << world.traces();

    auto gui = wol_gui_of(world.b());
    const auto trail = [&] { return gui->lines() + world.traces(); };
    ASSERT_FALSE(gui->wait_for("connected").empty()) << trail();
    gui->write_line("wol allow " + std::to_string(a));
    EXPECT_EQ(gui->wait_for("sent "), "sent true") << trail();
    const std::string both = "4711," + std::to_string(a);
    EXPECT_EQ(gui->wait_for("wol "), "wol vexnet_success " + both) << trail();
    EXPECT_TRUE(::test::wait_until([&] {
        row = registry_row(registry, b);
        return row.size() == 4 && row[3] == both;
    })) << ::test::read_file(registry);
    EXPECT_NE(world.b().file("system.conf").find("qx.wol.group_sync=4711;" + std::to_string(a)),
              std::string::npos);

    gui->write_line("wol allow " + std::to_string(a));
    EXPECT_EQ(gui->wait_for("sent "), "sent false") << "already allowed: " << trail();
    gui->write_line("wol deny 4711");
    EXPECT_EQ(gui->wait_for("sent "), "sent true") << trail();
    EXPECT_EQ(gui->wait_for("wol "), "wol vexnet_success " + std::to_string(a)) << trail();
    gui->write_line("wol list");
    EXPECT_EQ(gui->wait_for("allowed "), "allowed " + std::to_string(a)) << trail();
    gui->child().close_input();
    EXPECT_FALSE(gui->wait_for("done").empty()) << trail();
}

}  // namespace
}  // namespace service::two
