#include "vexnet/network_fingerprint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <resolv.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/crypto/digest.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "vexnet/host_identity.h"

namespace vexnet {

namespace {

base::logger_t& fp_logger() {
    static base::logger_t* logger = new base::logger_t("net_fingerprint");
    return *logger;
}

using row_t = std::vector<std::string>;

// A /proc table: its lines after the header, split at blanks and tabs.
std::vector<row_t> read_table(const base::string_t& path) {
    std::vector<row_t> rows;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fp_logger().warning("cannot open %s: %s", path.c_str(), strerror(errno));
        return rows;
    }
    std::string text;
    char buffer[1023];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() > (4u << 20))
            break;
        text.append(buffer, size_t(n));
    }
    close(fd);
    bool header = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            stop = text.size();
        const std::string line = text.substr(start, stop - start);
        start = stop + 1;
        if (line.empty())
            continue;
        if (header) {
            header = false;
            continue;
        }
        row_t row;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t')
                ++j;
            if (j > i)
                row.push_back(line.substr(i, j - i));
            i = j;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Column `index` (1-based) of `row`; beyond the row is the caller's fault.
const std::string& column(const row_t& row, size_t index) {
    if (index == 0 || index > row.size())
        throw base::invalid_argument_exception_t("index", uint32_t(index));
    return row[index - 1];
}

bool parse_hex(const std::string& text, uint64_t limit, uint64_t& out) {
    if (text.empty() || text.size() > 16)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v << 4 | uint64_t(d);
    }
    if (v > limit)
        return false;
    out = v;
    return true;
}

bool parse_mac(const std::string& text, std::array<uint8_t, 6>& mac) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t stop = text.find(':', start);
        if (stop == std::string::npos)
            stop = text.size();
        if (stop > start)
            parts.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    if (parts.size() != 6)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        uint64_t v = 0;
        if (!parse_hex(parts[i], 255, v))
            return false;
        mac[i] = uint8_t(v);
    }
    return true;
}

std::array<uint8_t, 3> oui_of(const std::array<uint8_t, 6>& mac) {
    return {mac[0], mac[1], mac[2]};
}

// The resolver's first name server that is not all zero: IPv4 ones first.
bool resolver_name_server(ip_address_t& out) {
    struct __res_state state;
    memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0) {
        fp_logger().error("resolver not initialised: errno %d", errno);
        return false;
    }
    bool found = false;
    for (int i = 0; i < state.nscount && i < MAXNS && !found; ++i) {
        const sockaddr_in& a = state.nsaddr_list[i];
        if (a.sin_family == AF_INET && a.sin_addr.s_addr != 0) {
            out = ip_address_t::from_ipv4(
                ipv4_t::from_bytes(reinterpret_cast<const uint8_t*>(&a.sin_addr.s_addr)));
            found = true;
        }
    }
    for (int i = 0; i < state.nscount && i < MAXNS && !found; ++i) {
        const sockaddr_in6* a = state._u._ext.nsaddrs[i];
        if (!a || a->sin6_family != AF_INET6)
            continue;
        const ip_address_t v6 = ip_address_t::v6(a->sin6_addr.s6_addr);
        if (v6.is_set()) {
            out = v6;
            found = true;
        }
    }
    res_nclose(&state);
    return found;
}

}  // namespace

void hash_address_bytes(base::hash_t& hash, const ip_address_t& address) {
    hash.update(address.bytes, address.byte_length());
}

void collect_network_records(std::vector<network_record_t>& list,
                             const fingerprint_source_t& source) {
    for (const row_t& row : read_table(source.proc_root + "/net/route")) {
        if (row.size() < 4)
            continue;
        uint64_t flags = 0, gateway = 0;
        if (!parse_hex(row[3], 0xffffffff, flags) || !parse_hex(row[2], 0xffffffff, gateway))
            continue;
        if (gateway == 0 || (flags & 0x3) != 0x3)
            continue;
        // The kernel prints the address as it lies in memory: on this
        // little-endian host its bytes come reversed.
        const uint32_t g = uint32_t(gateway);
        add_gateway_records(
            list, ip_address_t::v4(uint8_t(g), uint8_t(g >> 8), uint8_t(g >> 16), uint8_t(g >> 24)),
            source);
    }
}

void add_gateway_records(std::vector<network_record_t>& list, const ip_address_t& gateway,
                         const fingerprint_source_t& source) {
    if (gateway.is_unspecified())
        return;
    const std::string text(gateway.to_string().c_str());
    for (const row_t& row : read_table(source.proc_root + "/net/arp")) {
        if (row.size() < 3 || row[0] != text)
            continue;
        std::string flags_text = row[2];
        if (flags_text.rfind("0x", 0) == 0)
            flags_text = flags_text.substr(2);
        uint64_t flags = 0;
        if (!parse_hex(flags_text, 0xffffffff, flags) || !(flags & 0x2))
            continue;
        std::array<uint8_t, 6> mac;
        if (!parse_mac(column(row, 4), mac))
            continue;
        fp_logger().debug("gateway %s at %02x:%02x:%02x:%02x:%02x:%02x", text.c_str(), mac[0],
                          mac[1], mac[2], mac[3], mac[4], mac[5]);
        base::hash_t hash(base::hash_sha1);
        hash_address_bytes(hash, gateway);
        hash.update(mac.data(), 6);
        const base::shared_buffer_t gateway_hash = hash.finish();
        list.emplace_back(gateway_hash, oui_of(mac));
        add_subnet_record(list, gateway_hash, gateway, mac, source);
        return;
    }
}

void add_subnet_record(std::vector<network_record_t>& list,
                       const base::shared_buffer_t& gateway_hash, const ip_address_t& gateway,
                       const std::array<uint8_t, 6>& mac, const fingerprint_source_t& source) {
    ip_address_t server(ip_v4);
    const bool found =
        source.name_server ? source.name_server(server) : resolver_name_server(server);
    fp_logger().debug("name server %s", server.to_string().c_str());
    if (!found)
        return;
    std::vector<net_interface_t> interfaces;
    if (source.interfaces ? !source.interfaces(interfaces) : !enumerate_interfaces(interfaces))
        interfaces.clear();
    for (const net_interface_t& entry : interfaces) {
        const ip_subnet_t subnet = ip_subnet_t::from_netmask(entry.address, entry.netmask);
        if (entry.address.family != gateway.family || !subnet.contains(gateway))
            continue;
        fp_logger().debug("gateway subnet %s", subnet.to_string().c_str());
        base::hash_t hash(base::hash_sha1);
        hash_address_bytes(hash, gateway);
        hash.update(mac.data(), 6);
        hash_address_bytes(hash, subnet.address);
        hash.update(&subnet.prefix, 1);
        hash_address_bytes(hash, server);
        list.emplace_back(hash.finish(), gateway_hash, oui_of(mac), base::string_t());
        return;
    }
}

base::string_t network_hash(const std::vector<network_record_t>& list, bool with_week,
                            const fingerprint_source_t& source) {
    base::hash_t hash(base::hash_sha1);
    for (const network_record_t& r : list)
        hash.update(r.hash.data(), r.hash.size());
    if (with_week) {
        uint32_t k = 0;
        if (!list.empty() && list.back().hash.size() >= 4) {
            const uint8_t* b = list.back().hash.data();
            k = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
        const uint64_t now = source.now_us
                                 ? source.now_us()
                                 : uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
        const uint64_t week = (now / 60000000u + k % 10080u) / 10080u;
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = uint8_t(week >> (8 * i));
        hash.update(bytes, 8);
    }
    return base::to_hex(hash.finish());
}

}  // namespace vexnet
