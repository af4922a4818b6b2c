// The discovery engine on a LAN of the test's own: engines in one
// namespace find each other through the multicast group, answer, stop and
// start on their settings, and stay bounded under hostile datagrams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/system/folders.h"
#include "discovery/engine.h"
#include "discovery/fragmenter.h"
#include "discovery/messages.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "tests/discovery/lan_fixture.h"
#include "tests/fiber/fiber_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/manual_clock.h"
#include "tests/support/trace_capture.h"
#include "vexnet/host_identity.h"
#include "vexnet/ip_address.h"

namespace discovery {
namespace {

using test::client;
using test::engine_store_t;
using test::lan_scope_t;

const abook::abook_entry_t* find_peer(const discovery_t& engine, uint32_t id) {
    for (const abook::abook_entry_t& e : engine.peers())
        if (e.item.client_id == id)
            return &e;
    return nullptr;
}

bool running(const discovery_t& engine) { return engine.state() == discovery_t::state_running; }

// A sealed announcement of client `id` as a key holder of net1 would send.
base::shared_buffer_t sealed(discovery_t& sealer, uint32_t id) {
    discovery_announcement_t a;
    a.network_id = "net1";
    a.entry.item.client_id = id;
    a.entry.item.alias = "flood";
    return sealer.build_datagram(a);
}

vexnet::address_t lan_sender() {
    return vexnet::address_t::from_ip(
        vexnet::ip_address_t::from_ipv4(vexnet::ipv4_t::from_octets(10, 9, 0, 2)), 40000);
}

TEST(discovery_lan, engines_of_one_lan_find_each_other_and_follow_their_settings) {
    lan_scope_t lan;
    QX_NEED_LAN(lan);
    ::test::trace_capture_t trace;
    // A single burst at A's start: every later one comes from a change.
    engine_store_t store_a(client(101, "alice@qx", {{"qx.discovery.repeat_limit", "1"}}));
    engine_store_t store_b(client(102, "bob@qx"));
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        discovery_t a(fiber::current(), &store_a.store);
        discovery_t b(fiber::current(), &store_b.store);
        EXPECT_EQ(a.state(), discovery_t::state_stopped) << "no key yet";
        a.set_identity({"Alice", {}});
        a.set_key("k1");
        b.set_key("k1");
        ASSERT_TRUE(::test::fiber_wait_until([&] {
            return running(a) && running(b) && find_peer(a, 102) && find_peer(b, 101);
        })) << trace.contents();
        // The default span of three: one port each, both reached.
        EXPECT_EQ(a.own_announcement().port, 50001);
        EXPECT_EQ(b.own_announcement().port, 50002);
        const abook::abook_entry_t& alice = *find_peer(b, 101);
        EXPECT_STREQ(alice.item.alias.c_str(), "alice@qx");
        EXPECT_STREQ(alice.item.name.c_str(), "Alice");
        EXPECT_STREQ(alice.text1.c_str(), vexnet::host_name().c_str());
        EXPECT_STREQ(alice.text2.c_str(), base::product_prefix().c_str());
        EXPECT_EQ(alice.word2, uint32_t(abook::discovery_os_linux));
        EXPECT_EQ(a.peers().size(), 1u) << "its own announcements never enter the table";

        // A rename reaches the other side with one burst.
        const uint64_t before = a.bursts();
        store_a.set("qx.vexnet.alias", "alice2@qx");
        EXPECT_EQ(a.bursts(), before + 1);
        ASSERT_TRUE(::test::fiber_wait_until([&] {
            const abook::abook_entry_t* e = find_peer(b, 101);
            return e && e->item.alias.equals("alice2@qx");
        }));
        // A new network ID changes no record: no burst of its own.
        store_a.set("qx.vexnet.network_id", "net1");
        EXPECT_EQ(a.bursts(), before + 1);

        // Hidden: B announces once more, A drops it and keeps what it has.
        store_b.set("qx.discovery.hidden", "true");
        ASSERT_TRUE(::test::fiber_wait_until(
            [&] { return trace.contains("hidden announcement of 102 dropped"); }));
        EXPECT_TRUE(find_peer(a, 102));

        // Switched off: stopped at once, the table emptied.
        store_b.set("qx.discovery.enabled", "false");
        EXPECT_EQ(b.state(), discovery_t::state_stopped);
        EXPECT_TRUE(b.peers().empty());
        EXPECT_EQ(b.start_requested(), 0);
        store_b.set("qx.discovery.enabled", "true");
        EXPECT_NE(b.state(), discovery_t::state_stopped);
    });
}

