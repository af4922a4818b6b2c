#include "vexnet/candidate_filter.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "vexnet/sockaddr.h"

namespace vexnet {

namespace {

bool is_loopback(const ip_address_t& ip) {
    if (ip.is_ipv4())
        return ip.bytes[0] == 127;
    if (!ip.is_ipv6())
        return false;
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::equal(ip.bytes, ip.bytes + 16, one))
        return true;
    // An IPv4 loopback address mapped into IPv6.
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(ip.bytes, ip.bytes + 12, mapped) && ip.bytes[12] == 127;
}

bool is_multicast_or_broadcast(const ip_address_t& ip) {
    if (ip.is_ipv4())
        return (ip.bytes[0] & 0xf0) == 0xe0 || (ip.bytes[0] == 255 && ip.bytes[1] == 255 &&
                                                ip.bytes[2] == 255 && ip.bytes[3] == 255);
    return ip.is_ipv6() && ip.bytes[0] == 0xff;
}

}  // namespace

std::vector<ip_endpoint_t> dialable_candidates(const std::vector<ip_endpoint_t>& offered,
                                               bool peer_on_this_machine,
                                               const std::vector<ip_address_t>& own) {
    std::vector<ip_endpoint_t> out;
    for (const ip_endpoint_t& c : offered) {
        if (c.port == 0 || c.address.is_unspecified() || is_multicast_or_broadcast(c.address))
            continue;
        const bool local =
            is_loopback(c.address) || std::find(own.begin(), own.end(), c.address) != own.end();
        if (local && !peer_on_this_machine)
            continue;
        out.push_back(c);
    }
    return out;
}

std::vector<ip_address_t> own_ip_addresses() {
    std::vector<ip_address_t> out;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return out;
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr ||
            (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
            continue;
        sockaddr_storage storage{};
        const size_t size =
            a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::copy_n(reinterpret_cast<const uint8_t*>(a->ifa_addr), size,
                    reinterpret_cast<uint8_t*>(&storage));
        ip_address_t ip;
        uint16_t port = 0;
        if (from_sockaddr(storage, ip, port))
            out.push_back(ip);
    }
    ::freeifaddrs(all);
    return out;
}

bool dial_budget_t::take(uint64_t now_ms) {
    if (!started_) {
        started_ = true;
        filled_ms_ = now_ms;
    }
    if (interval_ms_ != 0 && now_ms > filled_ms_) {
        const uint64_t earned = (now_ms - filled_ms_) / interval_ms_;
        if (earned > 0) {
            credit_ = uint32_t(std::min<uint64_t>(burst_, credit_ + earned));
            filled_ms_ += earned * interval_ms_;
        }
    }
    if (credit_ == 0)
        return false;
    --credit_;
    return true;
}

}  // namespace vexnet
