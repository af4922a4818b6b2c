// vexnet/network_fingerprint.h: a description of the local network for the
// relay: for every gateway route a record hashing the gateway's address
// and hardware address, and one that adds its subnet and the resolver's
// name server; and a text hash over all records that also changes weekly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "vexnet/ip_address.h"
#include "vexnet/relay_reports.h"

namespace base {
class hash_t;
}

namespace vexnet {

struct net_interface_t;

// Where the fingerprint's inputs come from: the system's by default; tests
// point them elsewhere.
struct fingerprint_source_t {
    // The folder holding net/route and net/arp.
    base::string_t proc_root = "/proc";
    // The resolver's first name server; unset: asks the resolver.
    std::function<bool(ip_address_t&)> name_server;
    // The interface list; unset: the system's.
    std::function<bool(std::vector<net_interface_t>&)> interfaces;
    // Microseconds since the epoch; unset: now.
    std::function<uint64_t()> now_us;
};

// The address bytes a digest takes: 4 for IPv4, 16 for IPv6, none else.
void hash_address_bytes(base::hash_t& hash, const ip_address_t& address);

// Appends the records of every gateway route (in the route table's
// order). A complete ARP entry with fewer than four columns throws
// base::invalid_argument_exception_t ("index").
void collect_network_records(std::vector<network_record_t>& list,
                             const fingerprint_source_t& source = {});
// The gateway record of `gateway` and its subnet record.
void add_gateway_records(std::vector<network_record_t>& list, const ip_address_t& gateway,
                         const fingerprint_source_t& source = {});
void add_subnet_record(std::vector<network_record_t>& list,
                       const base::shared_buffer_t& gateway_hash, const ip_address_t& gateway,
                       const std::array<uint8_t, 6>& mac, const fingerprint_source_t& source = {});
// Lower-case hex SHA-1 over the records' hashes and, `with_week`, the
// number of the (shifted) week.
base::string_t network_hash(const std::vector<network_record_t>& list, bool with_week,
                            const fingerprint_source_t& source = {});

}  // namespace vexnet