// Each condition alone keeps the engine from starting; once it holds, the
// event that changed it starts the engine.
TEST(discovery_lan, the_engine_starts_only_when_every_condition_holds) {
    lan_scope_t lan;
    QX_NEED_LAN(lan);
    struct row_t {
        const char* missing;
        std::map<std::string, std::string> settings;
        const char* key;
        bool connected;
    };
    const std::vector<row_t> rows = {
        {"client ID", {{"qx.vexnet.id", "0"}}, "k1", true},
        {"network ID", {{"qx.vexnet.network_id", ""}}, "k1", true},
        {"key", {}, "", true},
        {"connectivity", {}, "k1", false},
        {"enabled", {{"qx.discovery.enabled", "false"}}, "k1", true},
    };
    ::test::trace_capture_t trace;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.missing);
        engine_store_t store(client(201, "c@qx", row.settings));
        fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
            discovery_t engine(fiber::current(), &store.store);
            engine.set_connectivity(row.connected);
            engine.set_key(row.key);
            EXPECT_EQ(engine.state(), discovery_t::state_stopped);
            // Now the missing piece comes.
            const std::string missing = row.missing;
            if (missing == "client ID")
                store.set("qx.vexnet.id", "201");
            else if (missing == "network ID")
                store.set("qx.vexnet.network_id", "net1");
            else if (missing == "key")
                engine.set_key("k1");
            else if (missing == "connectivity")
                engine.set_connectivity(true);
            else
                engine.request_start();
            EXPECT_NE(engine.state(), discovery_t::state_stopped);
            ASSERT_TRUE(::test::fiber_wait_until([&] { return running(engine); }));
        });
    }
    // Lost connectivity stops; a stop request holds against an ID change.
    engine_store_t store(client(202, "d@qx"));
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        discovery_t engine(fiber::current(), &store.store);
        engine.set_key("k1");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return running(engine); }));
        engine.set_connectivity(false);
        EXPECT_EQ(engine.state(), discovery_t::state_stopped);
        engine.set_connectivity(true);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return running(engine); }));
        engine.request_stop();
        EXPECT_EQ(engine.state(), discovery_t::state_stopped);
        engine.stop();  // the fiber has ended: nothing happens
        store.set("qx.vexnet.id", "203");
        EXPECT_EQ(engine.state(), discovery_t::state_stopped) << "the stop request holds";
        engine.request_start();
        EXPECT_NE(engine.state(), discovery_t::state_stopped);
    });
}

// The repeat limit counts the bursts of a start, the first one included:
// ten, then silence until something changes.
TEST(discovery_lan, a_repeat_limit_of_ten_gives_ten_bursts) {
    lan_scope_t lan;
    QX_NEED_LAN(lan);
    engine_store_t store(
        client(301, "r@qx",
               {{"qx.discovery.repeat_interval", "20"}, {"qx.discovery.repeat_limit", "10"}}));
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        discovery_t engine(fiber::current(), &store.store);
        engine.set_key("k1");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return engine.bursts() >= 10; }));
        // Twenty more intervals pass without another burst.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        ASSERT_TRUE(
            ::test::fiber_wait_until([&] { return std::chrono::steady_clock::now() >= until; }));
        EXPECT_EQ(engine.bursts(), 10u);
        EXPECT_TRUE(running(engine));
        // A change sends one more.
        store.set("qx.vexnet.alias", "r2@qx");
        EXPECT_EQ(engine.bursts(), 11u);
    });
}

// The one port of the span is held by a socket that does not share it, so
// the group socket never opens: the engine tries on its schedule, gives up
// and stops, and a stop after that does nothing.
TEST(discovery_lan, a_stop_after_the_retries_ran_out_does_nothing) {
    lan_scope_t lan;
    QX_NEED_LAN(lan);
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(discovery_t::default_port);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ::test::trace_capture_t trace;
    engine_store_t store(client(301, "a@qx", {{"qx.discovery.port_range", "1"}}));
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        discovery_t engine(fiber::current(), &store.store);
        engine.set_retry_schedule(5, 2, 10, 3);
        engine.set_key("k1");
        ASSERT_TRUE(::test::fiber_wait_until([&] {
            return trace.count("discovery gives up opening the group socket") == 1 &&
                   engine.state() == discovery_t::state_stopped;
        })) << trace.contents();
        EXPECT_FALSE(running(engine));
        const size_t lines = trace.contents().size();
        engine.stop();
        engine.stop();
        EXPECT_EQ(engine.state(), discovery_t::state_stopped);
        EXPECT_EQ(trace.count("discovery stops"), 0u) << "nothing was left to stop";
        EXPECT_EQ(trace.contents().size(), lines);
    });
    close(holder);
}

