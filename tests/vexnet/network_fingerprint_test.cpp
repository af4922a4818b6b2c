// The network fingerprint from route and ARP tables the test writes, with
// the name server, interfaces and clock handed in.
#include "vexnet/network_fingerprint.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/exception.h"
#include "tests/support/temp_dir.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/host_identity.h"

namespace vexnet {
namespace {

using test::bytes_t;
using test::hex;

const char* const route_header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
const char* const arp_header =
    "IP address       HW type     Flags       HW address            Mask     Device\n";

struct tables_t {
    ::test::temp_dir_t dir;
    fingerprint_source_t source;
    ip_address_t name_server = ip_address_t::v4(192, 168, 1, 53);
    bool has_name_server = true;

    tables_t(const std::string& route, const std::string& arp) {
        mkdir(dir.file("net").c_str(), 0700);
        ::test::write_file(dir.file("net/route"), std::string(route_header) + route);
        ::test::write_file(dir.file("net/arp"), std::string(arp_header) + arp);
        source.proc_root = dir.path().c_str();
        source.name_server = [this](ip_address_t& out) {
            out = name_server;
            return has_name_server;
        };
        source.interfaces = [](std::vector<net_interface_t>& list) {
            net_interface_t other, lan;
            other.address = ip_address_t::v4(10, 0, 0, 5);
            other.netmask = ip_address_t::v4(255, 0, 0, 0);
            lan.address = ip_address_t::v4(192, 168, 1, 20);
            lan.netmask = ip_address_t::v4(255, 255, 255, 0);
            list = {other, lan};
            return true;
        };
        source.now_us = [] { return uint64_t(1700000000) * 1000000; };
    }
    std::vector<network_record_t> collect() {
        std::vector<network_record_t> list;
        collect_network_records(list, source);
        return list;
    }
};

bytes_t bytes_of(const base::shared_buffer_t& b) { return bytes_t(b.data(), b.data() + b.size()); }
base::shared_buffer_t sha1_of(const bytes_t& b) { return base::sha1(b.data(), uint32_t(b.size())); }

const char* const default_route =
    "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";

TEST(network_fingerprint, a_gateway_gives_its_record_and_its_subnet_record) {
    // The gateway line must match exactly: 192.168.1.10 comes first.
    tables_t t(default_route,
               "192.168.1.10     0x1         0x2         00:11:22:33:44:55     *        eth0\n"
               "192.168.1.1      0x1         0x2         a0:b1:c2:d3:e4:f5     *        eth0\n");
    const std::vector<network_record_t> list = t.collect();
    ASSERT_EQ(list.size(), 2u);
    const bytes_t gateway_hash = bytes_of(sha1_of(hex("c0a80101 a0b1c2d3e4f5")));
    EXPECT_EQ(bytes_of(list[0].hash), gateway_hash);
    EXPECT_EQ(list[0].parent_hash.size(), 0u);
    EXPECT_EQ(list[0].oui, (std::array<uint8_t, 3>{0xa0, 0xb1, 0xc2}));
    // Subnet: gateway, MAC, network address, prefix, name server.
    EXPECT_EQ(bytes_of(list[1].hash),
              bytes_of(sha1_of(hex("c0a80101 a0b1c2d3e4f5 c0a80100 18 c0a80135"))));
    EXPECT_EQ(bytes_of(list[1].parent_hash), gateway_hash);

    // The hash covers the records and the week; a new week changes it.
    const base::string_t first = network_hash(list, true, t.source);
    EXPECT_EQ(first.length(), 40u);
    EXPECT_EQ(network_hash(list, true, t.source), first);
    t.source.now_us = [] { return (uint64_t(1700000000) + 8 * 86400) * 1000000; };
    EXPECT_NE(network_hash(list, true, t.source), first);
    EXPECT_NE(network_hash(list, false, t.source), first);
}

TEST(network_fingerprint, routes_and_entries_that_give_nothing) {
    struct row_t {
        const char* name;
        std::string route;
        std::string arp;
        bool has_name_server;
        size_t want;
    } rows[] = {
        {"link routes only", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         "192.168.1.1 0x1 0x2 a0:b1:c2:d3:e4:f5 * eth0\n", true, 0},
        {"incomplete ARP entry", default_route, "192.168.1.1 0x1 0x0 00:00:00:00:00:00 * eth0\n",
         true, 0},
        {"bad hardware address", default_route, "192.168.1.1 0x1 0x2 a0:b1:c2:d3:e4 * eth0\n", true,
         0},
        {"part above 255", default_route, "192.168.1.1 0x1 0x2 a0:b1:c2:d3:e4:1ff * eth0\n", true,
         0},
        {"route not up", "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n",
         "192.168.1.1 0x1 0x2 a0:b1:c2:d3:e4:f5 * eth0\n", true, 0},
        {"non-hex gateway", "eth0\t00000000\t0101A8CZ\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "192.168.1.1 0x1 0x2 a0:b1:c2:d3:e4:f5 * eth0\n", true, 0},
        {"no name server: gateway record only", default_route,
         "192.168.1.1 0x1 0x2 a0:b1:c2:d3:e4:f5 * eth0\n", false, 1},
        {"gateway outside every subnet", "eth0\t00000000\t0101A8AC\t0003\t0\t0\t0\t0\t0\t0\t0\n",
         "172.168.1.1 0x1 0x2 a0:b1:c2:d3:e4:f5 * eth0\n", true, 1},
        {"two routes through one gateway", std::string(default_route) + default_route,
         "192.168.1.1 0x1 0x2 a0:b1:c2:d3:e4:f5 * eth0\n", true, 4},
    };
    for (const row_t& r : rows) {
        tables_t t(r.route, r.arp);
        t.has_name_server = r.has_name_server;
        EXPECT_EQ(t.collect().size(), r.want) << r.name;
    }

    // Without tables: no records, and the hash still covers the week.
    tables_t none("", "");
    none.source.proc_root = "/nonexistent";
    EXPECT_TRUE(none.collect().empty());
    const uint64_t week = (uint64_t(1700000000) * 1000000 / 60000000u) / 10080u;
    bytes_t week_bytes(8);
    for (int i = 0; i < 8; ++i)
        week_bytes[i] = uint8_t(week >> (8 * i));
    EXPECT_EQ(network_hash({}, true, none.source), base::to_hex(sha1_of(week_bytes)));
}

TEST(network_fingerprint, a_complete_arp_entry_of_three_columns_throws) {
    tables_t t(default_route, "192.168.1.1 0x1 0x2\n");
    EXPECT_THROW(t.collect(), base::invalid_argument_exception_t);
}

}  // namespace
}  // namespace vexnet
