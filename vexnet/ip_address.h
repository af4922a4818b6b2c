// vexnet/ip_address.h: an IPv4 or IPv6 address value.
#pragma once

#include <cstdint>

namespace base { class string_t; }

namespace vexnet {

enum ip_family_t : uint8_t {
    ip_v4 = 0,
    ip_v6 = 1,
};

// A family byte and 16 address bytes in network order (IPv4 uses the
// first 4, the rest stay 0). Plain data, 17 bytes.
struct ip_address_t {
    uint8_t family = ip_v4;
    uint8_t bytes[16] = {};

    ip_address_t() = default;
    // The all-zero address of `family`.
    explicit ip_address_t(uint8_t family);
    static ip_address_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    // `network_order` holds 16 bytes.
    static ip_address_t v6(const uint8_t* network_order);

    // All address bytes 0.
    bool is_unspecified() const;
    // "a.b.c.d:port", "[g1:...:g8]:port" (groups in hex), "error" for an
    // unknown family.
    base::string_t to_string_with_port(uint16_t port) const;
    // Same family and address; two unspecified addresses are equal
    // whatever their families.
    bool equals(const ip_address_t& other) const;
    bool operator==(const ip_address_t& other) const { return equals(other); }
};
static_assert(sizeof(ip_address_t) == 17);

}  // namespace vexnet
