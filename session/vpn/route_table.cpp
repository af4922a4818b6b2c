#include "session/vpn/route_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace vpn {

namespace {

constexpr unsigned long route_up = 0x1;  // RTF_UP
// Columns of /proc/net/route.
constexpr size_t column_device = 0, column_destination = 1, column_flags = 3, column_mask = 7;
// A routing table larger than this is not read further.
constexpr size_t max_table_bytes = 4u << 20;

std::vector<std::string> columns_of(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string column; in >> column;)
        out.push_back(column);
    return out;
}

bool hex_of(const std::string& text, unsigned long& out) {
    if (text.empty() || text.size() > 8)
        return false;
    char* end = nullptr;
    out = std::strtoul(text.c_str(), &end, 16);
    return end && *end == 0;
}

// The kernel prints an address as it lies in memory: on this
// little-endian host its bytes come reversed.
vexnet::ip_address_t address_of(unsigned long word) {
    return vexnet::ip_address_t::v4(uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                    uint8_t(word >> 24));
}

}  // namespace

std::vector<vexnet::net_interface_t> parse_ipv4_routes(const std::string& text) {
    std::vector<vexnet::net_interface_t> routes;
    size_t start = text.find('\n');
    while (start != std::string::npos && start < text.size()) {
        size_t stop = text.find('\n', start + 1);
        const std::string line = text.substr(
            start + 1, stop == std::string::npos ? std::string::npos : stop - start - 1);
        start = stop;
        const std::vector<std::string> columns = columns_of(line);
        unsigned long destination = 0, flags = 0, mask = 0;
        if (columns.size() <= column_mask || !hex_of(columns[column_destination], destination) ||
            !hex_of(columns[column_flags], flags) || !hex_of(columns[column_mask], mask))
            continue;
        if (!(flags & route_up) || mask == 0)
            continue;
        vexnet::net_interface_t route;
        route.address = address_of(destination);
        route.netmask = address_of(mask);
        route.name = base::string_t(columns[column_device].c_str());
        routes.push_back(route);
    }
    return routes;
}

bool read_ipv4_routes(std::vector<vexnet::net_interface_t>& list) {
    list.clear();
    // The calling thread's namespace: /proc/net is the main thread's, and
    // a session's VPN may run on a thread of another namespace.
    int fd = ::open("/proc/thread-self/net/route", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fd = ::open("/proc/net/route", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0 || text.size() > max_table_bytes)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    if (ok)
        list = parse_ipv4_routes(text);
    return ok;
}

bool is_private_ipv4(uint32_t net, int prefix) {
    struct space_t {
        uint32_t net;
        int prefix;
    };
    static constexpr space_t spaces[] = {
        {0x0a000000u, 8}, {0xac100000u, 12}, {0xc0a80000u, 16}, {0x64400000u, 10}};
    for (const space_t& space : spaces) {
        const uint32_t mask = ~uint32_t(0) << (32 - space.prefix);
        if (prefix >= space.prefix && (net & mask) == space.net)
            return true;
    }
    return false;
}

}  // namespace vpn
