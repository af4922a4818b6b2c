// The network fingerprint from route and ARP tables the test writes, with
// the name server, interfaces and clock handed in.
#include "vexnet/network_fingerprint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/errors/exception.h"
#include "base/text/encoding.h"
#include "tests/support/child_process.h"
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

// The kernel's own tables, read inside a network namespace the test makes:
// a veth pair, an address, a default route and a permanent neighbour entry
// for the gateway.
class netns_t {
public:
    netns_t() {
        name_ = "qxfp" + std::to_string(getpid());
        ok_ = geteuid() == 0 && sh("ip netns add " + name_) &&
              in_ns("ip link add v0 type veth peer name v1") && in_ns("ip link set lo up") &&
              in_ns("ip link set v0 up") && in_ns("ip link set v1 up") &&
              in_ns("ip addr add 10.77.0.2/24 dev v0") &&
              in_ns("ip route add default via 10.77.0.1 dev v0") &&
              in_ns("ip neigh replace 10.77.0.1 lladdr 02:11:22:33:44:55 dev v0 nud permanent");
    }
    ~netns_t() { (void)sh("ip netns del " + name_ + " 2>/dev/null"); }
    bool ok() const { return ok_; }
    // The output of `command` run inside the namespace.
    std::string capture(const std::string& command) {
        int exit = 0;
        return ::test::run({"/bin/sh", "-c", "ip netns exec " + name_ + " " + command}, &exit);
    }

private:
    static bool sh(const std::string& command) {
        int exit = 0;
        (void)::test::run({"/bin/sh", "-c", command + " >/dev/null 2>&1"}, &exit);
        return exit == 0;
    }
    bool in_ns(const std::string& command) { return sh("ip netns exec " + name_ + " " + command); }
    std::string name_;
    bool ok_ = false;
};

TEST(network_fingerprint, the_kernel_tables_of_a_namespace_with_a_veth_gateway) {
    netns_t ns;
    if (!ns.ok())
        GTEST_SKIP() << "needs root to make a network namespace with a veth pair";
    const std::string route = ns.capture("cat /proc/net/route");
    const std::string arp = ns.capture("cat /proc/net/arp");
    // The tables as the kernel printed them, header lines included.
    tables_t t("", "");
    ::test::write_file(t.dir.file("net/route"), route);
    ::test::write_file(t.dir.file("net/arp"), arp);
    t.name_server = ip_address_t::v4(10, 77, 0, 53);
    t.source.interfaces = [](std::vector<net_interface_t>& list) {
        net_interface_t v0;
        v0.address = ip_address_t::v4(10, 77, 0, 2);
        v0.netmask = ip_address_t::v4(255, 255, 255, 0);
        list = {v0};
        return true;
    };
    const std::vector<network_record_t> list = t.collect();
    ASSERT_EQ(list.size(), 2u) << route << arp;
    EXPECT_EQ(bytes_of(list[0].hash), bytes_of(sha1_of(hex("0a4d0001 021122334455"))));
    EXPECT_EQ(bytes_of(list[1].hash),
              bytes_of(sha1_of(hex("0a4d0001 021122334455 0a4d0000 18 0a4d0035"))));
    EXPECT_EQ(list[1].oui, (std::array<uint8_t, 3>{0x02, 0x11, 0x22}));
}

}  // namespace
}  // namespace vexnet
