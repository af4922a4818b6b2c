// service/platform/sys_info.h: the record that describes the controlled machine to
// the viewer (network interfaces, processors, disks, graphics cards,
// monitors, board, host, user, domain, operating system, version, memory)
// and its collector. Every source goes through sys_info_sources_t, so a
// missing one leaves its field empty and tests run on fixtures; collection
// never fails as a whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/text/string.h"

namespace prot {
struct sysinfo_record_t;
}

namespace service {

struct nic_info_t {
    base::string_t name;
    base::string_t mac;
    base::string_t ips;  // several joined with ", "
    base::string_t netmasks;
    base::string_t gateways;
    base::string_t dhcp_server;  // stays empty on this platform
    base::string_t dns_servers;
};

struct cpu_info_t {
    base::string_t model;
    uint32_t count = 1;  // processor entries of this package
    std::vector<base::string_t> flags;

    // False for an empty word.
    bool has_flag(const base::string_t& word) const;
};

struct sized_item_t {
    base::string_t name;
    uint64_t size = 0;  // bytes
};

struct monitor_info_t {
    base::string_t name;
    uint32_t width = 0;
    uint32_t height = 0;
};

// One address of one interface, as getifaddrs lists them.
struct if_address_t {
    base::string_t name;
    base::string_t address;
    base::string_t netmask;  // "" when there is none
};

// Where the collector reads. Programs run by absolute path without a
// shell; their output is filtered in code. `file_root` is put before every
// absolute path the collector opens ("" on the real system).
struct sys_info_sources_t {
    std::function<std::vector<if_address_t>()> interface_addresses;
    // The program's standard output; "" when it cannot run.
    std::function<std::string(const std::string& program, const std::vector<std::string>& args)>
        run;
    std::string file_root;
    std::function<std::vector<monitor_info_t>()> monitors;
    // Total memory in sysinfo's units; false when the call fails.
    std::function<bool(uint64_t&)> total_ram;

    // getifaddrs, the programs under /usr/bin, /usr/sbin, /bin or /sbin,
    // the root file system, no monitor, sysinfo.
    static sys_info_sources_t system();
};

class sys_info_t {
public:
    sys_info_t();

    // Fills every field from the system's sources.
    void collect();
    void collect(const sys_info_sources_t& sources);

    // Each empties its field first, except collect_monitors, which appends.
    void collect_interfaces(const sys_info_sources_t& sources);
    void collect_cpus(const sys_info_sources_t& sources);
    void collect_disks(const sys_info_sources_t& sources);
    void collect_gpus(const sys_info_sources_t& sources);
    void collect_board(const sys_info_sources_t& sources);
    void collect_monitors(const sys_info_sources_t& sources);
    void collect_domain(const sys_info_sources_t& sources);

    // Copies of the processors whose flags hold every word; an empty word
    // matches none.
    std::vector<cpu_info_t> find_cpus_with_flags(const std::vector<base::string_t>& words) const;
    // Collects the processors first when none are held.
    bool is_virtual_machine(const sys_info_sources_t& sources);
    bool is_virtual_machine();

    // The wire record of the session packet.
    void fill(prot::sysinfo_record_t& record) const;

    std::vector<nic_info_t> interfaces;
    std::vector<cpu_info_t> cpus;
    std::vector<sized_item_t> disks;
    std::vector<sized_item_t> other_items;  // carried, never collected
    std::vector<sized_item_t> gpus;
    std::vector<monitor_info_t> monitors;
    base::string_t board;
    base::string_t host_name;
    base::string_t user_name;
    base::string_t domain;
    base::string_t os;
    base::string_t version;
    uint8_t os_bits = 0;
    uint64_t ram_total = 0;
};

// Display forms of the viewer's panel: "model (xN)", "os (N-bit)", and
// "name (size)" or the name alone for size 0.
base::string_t cpu_display_line(const cpu_info_t& cpu);
base::string_t os_display_line(const sys_info_t& info);
base::string_t sized_display_line(const sized_item_t& item);

// Fills the session packet's record; true (the collection reports no
// failure).
bool fill_sys_info_packet(prot::sysinfo_record_t& record);

}  // namespace service
