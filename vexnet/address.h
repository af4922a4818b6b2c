// vexnet/address.h: the peer address of the connection manager. Only the
// empty address is needed below that layer; it extends this type.
#pragma once

#include <cstdint>
#include <vector>

#include "base/string.h"
#include "vexnet/ip_address.h"

namespace vexnet {

enum address_kind_t : uint32_t {
    address_invalid = 0,
};

class address_t {
public:
    // Kind 0 (invalid), empty texts, the all-zero IPv4 address, no ports.
    address_t();
    address_t(const address_t& other);
    address_t& operator=(const address_t& other);
    ~address_t();

    uint32_t kind = address_invalid;
    base::string_t name;
    base::string_t text;
    ip_address_t ip;
    std::vector<uint16_t> ports;
};

}  // namespace vexnet
