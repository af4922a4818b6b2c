// session/vpn/route_table.h: the machine's IPv4 routes, as the networks a
// VPN subnet must keep clear of, and the address space a VPN may use.
#pragma once

#include <string>
#include <vector>

#include "vexnet/host_identity.h"

namespace vpn {

// The routes of the text of /proc/net/route (header line first), each as
// a network: `address` its destination, `netmask` its mask, `name` its
// device. Routes that are not up, and the default route (mask 0), are
// left out; so are lines that do not read as a route.
std::vector<vexnet::net_interface_t> parse_ipv4_routes(const std::string& text);

// The routes of the calling thread's network namespace; false when the
// table cannot be read (the list is then empty).
bool read_ipv4_routes(std::vector<vexnet::net_interface_t>& list);

// Whether the whole network `net`/`prefix` (host order) lies in address
// space that no public network uses: 10/8, 172.16/12, 192.168/16 and the
// shared space 100.64/10.
bool is_private_ipv4(uint32_t net, int prefix);

}  // namespace vpn
