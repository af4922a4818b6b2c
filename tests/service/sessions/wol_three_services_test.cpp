// Waking a stopped installation through its neighbours, end to end: a
// LAN namespace of the test's own holding a real quenlix-relay and three
// `quenlix --local-service` (A, B, C) online at it. C is stopped, A's
// stand-in front end asks for a session to C and for the wake; the relay
// names the online clients of C's LAN (A and B), whose services send magic
// packets with C's MACs to the LAN's broadcast address, where the test's
// port 9 listener reads them.
#include <signal.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/wol/wol.h"
#include "tests/discovery/lan_fixture.h"
#include "tests/discovery/wol_fixture.h"
#include "tests/service/three_services.h"

namespace service::two {
namespace {

using mac_t = std::array<uint8_t, 6>;

std::string mac_text(const mac_t& m) {
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
             m[5]);
    return text;
}

// C's registration at the relay: its row once it holds C's MACs and the
// mode `mode`; empty on the ceiling.
std::vector<std::string> wait_registered(three_services_t& world, uint32_t client,
                                         const std::string& mode) {
    std::vector<std::string> row;
    if (::test::wait_until([&] {
            row = world.registry_row(client);
            return row.size() == 4 && row[0] == mode && row[2] != "-";
        }))
        return row;
    return {};
}

// The whole road: C stopped, A asks for it and for the wake, both online
// neighbours send one magic packet per C's MAC to the LAN's broadcast
// address (C's own service is down and sends nothing), C starts again and
// A's wake loop finds it online and the session runs.
TEST(wol_three_services, the_neighbours_wake_a_stopped_installation_and_the_session_runs) {
    discovery::test::lan_scope_t lan;
    QX_NEED_LAN(lan);
    discovery::test::port9_listener_t listener;
    ASSERT_TRUE(listener.ok());
    three_services_t world;
    ASSERT_TRUE(world.ready());
    const uint32_t c = world.c().id();
    const std::vector<std::string> row = wait_registered(world, c, "1");
    ASSERT_EQ(row.size(), 4u) << world.registry() << world.traces();
    const std::vector<mac_t> macs = discovery::test::registry_macs(row[2]);
    ASSERT_FALSE(macs.empty()) << row[2];
    for (side_t* waker : {&world.a(), &world.b()})
        ASSERT_EQ(world.registry_row(waker->id()).size(), 4u) << world.registry();
    // Each service registers its MACs and keeps their salted hash.
    for (side_t* side : {&world.a(), &world.b(), &world.c()}) {
        const std::vector<std::string> own = wait_registered(world, side->id(), "1");
        ASSERT_EQ(own.size(), 4u) << side->name() << "\n" << world.registry();
        std::vector<vexnet::mac_address_t> registered;
        for (const mac_t& mac : discovery::test::registry_macs(own[2]))
            registered.push_back(vexnet::mac_address_t::from_bytes(mac.data()));
        const std::string hash = std::string("qx.wol.mac_hash=") +
                                 discovery::wol_mac_hash(registered, true).c_str() + "\n";
        // The service writes it once the relay has answered.
        EXPECT_TRUE(::test::wait_until([&] {
            return side->file("system.conf").find(hash) != std::string::npos;
        })) << side->name()
            << ": " << hash << side->file("system.conf");
    }

    ASSERT_EQ(world.c().stop(), 0) << world.c().trace();
    EXPECT_TRUE(listener.take().empty()) << "nothing woke anyone yet";
    auto fe = world.wake_c_from_a();
    const auto trail = [&] { return fe->lines() + world.traces(); };
    const std::string id = std::to_string(c);
    EXPECT_EQ(fe->wait_for("0x2d"), "0x2d 0 12 " + id) << "C is offline: " << trail();
    EXPECT_EQ(fe->wait_for("0x2d"), "0x2d 0 21 " + id) << "and being woken: " << trail();

    // A and B each send every MAC once to 10.9.0.255: at least two copies
    // of each there, and nothing but C's MACs anywhere.
    std::map<mac_t, size_t> at_broadcast;
    std::set<mac_t> stray;
    const std::set<mac_t> wanted(macs.begin(), macs.end());
    EXPECT_TRUE(::test::wait_until([&] {
        for (const discovery::test::port9_listener_t::packet_t& p : listener.take()) {
            if (!wanted.count(p.mac))
                stray.insert(p.mac);
            else if (p.destination == "10.9.0.255")
                ++at_broadcast[p.mac];
        }
        for (const mac_t& mac : wanted)
            if (at_broadcast[mac] < 2)
                return false;
        return true;
    })) << trail();
    EXPECT_TRUE(stray.empty()) << "a MAC the relay never named: " << mac_text(*stray.begin());
    for (const mac_t& mac : wanted)
        for (side_t* waker : {&world.a(), &world.b()})
            EXPECT_TRUE(waker->wait_for_trace("wake of " + mac_text(mac) + ": "))
                << waker->name() << " did not wake " << mac_text(mac) << "\n"
                << trail();

    ASSERT_TRUE(world.c().start(true)) << world.c().trace();
    EXPECT_FALSE(fe->wait_for("0x01", 90000).empty()) << "the session runs: " << trail();
    EXPECT_TRUE(world.a().wait_for_trace("look-up")) << trail();
    fe->child().kill(SIGTERM);
}

// C allows only another client to wake it (mode 2): the relay refuses A's
// request, A's front end hears (0, 23), and no neighbour sends anything.
TEST(wol_three_services, a_requester_c_does_not_allow_wakes_nothing) {
    discovery::test::lan_scope_t lan;
    QX_NEED_LAN(lan);
    discovery::test::port9_listener_t listener;
    ASSERT_TRUE(listener.ok());
    three_options_t options;
    options.c = "qx.wol.mode=2\nqx.wol.group_sync=4711\n";
    three_services_t world(options);
    ASSERT_TRUE(world.ready());
    const uint32_t c = world.c().id();
    const std::vector<std::string> row = wait_registered(world, c, "2");
    ASSERT_EQ(row.size(), 4u) << world.registry() << world.traces();
    EXPECT_EQ(row[3], "4711");

    ASSERT_EQ(world.c().stop(), 0) << world.c().trace();
    auto fe = world.wake_c_from_a();
    const auto trail = [&] { return fe->lines() + world.traces(); };
    const std::string id = std::to_string(c);
    EXPECT_EQ(fe->wait_for("0x2d"), "0x2d 0 12 " + id) << trail();
    EXPECT_EQ(fe->wait_for("0x2d"), "0x2d 0 21 " + id) << trail();
    EXPECT_EQ(fe->wait_for("0x2d"), "0x2d 0 23 " + id) << trail();
    EXPECT_TRUE(world.a().wait_for_trace("the relay does not wake " + id)) << trail();
    // The relay pushes a wake before it answers, so a pushed wake would
    // usually show in a neighbour's trace by now.
    for (side_t* side : {&world.a(), &world.b()})
        EXPECT_EQ(side->trace().find("wake of "), std::string::npos) << side->name();
    EXPECT_TRUE(listener.take().empty());
    fe->child().kill(SIGTERM);
}

}  // namespace
}  // namespace service::two
