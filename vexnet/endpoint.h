// vexnet/endpoint.h: one reachable address of a peer.
#pragma once

#include <cstdint>

#include "vexnet/ip_address.h"

namespace base {
class string_t;
}
namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace vexnet {

// Plain data. The kind classifies the endpoint where endpoint lists are
// produced; here it is only carried.
struct ip_endpoint_t {
    // Kinds of a candidate that a client offers to a peer for a direct link.
    static constexpr uint32_t kind_listen_port = 1;  // an address with a local listening port
    static constexpr uint32_t kind_public_port = 2;  // the public address with its own port

    uint32_t kind = 0;
    ip_address_t address;  // all-zero IPv4 after construction
    uint16_t port = 0;     // host order

    // The address with the port, in ip_address_t's text; the kind is not
    // shown.
    base::string_t to_string() const;
    // Addresses (ip_address_t equality), then ports, then kinds.
    bool equals(const ip_endpoint_t& other) const;
    bool operator==(const ip_endpoint_t& other) const { return equals(other); }

    // u32 kind, the address's binary form, u16 port. An unknown address
    // family fails the reader.
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);
};

}  // namespace vexnet