// Settings read at construction: the span, the group and their limits.
TEST(discovery_lan, the_group_and_span_come_from_the_settings) {
    lan_scope_t lan;
    QX_NEED_LAN(lan);
    struct row_t {
        std::map<std::string, std::string> settings;
        const char* group_ip;
        uint16_t first, last;
    };
    const std::vector<row_t> rows = {
        {{}, "239.255.102.18", 50001, 50003},
        {{{"qx.discovery.multicast_port", "50010"}, {"qx.discovery.port_range", "2"}},
         "239.255.102.18",
         50010,
         50011},
        {{{"qx.discovery.multicast_ip", "239.1.2.3:6000"}}, "239.1.2.3", 50001, 50003},
        // Above 16 bits: ignored, the fallback of two ports, not the default.
        {{{"qx.discovery.port_range", "70000"}}, "239.255.102.18", 50001, 50002},
        {{{"qx.discovery.multicast_port", "70000"}}, "239.255.102.18", 50001, 50003},
        {{{"qx.discovery.repeat_interval", "x"}}, "239.255.102.18", 50001, 50003},
    };
    for (const row_t& row : rows) {
        std::map<std::string, std::string> values = row.settings;
        values["qx.vexnet.id"] = "0";  // never starts
        engine_store_t store(values);
        discovery_t engine(nullptr, &store.store);
        EXPECT_STREQ(engine.group().host_text().c_str(), row.group_ip);
        EXPECT_EQ(engine.first_port(), row.first);
        EXPECT_EQ(engine.last_port(), row.last);
        EXPECT_EQ(engine.repeat_interval(), 1000u);
    }
}

// A span of 0 ports: the base port is still bound, bursts go nowhere, and
// replies still go out.
TEST(discovery_lan, a_port_range_of_zero_still_answers) {
    lan_scope_t lan;
    QX_NEED_LAN(lan);
    ::test::trace_capture_t trace;
    engine_store_t store_a(
        client(301, "a@qx", {{"qx.discovery.port_range", "0"}, {"qx.discovery.verbose", "1"}}));
    engine_store_t store_b(client(302, "b@qx"));
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        discovery_t a(fiber::current(), &store_a.store);
        a.set_key("k1");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return running(a); }));
        EXPECT_EQ(a.own_announcement().port, 50001);
        discovery_t b(fiber::current(), &store_b.store);
        b.set_key("k1");
        ASSERT_TRUE(::test::fiber_wait_until([&] {
            return find_peer(b, 301) && find_peer(a, 302);
        })) << trace.contents();
        EXPECT_EQ(trace.count("announcing to 239."), 0u) << "A's bursts send nothing";
        EXPECT_GE(trace.count("announcing to 10.9.0."), 1u) << "A answered B by unicast";
    });
}

// Another key: the datagrams do not open, a warning says so, nobody is
// listed on either side.
TEST(discovery_lan, announcements_under_another_key_are_dropped_with_a_warning) {
    lan_scope_t lan;
    QX_NEED_LAN(lan);
    ::test::trace_capture_t trace;
    engine_store_t store_a(client(401, "a@qx"));
    engine_store_t store_c(client(403, "c@qx"));
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        discovery_t a(fiber::current(), &store_a.store);
        discovery_t c(fiber::current(), &store_c.store);
        a.set_key("k1");
        c.set_key("not the network's key");
        ASSERT_TRUE(::test::fiber_wait_until([&] {
            return trace.count("does not open with our key") >= 2;
        })) << trace.contents();
        EXPECT_TRUE(a.peers().empty());
        EXPECT_TRUE(c.peers().empty());
    });
}

