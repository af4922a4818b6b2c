// tests/discovery/wol_fixture.h: what the Wake-on-LAN runs share: a
// socket on UDP port 9 of the test's LAN (IPv4 or IPv6) that reads every
// magic packet with the address it was sent to, who sent it and where it
// came in, and a client's row of the relay's registry file.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace discovery::test {

class port9_listener_t {
public:
    struct packet_t {
        std::string destination;
        std::array<uint8_t, 6> mac{};
        std::string source;       // the sender's address, without its port
        uint32_t arrived_on = 0;  // the index of the interface it came in by
    };

    // `family` AF_INET or AF_INET6 (IPv6 only).
    explicit port9_listener_t(int family = AF_INET) : family_(family) {
        fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        sockaddr_storage at{};
        socklen_t length = sizeof(sockaddr_in);
        if (family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(9);
            length = sizeof *v6;
            ok_ = fd_ >= 0 && ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0 &&
                  ::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(9);
            ok_ = fd_ >= 0 && ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
        }
        ok_ = ok_ && ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), length) == 0;
    }
    ~port9_listener_t() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Every packet waiting now; a datagram that is not a magic packet fails.
    std::vector<packet_t> take() {
        std::vector<packet_t> out;
        for (;;) {
            uint8_t data[256];
            char control[256];
            sockaddr_storage from{};
            iovec part{data, sizeof data};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(fd_, &message, 0);
            if (got <= 0)
                return out;
            EXPECT_EQ(got, 102);
            packet_t packet;
            std::memcpy(packet.mac.data(), data + 6, 6);
            char text[INET6_ADDRSTRLEN] = {};
            if (family_ == AF_INET6)
                ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr,
                            text, sizeof text);
            else
                ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, text,
                            sizeof text);
            packet.source = text;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                std::memset(text, 0, sizeof text);
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                    packet.destination = text;
                    packet.arrived_on = uint32_t(info.ipi_ifindex);
                } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                    in6_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    ::inet_ntop(AF_INET6, &info.ipi6_addr, text, sizeof text);
                    packet.destination = text;
                    packet.arrived_on = info.ipi6_ifindex;
                }
            }
            out.push_back(packet);
        }
    }

private:
    int family_;
    int fd_ = -1;
    bool ok_ = false;
};

// The relay's registry line of `client` in `text` (the file's contents): mode,
// last address, MACs, allowed IDs ("-" for none); empty while it has none.
inline std::vector<std::string> registry_row(const std::string& text, uint32_t client) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        if (words.size() == 5 && words[0] == std::to_string(client))
            return {words.begin() + 1, words.end()};
    }
    return {};
}

// A registry row's MAC list ("0211223344aa,...") as bytes.
inline std::vector<std::array<uint8_t, 6>> registry_macs(const std::string& field) {
    std::vector<std::array<uint8_t, 6>> out;
    std::istringstream in(field);
    for (std::string text; std::getline(in, text, ',');) {
        if (text.size() != 12)
            continue;
        std::array<uint8_t, 6> mac{};
        for (size_t i = 0; i < 6; ++i)
            mac[i] = uint8_t(std::stoul(text.substr(2 * i, 2), nullptr, 16));
        out.push_back(mac);
    }
    return out;
}

}  // namespace discovery::test
