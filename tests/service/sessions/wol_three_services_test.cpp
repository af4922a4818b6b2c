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

#include "tests/discovery/lan_fixture.h"
#include "tests/discovery/wol_fixture.h"
#include "tests/service/two_services.h"

namespace service::two {
namespace {

using mac_t = std::array<uint8_t, 6>;

std::string mac_text(const mac_t& m) {
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
             m[5]);
    return text;
}

// The relay and A, B, C online at it, every process in the calling
// thread's network namespace. C is the controlled side (password, stand-in
// backend) with `c_settings` over its usual ones.
class three_services_t {
public:
    explicit three_services_t(const std::string& c_settings) : relay_(state_.path()) {
        if (relay_.port == 0) {
            ADD_FAILURE() << "the relay did not start";
            return;
        }
        const std::string net = "qx.vexnet.boot_addrs=" + relay_.boot +
                                "\nqx.vexnet.conn_methods=" + relay_.methods +
                                "\nqx.vexnet.ca_certs=" + relay_.ca + "\n";
        c_ = std::make_unique<side_t>("C", net + controlled_settings() + c_settings);
        b_ = std::make_unique<side_t>("B", net);
        a_ = std::make_unique<side_t>("A", net + "qx.vexnet.direct=false\n");
        const int set = c_->set_password(b_password);
        if (set != 0) {
            ADD_FAILURE() << "quenlix --set-password exited with " << set;
            return;
        }
        if (!c_->start(true) || !b_->start(false) || !a_->start(false)) {
            ADD_FAILURE() << "a service did not start\n" << traces();
            return;
        }
        if (c_->wait_online() == 0 || b_->wait_online() == 0 || a_->wait_online() == 0) {
            ADD_FAILURE() << "a service is not online at the relay\n" << traces();
            return;
        }
        ready_ = true;
    }
    ~three_services_t() {
        for (side_t* side : {a_.get(), b_.get(), c_.get()})
            if (side) {
                EXPECT_EQ(side->stop(), 0) << side->trace();
            }
        EXPECT_EQ(relay_.stop(), 0);
    }

    bool ready() const { return ready_; }
    side_t& a() { return *a_; }
    side_t& b() { return *b_; }
    side_t& c() { return *c_; }
    // The relay's row of `client` in its registry file.
    std::vector<std::string> registry_row(uint32_t client) const {
        return discovery::test::registry_row(::test::read_file(state_.path() + "/wol"), client);
    }
    std::string registry() const { return ::test::read_file(state_.path() + "/wol"); }
    std::string traces() const {
        std::string out;
        for (const side_t* side : {a_.get(), b_.get(), c_.get()})
            if (side)
                out += side->trace() + "\n";
        return out;
    }

    // A's stand-in front end asking for a session to C by its client ID,
    // asking the relay to wake C when it hears that C is offline.
    std::unique_ptr<line_child_t> wake_c_from_a() {
        ::test::child_options_t o = a_->options();
        o.error_file = a_->home() + "/frontend.stderr";
        return std::make_unique<line_child_t>(
            std::vector<std::string>{
                ::test::helper_path("frontend_standin"), "--namespace=" + a_->prefix(), "--type=1",
                "--address=" + std::to_string(c_->id()), "--channels=61", "--timeout=600000",
                std::string("--password=") + b_password, "--wake"},
            o);
    }

private:
    ::test::temp_dir_t state_;
    relay::relay_process_t relay_;
    std::unique_ptr<side_t> c_, b_, a_;
    bool ready_ = false;
};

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
    three_services_t world("");
    ASSERT_TRUE(world.ready());
    const uint32_t c = world.c().id();
    const std::vector<std::string> row = wait_registered(world, c, "1");
    ASSERT_EQ(row.size(), 4u) << world.registry() << world.traces();
    const std::vector<mac_t> macs = discovery::test::registry_macs(row[2]);
    ASSERT_FALSE(macs.empty()) << row[2];
    for (side_t* waker : {&world.a(), &world.b()})
        ASSERT_EQ(world.registry_row(waker->id()).size(), 4u) << world.registry();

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
    three_services_t world("qx.wol.mode=2\nqx.wol.group_sync=4711\n");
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
