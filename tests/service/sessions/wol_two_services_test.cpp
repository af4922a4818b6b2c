// Wake-on-LAN's registration end to end: a real quenlix-relay keeping its
// registry file, two `quenlix --local-service` online at it, and a
// stand-in GUI process that edits B's allowed wakers through the real
// wol_client_t ("wol allow|deny ID") or sends woa requests ("woa ...").
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/discovery/wol_fixture.h"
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
    return discovery::test::registry_row(::test::read_file(path), client);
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

// The relay does not answer (its process stopped): the GUI's request is
// answered with the failure and the list the relay accepted last, and
// system.conf keeps it; a list written into system.conf by a settings
// window is put back by the service.
TEST(wol_two_services, a_change_the_relay_does_not_take_leaves_the_allowed_wakers) {
    two_services_t world(false, false, false, "",
                         "qx.wol.mode=2\nqx.wol.group_sync=4711\nqx.features.wol=true\n");
    ASSERT_TRUE(world.ready());
    ASSERT_NE(world.a().wait_online(), 0u);
    const uint32_t b = world.b().wait_online();
    const std::string registry = world.messages_folder() + "/../wol";
    std::vector<std::string> row;
    const auto relay_holds_4711 = [&] {
        row = registry_row(registry, b);
        return row.size() == 4 && row[3] == "4711";
    };
    ASSERT_TRUE(::test::wait_until(relay_holds_4711)) << ::test::read_file(registry);
    const auto stored = [&] { return world.b().file("system.conf"); };
    auto gui = wol_gui_of(world.b());
    const auto trail = [&] { return gui->lines() + world.traces(); };
    ASSERT_FALSE(gui->wait_for("connected").empty()) << trail();

    // Frozen until the end of the scope, whatever fails on the way.
    struct frozen_t {
        pid_t pid;
        ~frozen_t() { (void)::kill(pid, SIGCONT); }
    };
    std::unique_ptr<frozen_t> frozen;
    {
        const pid_t relay = world.relay().child.pid();
        ASSERT_EQ(::kill(relay, SIGSTOP), 0);
        frozen.reset(new frozen_t{relay});
    }
    gui->write_line("wol allow 42");
    EXPECT_EQ(gui->wait_for("sent "), "sent true") << trail();
    // Each request waits up to 10 s for the relay.
    const std::string answer = gui->wait_for("wol ", 60000);
    EXPECT_EQ(answer.rfind("wol vexnet_success", 0), std::string::npos) << answer << trail();
    EXPECT_EQ(answer.substr(answer.rfind(' ') + 1), "4711") << answer;
    EXPECT_NE(stored().find("qx.wol.group_sync=4711\n"), std::string::npos) << stored();

    gui->write_line("set qx.wol.group_sync 4711;42");
    EXPECT_EQ(gui->wait_for("set "), "set true") << trail();
    EXPECT_TRUE(world.b().wait_for_trace("the setting returns to \"4711\"")) << trail();
    EXPECT_TRUE(::test::wait_until([&] {
        return stored().find("qx.wol.group_sync=4711\n") != std::string::npos;
    })) << stored();
    gui->write_line("wol list");
    EXPECT_EQ(gui->wait_for("allowed "), "allowed 4711") << trail();
    frozen.reset();
    gui->child().close_input();
    EXPECT_FALSE(gui->wait_for("done").empty()) << trail();
}

struct woa_counts_t {
    unsigned wakes = 0, last = 0, devices = 0;
    bool operator==(const woa_counts_t&) const = default;
};

// The relay's counts of woa requests, through its control.
woa_counts_t woa_counts(relay::relay_process_t& relay) {
    woa_counts_t out;
    relay.child.write_line("woa");
    for (std::string line = relay.child.read_line(); !line.empty(); line = relay.child.read_line())
        if (sscanf(line.c_str(), "woa %u %u %u", &out.wakes, &out.last, &out.devices) == 3)
            return out;
    ADD_FAILURE() << "the relay did not answer \"woa\"";
    return out;
}

// A GUI process's woa requests (IPC 0x19) reach the relay through the
// service only while qx.features.woa is on: kind 1 with its value, kind 2,
// never kind 3; A (the feature off) sends nothing.
TEST(wol_two_services, woa_requests_reach_the_relay_only_while_woa_is_on) {
    two_services_t world(false, false, false, "", "qx.features.woa=true\n", 0, nullptr, "127.0.0.1",
                         {}, {"--control"});
    ASSERT_TRUE(world.ready());
    const uint32_t a = world.a().wait_online();
    ASSERT_NE(world.b().wait_online(), 0u);
    relay::relay_process_t& relay = world.relay();
    EXPECT_EQ(woa_counts(relay), woa_counts_t{}) << "nothing asked yet";

    auto gui = wol_gui_of(world.b());
    const auto trail = [&] { return gui->lines() + world.traces(); };
    ASSERT_FALSE(gui->wait_for("connected").empty()) << trail();
    gui->write_line("woa wake " + std::to_string(a));
    EXPECT_EQ(gui->wait_for("woa "), "woa sent") << trail();
    EXPECT_TRUE(world.b().wait_for_trace("wake request 1: vexnet_success")) << trail();
    EXPECT_EQ(woa_counts(relay), (woa_counts_t{1, a, 0}));

    // The service serves one process's packets in order: once the device
    // request has been answered, the kind 3 sent before it is long past.
    gui->write_line("woa other");
    gui->write_line("woa devices");
    EXPECT_TRUE(world.b().wait_for_trace("wake request 2: vexnet_success")) << trail();
    EXPECT_EQ(woa_counts(relay), (woa_counts_t{1, a, 1}));
    EXPECT_EQ(world.b().trace().find("wake request 3"), std::string::npos) << trail();
    gui->child().close_input();
    EXPECT_FALSE(gui->wait_for("done").empty()) << trail();

    auto off = wol_gui_of(world.a());
    ASSERT_FALSE(off->wait_for("connected").empty()) << off->lines() << world.traces();
    off->write_line("woa wake 4711");
    EXPECT_TRUE(world.a().wait_for_trace("wake request 1 dropped")) << world.traces();
    EXPECT_EQ(woa_counts(relay), (woa_counts_t{1, a, 1})) << "the feature is off on A";
    off->child().close_input();
    EXPECT_FALSE(off->wait_for("done").empty()) << off->lines();
}

}  // namespace
}  // namespace service::two
