// vexnet/sockaddr.h: ip_address_t and port to and from the socket
// address structures of the system calls.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "vexnet/ip_address.h"

namespace vexnet {

// Fills `out` (AF_INET or AF_INET6 by the address's family); its length.
socklen_t to_sockaddr(const ip_address_t& ip, uint16_t port, sockaddr_storage& out);
// False for a family other than AF_INET and AF_INET6.
bool from_sockaddr(const sockaddr_storage& in, ip_address_t& ip, uint16_t& port);
// Same family, address and port.
bool same_sockaddr(const sockaddr_storage& a, const sockaddr_storage& b);

}  // namespace vexnet
