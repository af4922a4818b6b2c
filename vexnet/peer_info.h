// vexnet/peer_info.h: what the relay reports about a remote client (its
// online state, ID, name, certificate fingerprint, relay location and
// public address), in the wire form the relay and the system's processes
// share.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "vexnet/address.h"
#include "vexnet/endpoint.h"

namespace vexnet {

// The relay server a client uses and the client's endpoint candidates.
// Wire: the name, u32 candidate count, then each candidate (ip_endpoint_t).
struct relay_location_t {
    // Room for 5 candidates.
    relay_location_t();

    void write(base::prot::data_writer_t& writer) const;
    // A count that the bytes left cannot hold fails the reader before
    // anything is allocated.
    void read(base::prot::data_reader_t& reader);

    base::string_t name;
    std::vector<ip_endpoint_t> candidates;
};

class peer_info_t {
public:
    static constexpr uint32_t flag_online = 0x01;  // location and address present
    static constexpr uint32_t flag_same_machine = 0x02;
    static constexpr uint32_t flag_wakeable = 0x10;  // offline but can be woken
    static constexpr uint32_t flag_ipv6 = 0x20;      // the address is IPv6

    peer_info_t();
    ~peer_info_t();

    // flags, client ID, name, fingerprint; with flag_online the relay
    // location, the IPv4 address as a u32 (0 for IPv6), the port, and for
    // IPv6 its 16 bytes. flag_ipv6 is written as the address's family says.
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    // "42 (Office) (FPR: abcdef012345)": the ID, the name when there is
    // one, the first 12 hex digits of the fingerprint ("--" without one).
    base::string_t to_string() const;

    uint32_t flags = 0;
    uint32_t client_id = 0;
    base::string_t name;
    base::shared_buffer_t fingerprint;
    relay_location_t relay_info;
    address_t address;
};

}  // namespace vexnet
