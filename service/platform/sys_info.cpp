#include "service/platform/sys_info.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/system/run_program.h"
#include "base/system/sysinfo.h"
#include "base/system/version.h"
#include "base/time/time_format.h"
#include "prot/controller_packets.h"
#include "vexnet/host_identity.h"
#include "vexnet/user_name.h"

namespace service {

namespace {

// Output beyond this is dropped: the programs read here print a few lines.
constexpr size_t max_output = 1u << 20;
constexpr size_t max_line = 511;

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(ws);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> words;
    std::string word;
    for (char c : s) {
        if (c == ' ') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

base::string_t text_of(const std::string& s) {
    return base::string_t::from_bytes(s.data(), uint32_t(s.size()));
}

void join(base::string_t& target, const std::string& value) {
    if (!target.empty())
        target += ", ";
    target += text_of(value);
}

bool read_file(const sys_info_sources_t& s, const char* path, std::string& out) {
    std::ifstream in(s.file_root + path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// The first line holding `word`, cut to 511 characters ("" for none).
std::string first_line_with(const std::string& output, const char* word) {
    for (const std::string& line : lines_of(output))
        if (line.find(word) != std::string::npos)
            return line.substr(0, max_line);
    return {};
}

uint64_t decimal(const std::string& s) {
    return s.empty() || !std::isdigit(uint8_t(s[0])) ? 0 : std::strtoull(s.c_str(), nullptr, 10);
}

// The text two characters after the first ':' of a cpuinfo line.
std::string value_of(const std::string& line) {
    const size_t colon = line.find(':');
    return colon == std::string::npos || colon + 2 > line.size() ? std::string()
                                                                 : line.substr(colon + 2);
}

std::vector<if_address_t> system_addresses() {
    std::vector<if_address_t> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name)
            continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        auto text = [family](const sockaddr* sa) -> std::string {
            char buf[INET6_ADDRSTRLEN] = {};
            const void* bytes =
                family == AF_INET
                    ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)
                    : static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
            return inet_ntop(family, bytes, buf, sizeof buf) ? std::string(buf) : std::string();
        };
        const std::string address = text(a->ifa_addr);
        if (address.empty())
            continue;
        out.push_back({a->ifa_name, text_of(address),
                       text_of(a->ifa_netmask ? text(a->ifa_netmask) : std::string())});
    }
    freeifaddrs(list);
    return out;
}

std::string run_program(const std::string& program, const std::vector<std::string>& args) {
    return base::run_program(program, args, max_output);
}

void add_gateway(std::vector<nic_info_t>& interfaces, const std::string& route_line) {
    const std::vector<std::string> w = split_words(trim(route_line));
    if (w.size() != 5)
        return;
    for (nic_info_t& nic : interfaces)
        if (nic.name.equals(text_of(w[4])))
            join(nic.gateways, w[2]);
}

}  // namespace

bool cpu_info_t::has_flag(const base::string_t& word) const {
    if (word.empty())
        return false;
    for (const base::string_t& f : flags)
        if (f.equals(word))
            return true;
    return false;
}

sys_info_sources_t sys_info_sources_t::system() {
    sys_info_sources_t s;
    s.interface_addresses = &system_addresses;
    s.run = &run_program;
    s.monitors = [] { return std::vector<monitor_info_t>(); };
    s.total_ram = [](uint64_t& out) {
        struct sysinfo info = {};
        if (sysinfo(&info) != 0)
            return false;
        out = info.totalram;
        return true;
    };
    return s;
}

sys_info_t::sys_info_t() {
    interfaces.reserve(5);
    cpus.reserve(5);
    disks.reserve(5);
    other_items.reserve(5);
    gpus.reserve(5);
    monitors.reserve(5);
}

void sys_info_t::collect() { collect(sys_info_sources_t::system()); }

void sys_info_t::collect(const sys_info_sources_t& s) {
    collect_interfaces(s);
    collect_cpus(s);
    collect_disks(s);
    uint64_t ram = 0;
    if (s.total_ram && s.total_ram(ram))
        ram_total = ram;
    collect_gpus(s);
    collect_board(s);
    os = base::os_distribution();
    collect_monitors(s);
    collect_domain(s);
    user_name = vexnet::user_name();
    if (user_name.empty()) {
        const char* env = std::getenv("USER");
        user_name = env && *env ? env : "Unknown";
    }
    host_name = vexnet::host_name();
    os_bits = base::is_64bit_machine() ? 64 : 32;
    version = base::program_version().to_string();
}

void sys_info_t::collect_interfaces(const sys_info_sources_t& s) {
    interfaces.clear();
    if (s.interface_addresses) {
        for (const if_address_t& a : s.interface_addresses()) {
            if (a.name.equals("lo"))
                continue;
            nic_info_t* nic = nullptr;
            for (nic_info_t& n : interfaces)
                if (n.name.equals(a.name))
                    nic = &n;
            if (nic) {
                nic->ips += ", ";
                nic->ips += a.address;
                nic->netmasks += ", ";
                nic->netmasks += a.netmask;
            } else {
                nic_info_t n;
                n.name = a.name;
                n.ips = a.address;
                n.netmasks = a.netmask;
                interfaces.push_back(n);
            }
        }
    }
    if (s.run) {
        add_gateway(interfaces, first_line_with(s.run("ip", {"route"}), "default"));
        add_gateway(interfaces, first_line_with(s.run("ip", {"-6", "route"}), "default"));
    }
    for (nic_info_t& nic : interfaces) {
        std::string text;
        const std::string path = std::string("/sys/class/net/") + nic.name.c_str() + "/address";
        if (nic.name.find("/") < 0 && read_file(s, path.c_str(), text)) {
            const std::string mac = trim(text.substr(0, text.find('\n')));
            if (!mac.empty())
                nic.mac = text_of(mac);
        }
    }
    std::string resolv;
    if (read_file(s, "/etc/resolv.conf", resolv)) {
        base::string_t servers;
        for (const std::string& raw : lines_of(resolv)) {
            const std::string line = trim(raw);
            if (!starts_with(line, "nameserver"))
                continue;
            const size_t blank = line.find(' ');
            join(servers, blank == std::string::npos ? line : line.substr(blank + 1));
        }
        for (nic_info_t& nic : interfaces)
            nic.dns_servers = servers;
    }
}

void sys_info_t::collect_cpus(const sys_info_sources_t& s) {
    cpus.clear();
    std::string text;
    if (!read_file(s, "/proc/cpuinfo", text))
        return;
    struct block_t {
        uint64_t id = 0;
        cpu_info_t info;
    };
    std::vector<block_t> found;
    block_t current;
    auto finish = [&] {
        for (block_t& b : found) {
            if (b.id == current.id) {
                ++b.info.count;
                current = block_t();
                return;
            }
        }
        found.push_back(current);
        current = block_t();
    };
    std::vector<std::string> lines = lines_of(text);
    // A last block without its closing empty line still counts.
    if (!lines.empty() && !lines.back().empty())
        lines.emplace_back();
    for (const std::string& line : lines) {
        if (starts_with(line, "model name")) {
            current.info.model = text_of(value_of(line));
        } else if (starts_with(line, "physical id")) {
            const std::string v = value_of(line);
            current.id =
                !v.empty() && v[0] == '#' ? std::strtoull(v.c_str() + 1, nullptr, 16) : decimal(v);
        } else if (starts_with(line, "flags")) {
            current.info.flags.clear();
            for (const std::string& w : split_words(value_of(line)))
                current.info.flags.push_back(text_of(w));
        } else if (line.empty()) {
            finish();
        }
    }
    for (const block_t& b : found)
        cpus.push_back(b.info);
}

void sys_info_t::collect_disks(const sys_info_sources_t& s) {
    disks.clear();
    if (!s.run)
        return;
    for (const std::string& raw : lines_of(s.run("lsblk", {"-ndbio", "SIZE,MODEL", "-e", "7"}))) {
        const std::string line = trim(raw);
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 || blank + 1 >= line.size())
            continue;
        disks.push_back({text_of(line.substr(blank + 1)), decimal(line.substr(0, blank))});
    }
}

