// vexnet/ip_address.cpp: IP address texts, binary form, comparisons and
// subnet arithmetic.
#include "vexnet/ip_address.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"

namespace vexnet {
namespace {

using view_t = std::string_view;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::vector<view_t> split_keep_empty(view_t text, char separator) {
    std::vector<view_t> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == view_t::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool parse_ipv4_view(view_t text, ipv4_t& out) {
    for (char c : text)
        if (!is_digit(c) && c != '.')
            return false;
    const std::vector<view_t> parts = split_keep_empty(text, '.');
    if (parts.size() != 4)
        return false;
    ipv4_t v;
    for (size_t i = 0; i < 4; ++i) {
        if (parts[i].empty())
            return false;
        uint32_t value = 0;
        for (char c : parts[i]) {
            value = value * 10 + uint32_t(c - '0');
            if (value > 255)
                return false;
        }
        v.bytes[i] = uint8_t(value);
    }
    out = v;
    return true;
}

uint64_t load_be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

void store_be64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

void store_le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

// Leading one bits, stopping at the first zero.
uint8_t prefix_of(const uint8_t* bytes, uint32_t length) {
    uint8_t n = 0;
    for (uint32_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if (!(bytes[i] >> bit & 1))
                return n;
            ++n;
        }
    }
    return n;
}

bool same_known_family(const ip_address_t& a, const ip_address_t& b) {
    return a.family == b.family && (a.is_ipv4() || a.is_ipv6());
}

}  // namespace

// ---- ipv4_t ----

ipv4_t ipv4_t::from_bytes(const uint8_t* four) {
    ipv4_t v;
    if (four)
        std::memcpy(v.bytes, four, 4);
    return v;
}

ipv4_t ipv4_t::netmask(uint32_t n) {
    if (n == 0)
        return ipv4_t();
    if (n >= 32)
        return from_host_u32(UINT32_MAX);
    return from_host_u32(UINT32_MAX << (32 - n));
}

bool ipv4_t::is_private() const {
    return bytes[0] == 10 || (bytes[0] == 169 && bytes[1] == 254) ||
           (bytes[0] == 172 && bytes[1] >= 16 && bytes[1] <= 31) ||
           (bytes[0] == 192 && bytes[1] == 168);
}

bool ipv4_t::parse(const base::string_t& text, ipv4_t& out) {
    return parse_ipv4_view(view_t(text.c_str(), text.length()), out);
}

base::string_t ipv4_t::to_string() const {
    return base::string_t::format("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

base::string_t ipv4_t::to_string_with_port(uint16_t port) const {
    return base::string_t::format("%u.%u.%u.%u:%hu", bytes[0], bytes[1], bytes[2], bytes[3], port);
}

// ---- ipv6_t ----

ipv6_t ipv6_t::from_bytes(const uint8_t* sixteen) {
    ipv6_t v;
    if (sixteen)
        std::memcpy(v.bytes, sixteen, 16);
    return v;
}

ipv6_t ipv6_t::from_halves(uint64_t high, uint64_t low) {
    ipv6_t v;
    store_be64(v.bytes, high);
    store_be64(v.bytes + 8, low);
    return v;
}

uint64_t ipv6_t::high() const { return load_be64(bytes); }
uint64_t ipv6_t::low() const { return load_be64(bytes + 8); }

ipv6_t ipv6_t::netmask(uint32_t n) {
    if (n >= 128)
        return from_halves(UINT64_MAX, UINT64_MAX);
    if (n >= 64)
        return from_halves(UINT64_MAX, n == 64 ? 0 : UINT64_MAX << (128 - n));
    return from_halves(n == 0 ? 0 : UINT64_MAX << (64 - n), 0);
}

bool ipv6_t::parse(const base::string_t& text, ipv6_t& out) {
    const std::vector<view_t> parts = split_keep_empty(view_t(text.c_str(), text.length()), ':');
    if (parts.size() < 3 || parts.size() > 8)
        return false;
    ipv6_t v;
    const bool tail = parts.back().size() >= 5;
    if (tail) {
        ipv4_t quad;
        if (parts.size() >= 8 || !parse_ipv4_view(parts.back(), quad))
            return false;
        std::memcpy(v.bytes + 12, quad.bytes, 4);
    }
    const size_t walk = parts.size() - (tail ? 1 : 0);
    const uint32_t end = tail ? 12 : 16;
    uint32_t pos = 0;
    bool gap = false;
    for (size_t i = 0; i < walk; ++i) {
        const view_t part = parts[i];
        if (!part.empty()) {
            if (part.size() > 4 || pos + 2 > end)
                return false;
            uint32_t value = 0;
            for (char c : part) {
                const int h = hex_value(c);
                if (h < 0)
                    return false;
                value = value << 4 | uint32_t(h);
            }
            v.bytes[pos] = uint8_t(value >> 8);
            v.bytes[pos + 1] = uint8_t(value);
            pos += 2;
        } else if (i == 0) {
            if (!parts[1].empty())
                return false;
        } else if (i == walk - 1 && !tail) {
            if (!parts[i - 1].empty())
                return false;
        } else {
            if (gap)
                return false;
            gap = true;
            const uint32_t after = uint32_t(parts.size() - 1 - i);
            const int64_t jump = 16 - 2 * int64_t(after) - (tail ? 2 : 0);
            if (jump < int64_t(pos))
                return false;
            pos = uint32_t(jump);
        }
    }
    if (!gap && pos != end)
        return false;
    out = v;
    return true;
}

base::string_t ipv6_t::to_string() const {
    unsigned g[8];
    for (int i = 0; i < 8; ++i)
        g[i] = unsigned(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    return base::string_t::format("%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4], g[5],
                                  g[6], g[7]);
}

base::string_t ipv6_t::to_string_with_port(uint16_t port) const {
    return base::string_t::format("[%s]:%hu", to_string().c_str(), port);
}

// ---- ip_address_t ----

ip_address_t::ip_address_t(uint8_t f) : family(f) {}

ip_address_t ip_address_t::from_ipv4(const ipv4_t& v) {
    ip_address_t a(ip_v4);
    std::memcpy(a.bytes, v.bytes, 4);
    return a;
}

ip_address_t ip_address_t::from_ipv6(const ipv6_t& v) {
    ip_address_t a(ip_v6);
    std::memcpy(a.bytes, v.bytes, 16);
    return a;
}

ip_address_t ip_address_t::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return from_ipv4(ipv4_t::from_octets(a, b, c, d));
}

ip_address_t ip_address_t::v6(const uint8_t* network_order) {
    return from_ipv6(ipv6_t::from_bytes(network_order));
}

uint32_t ip_address_t::byte_length() const { return is_ipv4() ? 4 : is_ipv6() ? 16 : 0; }

bool ip_address_t::is_set() const {
    for (uint32_t i = 0; i < byte_length(); ++i)
        if (bytes[i] != 0)
            return true;
    return false;
}

bool ip_address_t::is_unspecified() const { return !is_set(); }

uint8_t ip_address_t::clear() {
    if (byte_length())
        std::memset(bytes, 0, sizeof bytes);
    return family;
}

bool ip_address_t::is_private() const {
    return is_ipv4() ? ipv4().is_private() : is_ipv6() && ipv6().is_private();
}

bool ip_address_t::is_ipv6_link_local() const {
    constexpr uint8_t link_local_first = 0xfe;
    constexpr uint8_t link_local_second = 0x80;  // the top two bits of /10
    constexpr uint8_t second_mask = 0xc0;
    return is_ipv6() && bytes[0] == link_local_first &&
           (bytes[1] & second_mask) == link_local_second;
}

base::string_t ip_address_t::to_string() const {
    if (is_ipv4())
        return ipv4().to_string();
    if (is_ipv6())
        return ipv6().to_string();
    return base::string_t("error");
}

base::string_t ip_address_t::to_string_with_port(uint16_t port) const {
    if (is_ipv4())
        return ipv4().to_string_with_port(port);
    if (is_ipv6())
        return ipv6().to_string_with_port(port);
    return base::string_t("error");
}

bool ip_address_t::try_parse(const base::string_t& text, ip_address_t& out) {
    ipv4_t v4;
    if (ipv4_t::parse(text, v4)) {
        out = from_ipv4(v4);
        return true;
    }
    ipv6_t v6;
    if (ipv6_t::parse(text, v6)) {
        out = from_ipv6(v6);
        return true;
    }
    return false;
}

base::string_t ip_address_t::to_config_text() const {
    if (is_ipv4())
        return base::string_t::format("%u", ipv4().to_host_u32());
    if (is_ipv6())
        return base::string_t::format("v6_%llu_%llu", (unsigned long long)load_le64(bytes),
                                      (unsigned long long)load_le64(bytes + 8));
    return base::string_t();
}

bool ip_address_t::parse_text(const base::string_t& text, ip_address_t& out) {
    const view_t t(text.c_str(), text.length());
    if (t.empty())
        return false;
    if (t[0] == '#') {
        bool hex = true;
        uint32_t v = 0;
        for (char c : t.substr(1)) {
            const int h = hex_value(c);
            if (h < 0) {
                hex = false;
                break;
            }
            v = v << 4 | uint32_t(h);
        }
        if (hex) {
            out = from_ipv4(ipv4_t::from_host_u32(v));
            return true;
        }
    }
    {
        bool digits = true;
        uint32_t v = 0;
        for (char c : t) {
            if (!is_digit(c)) {
                digits = false;
                break;
            }
            v = v * 10 + uint32_t(c - '0');  // the low 32 bits of the value
        }
        if (digits) {
            out = from_ipv4(ipv4_t::from_host_u32(v));
            return true;
        }
    }
    std::vector<view_t> parts;
    for (view_t p : split_keep_empty(t, '_'))
        if (!p.empty())
            parts.push_back(p);
    if (parts.size() != 3)
        return false;
    uint64_t halves[2];
    for (int i = 0; i < 2; ++i) {
        const std::string part(parts[1 + i]);
        if (part.find_first_not_of('0') == std::string::npos) {
            halves[i] = 0;
            continue;
        }
        const unsigned long long v = std::strtoull(part.c_str(), nullptr, 10);
        if (v == 0 || v == ULLONG_MAX)
            return false;
        halves[i] = v;
    }
    ip_address_t a(ip_v6);
    store_le64(a.bytes, halves[0]);
    store_le64(a.bytes + 8, halves[1]);
    out = a;
    return true;
}

ip_address_t ip_address_t::from_string(const base::string_t& text) {
    ip_address_t a;  // 17 zero bytes
    if (!parse_text(text, a))
        throw base::strconv_exception_t(text, "ip_address_t");
    return a;
}

void ip_address_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u8(family);
    if (is_ipv4())
        writer.write_u32(ipv4().to_host_u32());
    else if (is_ipv6())
        writer.write_bytes(bytes, 16);
}

void ip_address_t::read(base::prot::data_reader_t& reader) {
    uint8_t f = 0;
    reader.read_u8(f);
    if (reader.failed())
        return;
    if (f == ip_v4) {
        uint32_t v = 0;
        reader.read_u32(v);
        if (!reader.failed())
            *this = from_ipv4(ipv4_t::from_host_u32(v));
    } else if (f == ip_v6) {
        uint8_t b[16];
        reader.read_bytes(b, 16);
        if (!reader.failed())
            *this = v6(b);
    } else {
        reader.on_overflow();
    }
}

bool ip_address_t::equals(const ip_address_t& other) const {
    if (family != other.family)
        return is_unspecified() && other.is_unspecified();
    const uint32_t n = byte_length();
    return n != 0 && std::memcmp(bytes, other.bytes, n) == 0;
}

bool ip_address_t::equals_ipv4(const ipv4_t& v) const {
    if (is_ipv4())
        return std::memcmp(bytes, v.bytes, 4) == 0;
    return is_ipv6() && !is_set() && v.is_unspecified();
}

bool ip_address_t::equals_ipv6(const ipv6_t& v) const {
    if (is_ipv6())
        return std::memcmp(bytes, v.bytes, 16) == 0;
    return is_ipv4() && !is_set() && v.is_unspecified();
}

bool ip_address_t::operator<(const ip_address_t& other) const {
    if (!same_known_family(*this, other))
        return false;
    if (is_ipv4())
        return ipv4().to_host_u32() < other.ipv4().to_host_u32();
    const ipv6_t a = ipv6(), b = other.ipv6();
    return a.high() != b.high() ? a.high() < b.high() : a.low() < b.low();
}

bool ip_address_t::operator<=(const ip_address_t& other) const {
    return same_known_family(*this, other) && !(other < *this);
}

ip_address_t ip_address_t::bitwise_and(const ip_address_t& a, const ip_address_t& mask) {
    if (!same_known_family(a, mask))
        return none;
    ip_address_t r(a.family);
    for (uint32_t i = 0; i < a.byte_length(); ++i)
        r.bytes[i] = a.bytes[i] & mask.bytes[i];
    return r;
}

ip_address_t ip_address_t::network(const ip_address_t& a, uint32_t prefix) {
    if (a.is_ipv4())
        return bitwise_and(a, from_ipv4(ipv4_t::netmask(prefix)));
    if (a.is_ipv6())
        return bitwise_and(a, from_ipv6(ipv6_t::netmask(prefix)));
    return none;
}

ip_address_t ip_address_t::broadcast(const ip_address_t& a, const ip_address_t& mask) {
    if (!same_known_family(a, mask))
        return none;
    if (a.is_ipv6())
        return from_ipv6(ipv6_t::all_nodes);
    return from_ipv4(ipv4_t::from_host_u32(a.ipv4().to_host_u32() | ~mask.ipv4().to_host_u32()));
}

ip_address_t ip_address_t::next_network(const ip_address_t& a, const ip_address_t& mask) {
    if (!same_known_family(a, mask))
        return none;
    if (a.is_ipv4()) {
        const uint32_t m = mask.ipv4().to_host_u32();
        return from_ipv4(ipv4_t::from_host_u32((a.ipv4().to_host_u32() - m) & m));
    }
    const ipv6_t x = a.ipv6(), m = mask.ipv6();
    const uint64_t low = x.low() - m.low();
    const uint64_t high = x.high() - m.high() - (x.low() < m.low() ? 1 : 0);
    return from_ipv6(ipv6_t::from_halves(high & m.high(), low & m.low()));
}

void ip_address_t::next() {
    if (is_ipv4()) {
        *this = from_ipv4(ipv4_t::from_host_u32(ipv4().to_host_u32() + 1));
    } else if (is_ipv6()) {
        const ipv6_t x = ipv6();
        const uint64_t low = x.low() + 1;
        *this = from_ipv6(ipv6_t::from_halves(x.high() + (low == 0 ? 1 : 0), low));
    }
}

bool ip_address_t::is_host_in(const ip_address_t& a, const ip_address_t& mask) {
    if (!same_known_family(a, mask))
        return false;
    if (a.is_ipv4()) {
        const uint32_t x = a.ipv4().to_host_u32();
        const uint32_t m = mask.ipv4().to_host_u32();
        return ((x & m) | 1) <= x && x <= ((x & m) | (~m - 1));
    }
    const ip_address_t first = bitwise_and(a, mask);
    ip_address_t last(ip_v6);
    for (int i = 0; i < 16; ++i)
        last.bytes[i] = a.bytes[i] | uint8_t(~mask.bytes[i]);
    return std::memcmp(first.bytes, a.bytes, 16) <= 0 && std::memcmp(a.bytes, last.bytes, 16) <= 0;
}

// ---- ip_subnet_t ----

ip_subnet_t ip_subnet_t::from_netmask(const ip_address_t& address, const ip_address_t& netmask) {
    ip_subnet_t s;
    s.address = ip_address_t::bitwise_and(address, netmask);
    s.prefix = prefix_of(netmask.bytes, netmask.byte_length());
    return s;
}

ip_subnet_t ip_subnet_t::from_prefix(const ip_address_t& address, uint8_t prefix) {
    ip_subnet_t s;
    s.address = ip_address_t::network(address, prefix);
    s.prefix = prefix;
    return s;
}

base::string_t ip_subnet_t::to_string() const {
    return base::string_t::format("%s/%hhu", address.to_string().c_str(), prefix);
}

bool ip_subnet_t::contains(const ip_address_t& a) const {
    return ip_address_t::network(a, prefix).equals(address);
}

}  // namespace vexnet
