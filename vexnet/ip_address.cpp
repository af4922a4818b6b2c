// vexnet/ip_address.cpp: IP address texts and equality.
#include "vexnet/ip_address.h"

#include <cstring>

#include "base/string.h"

namespace vexnet {
namespace {

uint32_t address_bytes(uint8_t family) {
    return family == ip_v4 ? 4 : 16;
}

}  // namespace

ip_address_t::ip_address_t(uint8_t address_family) : family(address_family) {}

ip_address_t ip_address_t::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    ip_address_t address(ip_v4);
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

ip_address_t ip_address_t::v6(const uint8_t* network_order) {
    ip_address_t address(ip_v6);
    memcpy(address.bytes, network_order, sizeof address.bytes);
    return address;
}

bool ip_address_t::is_unspecified() const {
    for (uint8_t b : bytes)
        if (b != 0)
            return false;
    return true;
}

base::string_t ip_address_t::to_string_with_port(uint16_t port) const {
    if (family == ip_v4)
        return base::string_t::format("%u.%u.%u.%u:%hu", bytes[0], bytes[1], bytes[2], bytes[3],
                                      port);
    if (family == ip_v6) {
        unsigned g[8];
        for (int i = 0; i < 8; ++i)
            g[i] = unsigned(bytes[2 * i]) << 8 | bytes[2 * i + 1];
        return base::string_t::format("[%x:%x:%x:%x:%x:%x:%x:%x]:%hu", g[0], g[1], g[2], g[3],
                                      g[4], g[5], g[6], g[7], port);
    }
    return base::string_t("error");
}

bool ip_address_t::equals(const ip_address_t& other) const {
    if (is_unspecified() && other.is_unspecified())
        return true;
    return family == other.family &&
           memcmp(bytes, other.bytes, address_bytes(family)) == 0;
}

}  // namespace vexnet
