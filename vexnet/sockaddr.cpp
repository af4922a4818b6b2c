#include "vexnet/sockaddr.h"

#include <netinet/in.h>

#include <cstring>

namespace vexnet {

socklen_t to_sockaddr(const ip_address_t& ip, uint16_t port, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (ip.family == ip_v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, ip.bytes, 16);
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    std::memcpy(&a->sin_addr, ip.bytes, 4);
    return sizeof *a;
}

bool from_sockaddr(const sockaddr_storage& in, ip_address_t& ip, uint16_t& port) {
    if (in.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&in);
        ip = ip_address_t(ip_v4);
        std::memcpy(ip.bytes, &a->sin_addr, 4);
        port = ntohs(a->sin_port);
        return true;
    }
    if (in.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&in);
        ip = ip_address_t::v6(reinterpret_cast<const uint8_t*>(&a->sin6_addr));
        port = ntohs(a->sin6_port);
        return true;
    }
    return false;
}

bool same_sockaddr(const sockaddr_storage& a, const sockaddr_storage& b) {
    ip_address_t ia, ib;
    uint16_t pa = 0, pb = 0;
    return from_sockaddr(a, ia, pa) && from_sockaddr(b, ib, pb) && ia.family == ib.family &&
           pa == pb && std::memcmp(ia.bytes, ib.bytes, sizeof ia.bytes) == 0;
}

}  // namespace vexnet
