// vexnet/ip_address.h: the system's IP address value, its raw IPv4 and
// IPv6 forms and subnets: text, configuration and binary forms,
// comparisons and subnet arithmetic. Plain values: no heap, no sharing.
#pragma once

#include <cstdint>

namespace base {
class string_t;
}
namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace vexnet {

enum ip_family_t : uint8_t {
    ip_v4 = 0,
    ip_v6 = 1,
};

// 4 bytes in network order. Arithmetic runs on the host-order value (the
// bytes read big-endian).
struct ipv4_t {
    uint8_t bytes[4] = {};

    static constexpr ipv4_t from_octets(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        return ipv4_t{{a, b, c, d}};
    }
    static constexpr ipv4_t from_host_u32(uint32_t v) {
        return ipv4_t{{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}};
    }
    // Null gives 0.0.0.0.
    static ipv4_t from_bytes(const uint8_t* four);
    constexpr uint32_t to_host_u32() const {
        return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
               bytes[3];
    }
    // Top n bits set; 0 gives 0.0.0.0, 32 and more 255.255.255.255.
    static ipv4_t netmask(uint32_t n);

    void clear() { *this = ipv4_t(); }
    bool is_set() const { return to_host_u32() != 0; }
    bool is_unspecified() const { return !is_set(); }
    // 10/8, 169.254/16, 172.16/12, 192.168/16.
    bool is_private() const;

    // Digits and dots only, exactly four non-empty decimal parts of at
    // most 255. `out` is written only on success.
    static bool parse(const base::string_t& text, ipv4_t& out);
    base::string_t to_string() const;
    base::string_t to_string_with_port(uint16_t port) const;

    static const ipv4_t any;       // 0.0.0.0
    static const ipv4_t loopback;  // 127.0.0.1
};

inline const ipv4_t ipv4_t::any{};
inline const ipv4_t ipv4_t::loopback{{127, 0, 0, 1}};

// 16 bytes in network order; arithmetic on two big-endian 64-bit halves.
struct ipv6_t {
    uint8_t bytes[16] = {};

    static ipv6_t from_octets(const uint8_t* sixteen) { return from_bytes(sixteen); }
    // Null gives ::.
    static ipv6_t from_bytes(const uint8_t* sixteen);
    static ipv6_t from_halves(uint64_t high, uint64_t low);
    uint64_t high() const;
    uint64_t low() const;
    static ipv6_t netmask(uint32_t n);

    void clear() { *this = ipv6_t(); }
    bool is_set() const { return high() != 0 || low() != 0; }
    bool is_unspecified() const { return !is_set(); }
    // fc00::/7.
    bool is_private() const { return (bytes[0] & 0xfe) == 0xfc; }

    // 3 to 8 ':'-separated groups of 1 to 4 hex digits, one "::" gap, an
    // optional dotted-quad tail; no brackets, port or zone. `out` is
    // written only on success.
    static bool parse(const base::string_t& text, ipv6_t& out);
    // Eight groups in lower-case hex without leading zeros, no "::".
    base::string_t to_string() const;
    base::string_t to_string_with_port(uint16_t port) const;

    static const ipv6_t any;        // ::
    static const ipv6_t loopback;   // ::1
    static const ipv6_t all_nodes;  // ff02::1
};

inline const ipv6_t ipv6_t::any{};
inline const ipv6_t ipv6_t::loopback{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
inline const ipv6_t ipv6_t::all_nodes{{0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

// A family byte (0 IPv4, 1 IPv6, anything else unknown) and 16 address
// bytes; IPv4 uses the first 4 and keeps the rest 0. 17 bytes, packed.
struct ip_address_t {
    uint8_t family = ip_v4;
    uint8_t bytes[16] = {};

    ip_address_t() = default;
    // All address bytes 0.
    explicit ip_address_t(uint8_t family);
    static ip_address_t from_ipv4(const ipv4_t& v);
    static ip_address_t from_ipv6(const ipv6_t& v);
    static ip_address_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    static ip_address_t v6(const uint8_t* network_order);  // 16 bytes

    bool is_ipv4() const { return family == ip_v4; }
    bool is_ipv6() const { return family == ip_v6; }
    // Null unless the family matches.
    const uint8_t* ipv4_bytes() const { return is_ipv4() ? bytes : nullptr; }
    const uint8_t* ipv6_bytes() const { return is_ipv6() ? bytes : nullptr; }
    ipv4_t ipv4() const { return ipv4_t::from_bytes(bytes); }
    ipv6_t ipv6() const { return ipv6_t::from_bytes(bytes); }
    // 4, 16, or 0 for an unknown family.
    uint32_t byte_length() const;
    // A known family with a non-zero byte.
    bool is_set() const;
    // A known family with all its bytes zero, or an unknown family.
    bool is_unspecified() const;
    // Zeroes the bytes of a known family; returns the family.
    uint8_t clear();
    bool is_private() const;
    // IPv6 fe80::/10: reachable only through one interface, so a socket
    // address for it needs that interface's index as its scope id.
    bool is_ipv6_link_local() const;

    // "a.b.c.d", eight hex groups, "error" for an unknown family.
    base::string_t to_string() const;
    // "a.b.c.d:port", "[g1:...:g8]:port", "error".
    base::string_t to_string_with_port(uint16_t port) const;
    // IPv4 text, else IPv6 text; `out` is written only on success.
    static bool try_parse(const base::string_t& text, ip_address_t& out);

    // The settings form: IPv4 the decimal host-order value, IPv6
    // "v6_<bytes 0-7>_<bytes 8-15>" each read as a little-endian u64,
    // "" for an unknown family.
    base::string_t to_config_text() const;
    // Its inverse (also "#hex" for IPv4); `out` written only on success.
    static bool parse_text(const base::string_t& text, ip_address_t& out);
    // parse_text, or base::strconv_exception_t naming "ip_address_t".
    static ip_address_t from_string(const base::string_t& text);

    // Family byte, then IPv4 as a u32 host-order value or the 16 IPv6
    // bytes; an unknown family alone. Reading an unknown family fails the
    // reader (and leaves the address as it was).
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    // Same known family: equal bytes. Different families: both
    // unspecified (0.0.0.0 equals ::). Same unknown family: never.
    bool equals(const ip_address_t& other) const;
    bool operator==(const ip_address_t& other) const { return equals(other); }
    bool equals_ipv4(const ipv4_t& v) const;
    bool equals_ipv6(const ipv6_t& v) const;
    // Within one known family only: across families all four are false.
    bool operator<(const ip_address_t& other) const;
    bool operator>(const ip_address_t& other) const { return other < *this; }
    bool operator<=(const ip_address_t& other) const;
    bool operator>=(const ip_address_t& other) const { return other <= *this; }

    // Subnet arithmetic on host-order values (wrapping); operands of
    // different or unknown families give none.
    static ip_address_t bitwise_and(const ip_address_t& a, const ip_address_t& mask);
    static ip_address_t network(const ip_address_t& a, uint32_t prefix);
    // IPv4 a | ~mask; IPv6 always ff02::1.
    static ip_address_t broadcast(const ip_address_t& a, const ip_address_t& mask);
    // The network after a's: (a - mask) & mask.
    static ip_address_t next_network(const ip_address_t& a, const ip_address_t& mask);
    // +1 in place, carrying across the IPv6 halves; unknown: unchanged.
    void next();
    // IPv4: strictly between the network and broadcast addresses; IPv6:
    // anywhere in the subnet.
    static bool is_host_in(const ip_address_t& a, const ip_address_t& mask);

    static const ip_address_t none;
};
static_assert(sizeof(ip_address_t) == 17);

inline const ip_address_t ip_address_t::none{};

// An address already masked to its prefix length (0 to 128).
struct ip_subnet_t {
    ip_address_t address;
    uint8_t prefix = 0;

    static ip_subnet_t from_netmask(const ip_address_t& address, const ip_address_t& netmask);
    static ip_subnet_t from_prefix(const ip_address_t& address, uint8_t prefix);
    // "192.168.1.0/24"; "error/n" for an unknown family.
    base::string_t to_string() const;
    bool contains(const ip_address_t& a) const;
};

}  // namespace vexnet