void sys_info_t::collect_gpus(const sys_info_sources_t& s) {
    gpus.clear();
    if (!s.run)
        return;
    for (const std::string& line : lines_of(s.run("lspci", {}))) {
        if (line.find("VGA") == std::string::npos)
            continue;
        const size_t colon = line.rfind(':');
        sized_item_t gpu;
        gpu.name =
            text_of(colon == std::string::npos ? std::string() : trim(line.substr(colon + 1)));
        const size_t blank = line.find(' ');
        if (blank != std::string::npos && blank > 0) {
            for (const std::string& m :
                 lines_of(s.run("lspci", {"-v", "-s", line.substr(0, blank)}))) {
                if (m.find("Memory") == std::string::npos)
                    continue;
                const size_t at = m.rfind("size=");
                const std::string v = at == std::string::npos ? m : m.substr(at + 5);
                size_t unit = 0;
                while (unit < v.size() && !std::isalpha(uint8_t(v[unit])))
                    ++unit;
                if (unit == v.size())
                    continue;
                const uint64_t n = decimal(v.substr(0, unit));
                const uint64_t scale = v[unit] == 'K'   ? 1024ull
                                       : v[unit] == 'M' ? 1048576ull
                                       : v[unit] == 'G' ? 1073741824ull
                                                        : 0;
                gpu.size += n * scale;
            }
        }
        gpus.push_back(gpu);
    }
}

