#include "service/platform/sys_info.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "prot/controller_packets.h"
#include "tests/support/temp_dir.h"

namespace service {
namespace {

// Fixture sources: files under a temporary root, program output by command
// line, a fixed address list.
class fixture_t {
public:
    fixture_t() {
        sources.file_root = dir.path();
        sources.run = [this](const std::string& program, const std::vector<std::string>& args) {
            std::string key = program;
            for (const std::string& a : args)
                key += " " + a;
            ++runs[key];
            auto it = outputs.find(key);
            return it == outputs.end() ? std::string() : it->second;
        };
        sources.interface_addresses = [this] { return addresses; };
        sources.monitors = [] { return std::vector<monitor_info_t>{{"DP-1", 1920, 1080}}; };
        sources.total_ram = [](uint64_t& out) {
            out = 4096;
            return true;
        };
    }
    void file(const std::string& path, const std::string& text) {
        const std::filesystem::path p = dir.path() + path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    test::temp_dir_t dir;
    sys_info_sources_t sources;
    std::map<std::string, std::string> outputs;
    std::map<std::string, int> runs;
    std::vector<if_address_t> addresses;
};

TEST(sys_info_t, interfaces_join_addresses_gateways_and_dns) {
    fixture_t f;
    f.addresses = {{"eth0", "10.0.0.2", "255.0.0.0"},
                   {"lo", "127.0.0.1", "255.0.0.0"},
                   {"eth0", "fe80::1", "ffff:ffff:ffff:ffff::"},
                   {"eth0", "10.0.0.3", "255.255.0.0"},
                   {"wlan0", "192.168.1.5", ""}};
    f.outputs["ip route"] = "10.0.0.0/8 dev eth0\ndefault via 10.0.0.1 dev eth0\n";
    f.outputs["ip -6 route"] = "default via fe80::9 dev eth0\n";
    f.file("/sys/class/net/eth0/address", "aa:bb:cc:dd:ee:ff\n");
    f.file("/etc/resolv.conf", "# c\nnameserver 1.1.1.1\n  nameserver 8.8.8.8 \nsearch x\n");
    sys_info_t info;
    info.collect_interfaces(f.sources);
    ASSERT_EQ(info.interfaces.size(), 2u);
    const nic_info_t& eth = info.interfaces[0];
    EXPECT_STREQ(eth.ips.c_str(), "10.0.0.2, fe80::1, 10.0.0.3");
    EXPECT_STREQ(eth.netmasks.c_str(), "255.0.0.0, ffff:ffff:ffff:ffff::, 255.255.0.0");
    EXPECT_STREQ(eth.gateways.c_str(), "10.0.0.1, fe80::9");
    EXPECT_STREQ(eth.mac.c_str(), "aa:bb:cc:dd:ee:ff");
    EXPECT_STREQ(eth.dns_servers.c_str(), "1.1.1.1, 8.8.8.8");
    EXPECT_STREQ(info.interfaces[1].dns_servers.c_str(), "1.1.1.1, 8.8.8.8");
    EXPECT_STREQ(info.interfaces[1].mac.c_str(), "");
}

TEST(sys_info_t, only_a_five_word_default_route_names_a_gateway) {
    fixture_t f;
    f.addresses = {{"eth0", "10.0.0.2", "255.0.0.0"}};
    f.outputs["ip route"] = "default via 10.0.0.1 dev eth0 proto dhcp metric 100\n";
    sys_info_t info;
    info.collect_interfaces(f.sources);
    EXPECT_STREQ(info.interfaces[0].gateways.c_str(), "");
    EXPECT_STREQ(info.interfaces[0].dns_servers.c_str(), "");  // no resolv.conf
}

std::string cpu_entry(int id, const char* flags) {
    return "processor\t: 0\nmodel name\t: Test CPU @ 3GHz\nphysical id\t: " + std::to_string(id) +
           "\nflags\t\t: " + flags + "\n\n";
}

TEST(sys_info_t, processors_group_by_package) {
    struct case_t {
        const char* label;
        std::string cpuinfo;
        size_t entries;
        uint32_t first_count;
        bool virtual_machine;
    };
    std::string eight, two_by_four, vm;
    for (int i = 0; i < 8; ++i)
        eight += cpu_entry(0, i == 0 ? "fpu sse" : "other");
    for (int i = 0; i < 8; ++i)
        two_by_four += cpu_entry(i / 4, i % 4 ? "x" : "fpu hypervisor");
    const case_t cases[] = {
        {"one package", eight, 1, 8, false},
        {"two packages", two_by_four, 2, 4, true},
        {"no physical id", "processor\t: 0\n\nprocessor\t: 1\n\n", 1, 2, false},
        {"no closing blank line", "model name\t: M\nflags\t: a b", 1, 1, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        fixture_t f;
        f.file("/proc/cpuinfo", c.cpuinfo);
        sys_info_t info;
        EXPECT_EQ(info.is_virtual_machine(f.sources), c.virtual_machine);
        ASSERT_EQ(info.cpus.size(), c.entries);
        EXPECT_EQ(info.cpus[0].count, c.first_count);
    }
    fixture_t f;
    f.file("/proc/cpuinfo", eight);
    sys_info_t info;
    info.collect_cpus(f.sources);
    EXPECT_EQ(info.cpus[0].flags.size(), 2u);  // of the first entry
    EXPECT_STREQ(info.cpus[0].model.c_str(), "Test CPU @ 3GHz");
    EXPECT_TRUE(info.find_cpus_with_flags({""}).empty());
    EXPECT_EQ(info.find_cpus_with_flags({"fpu", "sse"}).size(), 1u);
    // Held processors are not read again.
    f.file("/proc/cpuinfo", cpu_entry(0, "hypervisor"));
    EXPECT_FALSE(info.is_virtual_machine(f.sources));
}

TEST(sys_info_t, disks_gpus_board_and_domain) {
    fixture_t f;
    f.outputs["lsblk -ndbio SIZE,MODEL -e 7"] = "500107862016 Samsung SSD 860 EVO\n  8000  \n";
    f.outputs["lspci"] =
        "00:02.0 VGA compatible controller: Intel UHD Graphics 620\n00:1f.3 Audio device: x\n";
    f.outputs["lspci -v -s 00:02.0"] =
        "\tMemory at f0000000 (64-bit, non-prefetchable) [size=256M]\n"
        "\tMemory at e0000000 (64-bit, prefetchable) [size=16K]\n\tI/O ports at f000\n";
    f.outputs["domainname -A"] = "  example.org \n";
    f.file("/sys/devices/virtual/dmi/id/board_name", "X1\n");
    sys_info_t info;
    info.collect_disks(f.sources);
    ASSERT_EQ(info.disks.size(), 1u);
    EXPECT_EQ(info.disks[0].size, 500107862016ull);
    EXPECT_STREQ(info.disks[0].name.c_str(), "Samsung SSD 860 EVO");
    info.collect_gpus(f.sources);
    ASSERT_EQ(info.gpus.size(), 1u);
    EXPECT_STREQ(info.gpus[0].name.c_str(), "Intel UHD Graphics 620");
    EXPECT_EQ(info.gpus[0].size, 256ull * 1048576 + 16 * 1024);
    info.collect_board(f.sources);
    EXPECT_STREQ(info.board.c_str(), "");  // vendor file missing
    f.file("/sys/devices/virtual/dmi/id/board_vendor", "LENOVO\n");
    info.collect_board(f.sources);
    EXPECT_STREQ(info.board.c_str(), "LENOVO X1");
    info.collect_domain(f.sources);
    EXPECT_STREQ(info.domain.c_str(), "example.org");
}

TEST(sys_info_t, collecting_twice_repeats_only_the_monitors) {
    fixture_t f;
    f.addresses = {{"eth0", "10.0.0.2", "255.0.0.0"}};
    f.outputs["lsblk -ndbio SIZE,MODEL -e 7"] = "1 d\n";
    sys_info_t info;
    info.collect(f.sources);
    info.collect(f.sources);
    EXPECT_EQ(info.monitors.size(), 2u);
    EXPECT_EQ(info.interfaces.size(), 1u);
    EXPECT_EQ(info.disks.size(), 1u);
    EXPECT_EQ(info.ram_total, 4096u);
    EXPECT_FALSE(info.user_name.empty());
    EXPECT_TRUE(info.os_bits == 64 || info.os_bits == 32);
}

TEST(sys_info_t, display_forms) {
    cpu_info_t cpu;
    cpu.model = "M";
    cpu.count = 4;
    EXPECT_STREQ(cpu_display_line(cpu).c_str(), "M (x4)");
    sys_info_t info;
    info.os = "Debian";
    info.os_bits = 64;
    EXPECT_STREQ(os_display_line(info).c_str(), "Debian (64-bit)");
    EXPECT_STREQ(sized_display_line({"disk", 0}).c_str(), "disk");
    EXPECT_STREQ(sized_display_line({"disk", 2048}).c_str(), "disk (2.00 KiB)");
}

// One collection on this machine, through the real sources, and the
// record the session packet carries.
TEST(sys_info_t, collects_this_machine_into_the_packet_record) {
    sys_info_t info;
    info.collect();
    EXPECT_NE(info.ram_total, 0u);
    for (const nic_info_t& n : info.interfaces)
        EXPECT_STRNE(n.name.c_str(), "lo");
    EXPECT_FALSE(info.cpus.empty());
    prot::sys_info_pkt_t packet;
    info.fill(*packet.record);
    EXPECT_EQ(packet.record->adapters.size(), info.interfaces.size());
    EXPECT_EQ(packet.record->memory, info.ram_total);
    EXPECT_STREQ(packet.record->texts[1].c_str(), info.host_name.c_str());
}

}  // namespace
}  // namespace service
