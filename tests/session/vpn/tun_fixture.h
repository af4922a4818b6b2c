// tests/session/vpn/tun_fixture.h: running a test body inside a network
// namespace of its own (a thread that unshares its namespace and runs a
// fiber scheduler there; the namespace goes with the thread), and ICMP
// echo packets built and read by hand.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/shared_buffer.h"
#include "tests/vexnet/queue_fixture.h"

namespace vpn::test {

// The MTU of interface `name` in this thread's namespace as the kernel
// reports it; -1 when unreadable.
inline int interface_mtu(const std::string& name) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const int mtu = ::ioctl(s, SIOCGIFMTU, &r) == 0 ? r.ifr_mtu : -1;
    ::close(s);
    return mtu;
}

// "" when the body ran in a namespace of its own, else why it could not.
inline std::string in_own_namespace(const std::function<void()>& body) {
    if (::geteuid() != 0)
        return "network namespaces need root";
    if (::access("/dev/net/tun", F_OK) != 0)
        return "/dev/net/tun is missing";
    std::string why_not;
    std::thread runner([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why_not = "unshare(CLONE_NEWNET) failed";
            return;
        }
        vexnet::test::in_fiber(body);
    });
    runner.join();
    return why_not;
}

#define QX_IN_OWN_NAMESPACE(...)                                                \
    do {                                                                        \
        const std::string why_not = ::vpn::test::in_own_namespace(__VA_ARGS__); \
        if (!why_not.empty())                                                   \
            GTEST_SKIP() << why_not;                                            \
    } while (0)

inline uint16_t checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1)
        sum += uint32_t(p[n - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// An IPv4 ICMP echo request from `from` to `to` (network-order bytes)
// with `payload` bytes of data.
inline base::shared_buffer_t echo_request(const uint8_t from[4], const uint8_t to[4], uint16_t id,
                                          uint16_t sequence, size_t payload = 16) {
    std::vector<uint8_t> p(20 + 8 + payload, 0);
    p[0] = 0x45;
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    p[8] = 64;  // time to live
    p[9] = 1;   // ICMP
    for (int i = 0; i < 4; ++i) {
        p[12 + i] = from[i];
        p[16 + i] = to[i];
    }
    const uint16_t ip_sum = checksum(p.data(), 20);
    p[10] = uint8_t(ip_sum >> 8);
    p[11] = uint8_t(ip_sum);
    uint8_t* icmp = p.data() + 20;
    icmp[0] = 8;  // echo request
    icmp[4] = uint8_t(id >> 8);
    icmp[5] = uint8_t(id);
    icmp[6] = uint8_t(sequence >> 8);
    icmp[7] = uint8_t(sequence);
    for (size_t i = 0; i < payload; ++i)
        icmp[8 + i] = uint8_t('a' + i % 26);
    const uint16_t icmp_sum = checksum(icmp, p.size() - 20);
    icmp[2] = uint8_t(icmp_sum >> 8);
    icmp[3] = uint8_t(icmp_sum);
    return base::shared_buffer_t::from_bytes(p.data(), uint32_t(p.size()));
}

// The sequence of an IPv4 ICMP echo reply with identifier `id`, or -1 for
// any other packet (the kernel also sends IPv6 chatter into a device).
inline int echo_reply_sequence(const base::shared_buffer_t& packet, uint16_t id) {
    const uint8_t* p = packet.data();
    if (packet.size() < 28 || (p[0] >> 4) != 4 || p[9] != 1)
        return -1;
    const uint8_t* icmp = p + (p[0] & 15) * 4;
    if (icmp + 8 > p + packet.size() || icmp[0] != 0 || (icmp[4] << 8 | icmp[5]) != id)
        return -1;
    return icmp[6] << 8 | icmp[7];
}

}  // namespace vpn::test
