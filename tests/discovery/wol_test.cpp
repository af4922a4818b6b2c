// Wake-on-LAN's pieces: the allowed-ID texts, the MAC hash, where magic
// packets go, and magic packets arriving on the test's LAN.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "discovery/wol/wol.h"
#include "discovery/wol/wol_service.h"
#include "tests/discovery/lan_fixture.h"
#include "tests/discovery/wol_fixture.h"
#include "tests/fiber/fiber_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/manual_clock.h"
#include "vexnet/relay_ntf_msgs.h"

namespace discovery {
namespace {

using vexnet::ip_address_t;
using vexnet::mac_address_t;

TEST(wol_texts, allowed_ids_read_and_write_as_the_settings_hold_them) {
    struct row_t {
        const char* text;
        bool valid;
        std::vector<uint32_t> ids;  // what was read (up to the bad piece)
    };
    const std::vector<row_t> rows = {
        {"#1f;42;;7", true, {31, 42, 7}},
        {"", true, {}},
        {";;", true, {}},
        {"17;4711", true, {17, 4711}},
        {"12a", false, {}},
        {"5;-3", false, {5}},
        {"5; 6", false, {5}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<uint32_t> ids = {99};
        EXPECT_EQ(wol_parse_id_list(row.text, ids), row.valid);
        EXPECT_EQ(ids, row.ids);
    }
    EXPECT_STREQ(wol_id_list_to_text({31, 42, 7}).c_str(), "31;42;7");
    EXPECT_STREQ(wol_id_list_to_text({}).c_str(), "");
}

TEST(wol_texts, the_salted_hash_changes_once_a_week_at_a_machine_minute) {
    const mac_address_t last = mac_address_t::from_octets(0x10, 0, 0, 0, 0xaa, 0xbb);
    const std::vector<mac_address_t> macs = {mac_address_t::from_octets(1, 2, 3, 4, 5, 6), last};
    // The offset is 16 minutes: the week turns at minute 10080 k - 16.
    const uint64_t minute = 60000000ull;
    const uint64_t turn = (10080ull * 2900 - 16) * minute;
    const base::string_t before = wol_mac_hash(macs, true, turn - minute);
    EXPECT_EQ(before.length(), 40u);
    EXPECT_STREQ(wol_mac_hash(macs, true, turn - 5000 * minute).c_str(), before.c_str())
        << "the same week";
    EXPECT_STRNE(wol_mac_hash(macs, true, turn).c_str(), before.c_str()) << "the next week";
    EXPECT_STREQ(wol_mac_hash(macs, false, turn).c_str(),
                 wol_mac_hash(macs, false, turn - minute).c_str());
    EXPECT_STREQ(wol_mac_hash({}, false).c_str(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_STRNE(wol_mac_hash({last}, false).c_str(), wol_mac_hash(macs, false).c_str());
}

TEST(wol_texts, magic_packets_and_their_destinations) {
    const mac_address_t mac = mac_address_t::from_octets(0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e);
    const std::vector<uint8_t> packet = wol_magic_packet(mac);
    ASSERT_EQ(packet.size(), 102u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(packet[i], 0xff);
    for (int copy = 0; copy < 16; ++copy)
        EXPECT_EQ(std::memcmp(packet.data() + 6 + 6 * copy, mac.bytes, 6), 0) << copy;

    uint8_t v6[16] = {0xfe, 0x80};
    v6[15] = 1;
    uint8_t v6_mask[16];
    std::memset(v6_mask, 0xff, 8);
    std::memset(v6_mask + 8, 0, 8);
    struct row_t {
        ip_address_t address, netmask;
        const char* destination;
    };
    const std::vector<row_t> rows = {
        {ip_address_t::v4(10, 9, 0, 1), ip_address_t::v4(255, 255, 255, 0), "10.9.0.255"},
        {ip_address_t::v4(10, 9, 1, 5), ip_address_t::v4(255, 255, 255, 255), "10.9.1.5"},
        {ip_address_t::v4(172, 16, 3, 4), ip_address_t::v4(255, 240, 0, 0), "172.31.255.255"},
        {ip_address_t::v6(v6), ip_address_t::v6(v6_mask), "ff02::1"},
        {ip_address_t::v4(10, 9, 0, 1), ip_address_t::v6(v6_mask), "0.0.0.0"},
    };
    for (const row_t& row : rows) {
        ip_address_t expected;
        ASSERT_TRUE(ip_address_t::try_parse(row.destination, expected)) << row.destination;
        EXPECT_EQ(wol_destination(row.address, row.netmask), expected) << row.destination;
    }
}

// The destinations of one wake from the interface records: IPv4 ones by
// address and netmask, ff02::1 once through each interface that is up, can
// multicast and has a link-local address.
TEST(wol_texts, a_wake_goes_to_each_broadcast_address_and_each_link_once) {
    const ip_address_t v4_mask = ip_address_t::v4(255, 255, 255, 0);
    uint8_t v6_mask_bytes[16] = {};
    std::memset(v6_mask_bytes, 0xff, 8);
    const ip_address_t v6_mask = ip_address_t::v6(v6_mask_bytes);
    const auto v6 = [](uint8_t first, uint8_t second, uint8_t last) {
        uint8_t bytes[16] = {first, second};
        bytes[15] = last;
        return ip_address_t::v6(bytes);
    };
    const uint16_t ready = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;
    const auto record = [](uint32_t index, ip_address_t address, ip_address_t netmask,
                           uint16_t flags) {
        vexnet::net_interface_t r;
        r.index = index;
        r.address = address;
        r.netmask = netmask;
        r.flags = flags;
        return r;
    };
    struct row_t {
        const char* name;
        std::vector<vexnet::net_interface_t> records;
        std::vector<std::string> targets;
    };
    const std::vector<row_t> rows = {
        {"two links, one IPv4 subnet",
         {record(3, ip_address_t::v4(10, 9, 0, 1), v4_mask, ready),
          record(3, v6(0xfe, 0x80, 1), v6_mask, ready),
          record(4, ip_address_t::v4(10, 9, 0, 2), v4_mask, ready),
          record(4, v6(0xfe, 0x80, 2), v6_mask, ready)},
         {"10.9.0.255", "ff02:0:0:0:0:0:0:1%3", "ff02:0:0:0:0:0:0:1%4"}},
        {"a link with two link-local addresses and a global one",
         {record(5, v6(0xfe, 0x80, 1), v6_mask, ready),
          record(5, v6(0xfe, 0xbf, 2), v6_mask, ready),
          record(5, v6(0x20, 0x01, 3), v6_mask, ready)},
         {"ff02:0:0:0:0:0:0:1%5"}},
        {"global and unique-local addresses alone",
         {record(6, v6(0x20, 0x01, 1), v6_mask, ready),
          record(7, v6(0xfd, 0x77, 1), v6_mask, ready),
          record(8, v6(0xfe, 0xc0, 1), v6_mask, ready)},
         {}},
        {"a link down, one without multicast, one with no index",
         {record(9, v6(0xfe, 0x80, 1), v6_mask, IFF_BROADCAST | IFF_MULTICAST),
          record(10, v6(0xfe, 0x80, 2), v6_mask, IFF_UP | IFF_BROADCAST),
          record(0, v6(0xfe, 0x80, 3), v6_mask, ready)},
         {}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> targets;
        for (const wol_target_t& target : wol_targets(row.records))
            targets.push_back(target.to_string());
        EXPECT_EQ(targets, row.targets);
    }
}

// The pacer: each (MAC, destination) once per interval, ff02::1 through
// each link a destination of its own, and a full table of recent pairs
// sends no new pair.
TEST(wol_texts, the_pacer_sends_each_mac_to_each_destination_once_per_interval) {
    ::test::manual_clock_t clock;
    wol_pacer_t pacer(&clock);
    const mac_address_t a = mac_address_t::from_octets(2, 0, 0, 0, 0, 1);
    const mac_address_t b = mac_address_t::from_octets(2, 0, 0, 0, 0, 2);
    const wol_target_t lan{ip_address_t::v4(10, 9, 0, 255)};
    const wol_target_t other{ip_address_t::v4(10, 9, 1, 5)};
    const ip_address_t all_nodes = ip_address_t::from_ipv6(vexnet::ipv6_t::all_nodes);
    const wol_target_t link_3{all_nodes, 3}, link_4{all_nodes, 4};
    EXPECT_TRUE(pacer.take(a, lan));
    EXPECT_FALSE(pacer.take(a, lan)) << "the same pair at once";
    EXPECT_TRUE(pacer.take(a, other));
    EXPECT_TRUE(pacer.take(b, lan));
    EXPECT_TRUE(pacer.take(a, link_3));
    EXPECT_TRUE(pacer.take(a, link_4)) << "another link";
    EXPECT_FALSE(pacer.take(a, link_3)) << "the same link at once";
    clock.advance_us(wol_pacer_t::interval_us - 1);
    EXPECT_FALSE(pacer.take(a, lan));
    EXPECT_FALSE(pacer.take(a, link_4));
    clock.advance_us(1);
    EXPECT_TRUE(pacer.take(a, lan)) << "the interval ran out";
    EXPECT_TRUE(pacer.take(a, link_4));

    wol_pacer_t full(&clock);
    for (uint32_t i = 0; i < wol_pacer_t::max_pairs; ++i)
        ASSERT_TRUE(full.take(
            a, wol_target_t{ip_address_t::v4(10, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i))}));
    EXPECT_FALSE(full.take(b, lan));
    clock.advance_us(wol_pacer_t::interval_us);
    EXPECT_TRUE(full.take(b, lan)) << "run-out pairs make room";
}

// The LAN's links with link-local addresses usable at once: the kernel's
// own are tentative for a second or more after the links come up, and no
// datagram leaves from a tentative address. The addresses by link index.
std::map<uint32_t, std::string> give_links_usable_link_locals() {
    const std::map<std::string, std::string> links = {{"qa", "fe80::9:1"}, {"qb", "fe80::9:2"}};
    std::map<uint32_t, std::string> by_index;
    for (const auto& [link, address] : links) {
        const std::string ip = "ip -6 addr flush dev " + link + " scope link && ip addr add " +
                               address + "/64 dev " + link + " nodad";
        EXPECT_EQ(std::system(ip.c_str()), 0) << ip;
        by_index[if_nametoindex(link.c_str())] = address;
    }
    return by_index;
}

// Magic packets on the LAN: one per destination, the /32 address gets its
// own; a listener on port 9 sees where each went.
TEST(wol_lan, a_wake_reaches_every_broadcast_destination_once) {
    test::lan_scope_t lan;
    QX_NEED_LAN(lan);
    ASSERT_EQ(std::system("ip addr add 10.9.1.5/32 dev qb"), 0);
    test::port9_listener_t listener;
    ASSERT_TRUE(listener.ok());

    const mac_address_t mac = mac_address_t::from_octets(0x02, 0x11, 0x22, 0x33, 0x44, 0x55);
    std::multiset<std::string> destinations;
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        EXPECT_GE(wol_wake(mac), 2u);
        ASSERT_TRUE(::test::fiber_wait_until([&] {
            for (const test::port9_listener_t::packet_t& p : listener.take()) {
                EXPECT_EQ(std::memcmp(p.mac.data(), mac.bytes, 6), 0);
                destinations.insert(p.destination);
            }
            return destinations.count("10.9.0.255") && destinations.count("10.9.1.5");
        }));
    });
    EXPECT_EQ(destinations.count("10.9.0.255"), 1u) << "qa and qb share one destination";
}

std::array<uint8_t, 6> test_mac(uint8_t last) { return {0x02, 0, 0, 0, 0x10, last}; }

// The relay's wake message through the service's component: each named MAC
// once to the LAN's broadcast destination and once to ff02::1 through each
// link (a repeated MAC is not sent twice, a list past sixteen is cut),
// nothing while the feature is off.
TEST(wol_lan, the_service_wakes_the_macs_the_relay_names) {
    test::lan_scope_t lan;
    QX_NEED_LAN(lan);
    const std::map<uint32_t, std::string> link_locals = give_links_usable_link_locals();
    test::port9_listener_t listener;
    ASSERT_TRUE(listener.ok());
    test::port9_listener_t listener_v6(AF_INET6);
    ASSERT_TRUE(listener_v6.ok());
    struct case_t {
        const char* name;
        std::vector<std::array<uint8_t, 6>> macs;
        const char* feature;  // qx.features.wol
        size_t woken;         // the first this many distinct MACs
    };
    std::vector<std::array<uint8_t, 6>> twenty;
    for (uint8_t i = 0; i < 20; ++i)
        twenty.push_back(test_mac(i));
    const case_t cases[] = {
        {"two MACs, one repeated", {test_mac(1), test_mac(2), test_mac(1)}, "true", 2},
        {"twenty MACs", twenty, "true", max_wake_macs},
        {"feature off", {test_mac(3)}, "false", 0},
        {"no MACs", {}, "true", 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::engine_store_t store(
            std::map<std::string, std::string>{{"qx.features.wol", c.feature}});
        std::map<std::array<uint8_t, 6>, size_t> seen;
        // Each MAC's IPv6 copies by sender and the link they came in by
        // (a copy leaving by one link also comes back in on the other).
        std::map<std::array<uint8_t, 6>, std::map<std::pair<std::string, uint32_t>, size_t>>
            seen_v6;
        const auto from_every_link = [&](const std::array<uint8_t, 6>& mac) {
            std::set<std::string> senders;
            for (const auto& [from, count] : seen_v6[mac])
                senders.insert(from.first);
            return senders.size() == link_locals.size();
        };
        uint32_t sent = 0;
        fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
            wol_service_t service(nullptr, &store.store);
            service.forward(fiber::msg_ref_t(new vexnet::relay_ntf::wol_wake_msg_t(c.macs)));
            EXPECT_EQ(service.handled(), 1u);
            if (c.woken == 0) {
                for (int i = 0; i < 5; ++i)
                    (void)::test::run_one_pass();
                sent = service.packets_sent();
                return;
            }
            EXPECT_TRUE(
                ::test::fiber_wait_until([&] { return service.packets_sent() >= c.woken; }));
            EXPECT_TRUE(::test::fiber_wait_until([&] {
                for (const test::port9_listener_t::packet_t& p : listener.take())
                    if (p.destination == "10.9.0.255")
                        ++seen[p.mac];
                for (const test::port9_listener_t::packet_t& p : listener_v6.take()) {
                    EXPECT_EQ(p.destination, "ff02::1");
                    ++seen_v6[p.mac][{p.source, p.arrived_on}];
                }
                for (size_t i = 0; i < c.woken; ++i)
                    if (!from_every_link(c.macs[i]))
                        return false;
                return seen.size() >= c.woken;
            }));
            sent = service.packets_sent();
        });
        if (c.woken == 0) {
            EXPECT_EQ(sent, 0u);
            continue;
        }
        EXPECT_EQ(seen.size(), c.woken);
        EXPECT_EQ(seen_v6.size(), c.woken);
        EXPECT_EQ(sent, c.woken * (1 + link_locals.size())) << "one IPv4, one per link";
        for (size_t i = 0; i < c.woken; ++i) {
            EXPECT_EQ(seen[c.macs[i]], 1u) << "MAC " << i;
            for (const auto& [from, count] : seen_v6[c.macs[i]]) {
                EXPECT_EQ(count, 1u)
                    << "MAC " << i << " from " << from.first << " in on " << from.second;
                EXPECT_TRUE(link_locals.count(from.second)) << "in on " << from.second;
                const std::string sender = from.first;
                EXPECT_TRUE(std::any_of(link_locals.begin(), link_locals.end(),
                                        [&](const auto& link) { return link.second == sender; }))
                    << "from " << sender;
            }
        }
    }
}

// The relay asking again and again for the same MAC: the first wake goes
// out (IPv4 and IPv6), the repeats within the interval send nothing.
TEST(wol_lan, repeated_wakes_of_a_mac_send_nothing_within_the_interval) {
    test::lan_scope_t lan;
    QX_NEED_LAN(lan);
    const size_t links = give_links_usable_link_locals().size();
    test::engine_store_t store(std::map<std::string, std::string>{{"qx.features.wol", "true"}});
    fiber::test::run_in_fiber([&](fiber::scheduler_t&) {
        wol_service_t service(nullptr, &store.store);
        service.forward(fiber::msg_ref_t(new vexnet::relay_ntf::wol_wake_msg_t({test_mac(7)})));
        ASSERT_TRUE(::test::fiber_wait_until([&] { return service.packets_sent() > 0; }));
        const uint32_t first = service.packets_sent();
        EXPECT_EQ(first, 1 + links) << "the broadcast address and ff02::1 through each link";
        for (int i = 0; i < 100; ++i)
            service.forward(fiber::msg_ref_t(new vexnet::relay_ntf::wol_wake_msg_t({test_mac(7)})));
        // The fiber takes messages in order: once the fresh MAC is out, every
        // repeat before it was served.
        service.forward(fiber::msg_ref_t(new vexnet::relay_ntf::wol_wake_msg_t({test_mac(8)})));
        ASSERT_TRUE(::test::fiber_wait_until([&] { return service.packets_sent() > first; }));
        EXPECT_EQ(service.packets_sent(), 2 * first);
    });
}

}  // namespace
}  // namespace discovery
