// vexnet/host_identity.h: what the network layer knows about the machine:
// its short host name, the alias proposed for it, hardware addresses and
// the addresses of its network interfaces.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"
#include "vexnet/ip_address.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace vexnet {

// Six bytes, first byte first as printed.
struct mac_address_t {
    uint8_t bytes[6] = {};

    void clear();
    static mac_address_t from_octets(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                     uint8_t f);
    // Null gives all zero.
    static mac_address_t from_bytes(const uint8_t* six);
    bool is_set() const;
    // "00:1a:2b:3c:4d:5e"
    base::string_t to_string() const;
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);
};

// One address of one interface (an interface with several addresses
// gives several records).
struct net_interface_t {
    uint32_t index = 0;
    ip_address_t address;
    ip_address_t netmask = ip_address_t::v4(255, 255, 255, 255);
    mac_address_t mac;
    uint16_t flags = 0;  // IFF_UP, IFF_BROADCAST, ...
    base::string_t name;
    base::string_t display_name;
};
using interface_info_t = net_interface_t;

// gethostname cut at the first '.'; "" when it fails.
base::string_t host_name();
// `host` + infix + suffix when made only of ASCII letters, digits, '-'
// and '_', then '@' and the product prefix, in lower case; "" otherwise.
base::string_t alias_for_host(const base::string_t& host, const base::string_t& infix,
                              const base::string_t& suffix);
base::string_t default_alias(const base::string_t& infix, const base::string_t& suffix);
// The non-loopback interface addresses (IPv4 and IPv6) replace `list`;
// false (logged, `list` unchanged) on any failure.
[[nodiscard]] bool enumerate_interfaces(std::vector<net_interface_t>& list);

}  // namespace vexnet