void sys_info_t::collect_board(const sys_info_sources_t& s) {
    board.clear();
    std::string name, vendor;
    if (!read_file(s, "/sys/devices/virtual/dmi/id/board_name", name) ||
        !read_file(s, "/sys/devices/virtual/dmi/id/board_vendor", vendor))
        return;
    vendor = vendor.substr(0, vendor.find('\n'));
    name = name.substr(0, name.find('\n'));
    if (!vendor.empty() && !name.empty())
        board = text_of(vendor + " " + name);
}

void sys_info_t::collect_monitors(const sys_info_sources_t& s) {
    if (!s.monitors)
        return;
    for (const monitor_info_t& m : s.monitors())
        monitors.push_back(m);
}

void sys_info_t::collect_domain(const sys_info_sources_t& s) {
    domain.clear();
    if (!s.run)
        return;
    const std::string out = s.run("domainname", {"-A"});
    domain = text_of(trim(out.substr(0, out.find('\n')).substr(0, max_line)));
}

std::vector<cpu_info_t> sys_info_t::find_cpus_with_flags(
    const std::vector<base::string_t>& words) const {
    std::vector<cpu_info_t> out;
    for (const cpu_info_t& cpu : cpus) {
        bool all = true;
        for (const base::string_t& w : words)
            all = all && cpu.has_flag(w);
        if (all)
            out.push_back(cpu);
    }
    return out;
}

bool sys_info_t::is_virtual_machine(const sys_info_sources_t& s) {
    if (cpus.empty())
        collect_cpus(s);
    return !find_cpus_with_flags({"hypervisor"}).empty();
}

bool sys_info_t::is_virtual_machine() { return is_virtual_machine(sys_info_sources_t::system()); }

void sys_info_t::fill(prot::sysinfo_record_t& r) const {
    r = prot::sysinfo_record_t();
    for (const nic_info_t& n : interfaces)
        r.adapters.push_back(
            {n.name, n.mac, n.ips, n.netmasks, n.gateways, n.dhcp_server, n.dns_servers});
    for (const cpu_info_t& c : cpus)
        r.processors.push_back({c.model, c.count, c.flags});
    for (const sized_item_t& d : disks)
        r.disks.push_back({d.name, d.size});
    for (const sized_item_t& o : other_items)
        r.other_items.push_back({o.name, o.size});
    for (const sized_item_t& g : gpus)
        r.graphics.push_back({g.name, g.size});
    for (const monitor_info_t& m : monitors)
        r.monitors.push_back({m.name, m.width, m.height});
    r.texts = {board, host_name, user_name, domain, os, version, base::string_t()};
    r.bit_width = os_bits;
    r.memory = ram_total;
}

base::string_t cpu_display_line(const cpu_info_t& cpu) {
    return base::string_t::format("%s (x%u)", cpu.model.c_str(), cpu.count);
}

base::string_t os_display_line(const sys_info_t& info) {
    return base::string_t::format("%s (%u-bit)", info.os.c_str(), unsigned(info.os_bits));
}

base::string_t sized_display_line(const sized_item_t& item) {
    if (item.size == 0)
        return item.name;
    return base::string_t::format("%s (%s)", item.name.c_str(),
                                  base::format_byte_size(item.size, false, false).c_str());
}

bool fill_sys_info_packet(prot::sysinfo_record_t& record) {
    sys_info_t info;
    info.collect();
    info.fill(record);
    return true;
}

}  // namespace service
