// vexnet/relay_wire.h: field forms shared by the relay packets: candidate
// lists (IPv4 and IPv6 lists of ip_endpoint_t) and the relay groups the
// relay sends with peers and close notices. The strict revision check is
// base::prot::check_revision (prot/dispatch.h).
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"
#include "vexnet/address.h"
#include "vexnet/endpoint.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace vexnet {

// An address at which a side may be reachable: the kind travels as 8 bits.
using candidate_t = ip_endpoint_t;
using candidate_list_t = std::vector<candidate_t>;

// IPv4 list: u32 count of the IPv4 entries, then per entry u8 kind, the
// address as a u32 and a u16 port. IPv6 list: the same with the 16 bytes.
// Entries of other families are skipped by each writer.
void write_ipv4_candidates(base::prot::data_writer_t& writer, const candidate_list_t& list);
void write_ipv6_candidates(base::prot::data_writer_t& writer, const candidate_list_t& list);
// Append to `list`. A count that the bytes left cannot hold fails the
// reader before anything is allocated.
void read_ipv4_candidates(base::prot::data_reader_t& reader, candidate_list_t& list);
void read_ipv6_candidates(base::prot::data_reader_t& reader, candidate_list_t& list);

// One host of a relay group: its flags and a host-name address (kind 4,
// the text taken unparsed) with up to 8 ports.
struct relay_host_t {
    uint32_t flags = 0;
    address_t address;
};

// Wire: u8 name length, the name, u8 host count, then per host u32 flags,
// u8 text length, the text, u8 port count, u16 ports (beyond 8 dropped).
struct relay_group_t {
    void read(base::prot::data_reader_t& reader);
    void write(base::prot::data_writer_t& writer) const;

    base::string_t name;
    std::vector<relay_host_t> hosts;
};

}  // namespace vexnet