// Anyone on the LAN can send datagrams under another key: the first one
// is logged, the rest of a minute only counted in the next line; a
// datagram under our key still gets through.
TEST(discovery_lan, datagrams_under_another_key_are_logged_once_a_minute) {
    lan_scope_t lan;
    QX_NEED_LAN(lan);
    ::test::trace_capture_t trace;
    ::test::manual_clock_t clock;
    engine_store_t store(client(451, "a@qx", {{"qx.discovery.repeat_limit", "1"}}));
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        discovery_t engine(fiber::current(), &store.store, &clock);
        engine.set_key("k1");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return running(engine); }));
        discovery_t stranger, holder;
        stranger.set_key("another network's key");
        holder.set_key("k1");
        const fiber::fiber_ref_t target = engine.engine_fiber();
        const auto send = [&](discovery_t& sealer, uint32_t id, int copies) {
            for (int i = 0; i < copies; ++i)
                fiber::post(target.get(), fiber::msg_ref_t(new fragment_data_t(sealed(sealer, id),
                                                                               lan_sender())));
            ASSERT_TRUE(::test::fiber_wait_until([&] { return !fiber::has_mail(target.get()); }));
            ASSERT_TRUE(::test::run_until_idle());
        };
        const std::string line = "does not open with our key: dropped";
        send(stranger, 900, 50);
        EXPECT_EQ(trace.count(line), 1u) << trace.contents();
        EXPECT_TRUE(trace.contains(line + " (1 since the last such line)"));
        send(holder, 901, 1);
        EXPECT_TRUE(find_peer(engine, 901));
        // A minute later the next one is logged with the count of the
        // others.
        clock.advance_ms(60000);
        send(stranger, 900, 1);
        EXPECT_EQ(trace.count(line), 2u);
        EXPECT_TRUE(trace.contains(line + " (50 since the last such line)")) << trace.contents();
    });
}

// At most 200 datagrams are handled per window; the next window takes
// more. The datagrams wait in the engine's mailbox all at once, so the
// window cannot close in between.
TEST(discovery_lan, the_201st_datagram_of_a_window_is_dropped) {
    lan_scope_t lan;
    QX_NEED_LAN(lan);
    engine_store_t store(client(501, "a@qx", {{"qx.discovery.repeat_limit", "1"}}));
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        discovery_t engine(fiber::current(), &store.store);
        engine.set_key("k1");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return running(engine); }));
        discovery_t sealer;
        sealer.set_key("k1");
        const fiber::fiber_ref_t target = engine.engine_fiber();
        for (uint32_t id = 1000; id < 1250; ++id)
            fiber::post(target.get(),
                        fiber::msg_ref_t(new fragment_data_t(sealed(sealer, id), lan_sender())));
        ASSERT_TRUE(::test::fiber_wait_until([&] { return !fiber::has_mail(target.get()); }));
        ASSERT_TRUE(::test::run_until_idle());
        // The engine's own first burst may come back inside the window.
        EXPECT_LE(engine.peers().size(), 200u);
        EXPECT_GE(engine.peers().size(), 199u);
        // A later window takes the next one.
        ASSERT_TRUE(::test::fiber_wait_until([&] {
            if (engine.peers().size() <= 200)
                fiber::post(target.get(), fiber::msg_ref_t(new fragment_data_t(sealed(sealer, 5000),
                                                                               lan_sender())));
            return find_peer(engine, 5000) != nullptr;
        }));
    });
}

// Fragments that never complete, from a sender without the key: pending
// state stays bounded and a real peer is still found afterwards.
TEST(discovery_lan, a_flood_of_unfinished_fragments_stays_bounded) {
    lan_scope_t lan;
    QX_NEED_LAN(lan);
    engine_store_t store_a(
        client(601, "a@qx",
               {{"qx.discovery.repeat_interval", "200"}, {"qx.discovery.repeat_limit", "100"}}));
    engine_store_t store_b(client(602, "b@qx"));
    ::test::trace_capture_t trace;
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        discovery_t a(fiber::current(), &store_a.store);
        a.set_key("k1");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return running(a); }));
        const int raw = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(raw, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(50001);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // First pieces of 10,000 distinct messages of 16 pieces each.
        datagram_fragmenter_t cutter(64);
        std::vector<uint8_t> bytes(16 * 64);
        for (uint32_t i = 0; i < 10000; ++i) {
            std::memcpy(bytes.data(), &i, sizeof i);
            const std::vector<base::shared_buffer_t> pieces =
                cutter.fragment(base::shared_buffer_t::from_bytes(bytes.data(), bytes.size()));
            ASSERT_EQ(pieces.size(), 16u);
            (void)::sendto(raw, pieces[0].data(), pieces[0].size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        ::close(raw);
        discovery_t b(fiber::current(), &store_b.store);
        b.set_key("k1");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return find_peer(a, 602); }));
        EXPECT_LE(a.fragmenter().pending_count(), datagram_fragmenter_t::max_pending);
        EXPECT_TRUE(trace.contains("too many pending messages")) << "the flood reached the engine";
    });
}

}  // namespace
}  // namespace discovery
