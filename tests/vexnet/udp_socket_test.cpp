#include "vexnet/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/vexnet/net_fixture.h"
#include "vexnet/stream_socket.h"

namespace vexnet {
namespace {

// A plain datagram socket on 127.0.0.1; its port.
int plain_udp(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(test::loopback4(), 0, ss);
    ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    ip_address_t ip;
    from_sockaddr(ss, ip, port);
    return fd;
}

TEST(udp_socket_t, datagrams_arrive_with_their_source) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        udp_socket_t socket;
        ASSERT_TRUE(socket.bind(make_ip_port_address(test::loopback4(), 0)));
        sockaddr_storage ss;
        socklen_t len = sizeof ss;
        getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&ss), &len);
        uint16_t port = 0, peer_port = 0;
        ip_address_t ip;
        from_sockaddr(ss, ip, port);
        int peer = plain_udp(peer_port);
        len = to_sockaddr(test::loopback4(), port, ss);
        for (const std::string& d : {std::string("first"), std::string(), std::string(3000, 'x')})
            ::sendto(peer, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
        std::vector<size_t> sizes;
        while (fiber::msg_ref_t m = test::next_msg(200)) {
            ASSERT_TRUE(m->is<udp::data_msg_t>()) << test::msg_class(m);
            auto* d = static_cast<udp::data_msg_t*>(m.get());
            EXPECT_EQ(d->value, &socket);
            ip_address_t from;
            uint16_t from_port = 0;
            ASSERT_TRUE(split_ip_port_address(d->source, from, from_port));
            EXPECT_EQ(from, test::loopback4());
            EXPECT_EQ(from_port, peer_port);
            sizes.push_back(d->bytes.size());
        }
        EXPECT_EQ(sizes, (std::vector<size_t>{5, 0, 3000}))
            << "one message per datagram, the empty one too";

        // Sending back: the family is fixed by the first use.
        EXPECT_TRUE(socket.send_to(make_ip_port_address(test::loopback4(), peer_port), "pong", 4));
        char buf[8];
        EXPECT_EQ(::recv(peer, buf, sizeof buf, 0), 4);
        EXPECT_FALSE(socket.send_to(make_ip_port_address(test::loopback6(), peer_port), "x", 1));
        EXPECT_FALSE(socket.send_to(address_t(), "x", 1)) << "not an IP address";
        ::close(peer);
    });
}

TEST(udp_socket_t, destroying_the_socket_drops_its_messages) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        uint16_t peer_port = 0, port = 0;
        int peer = plain_udp(peer_port);
        {
            udp_socket_t socket;
            ASSERT_TRUE(socket.bind(make_ip_port_address(test::loopback4(), 0)));
            sockaddr_storage ss;
            socklen_t len = sizeof ss;
            getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&ss), &len);
            ip_address_t ip;
            from_sockaddr(ss, ip, port);
            len = to_sockaddr(test::loopback4(), port, ss);
            ::sendto(peer, "a", 1, 0, reinterpret_cast<sockaddr*>(&ss), len);
            fiber::sleep(50);  // the datagram message is queued now
        }
        EXPECT_FALSE(test::next_msg(50));
        ::close(peer);
    });
}

}  // namespace
}  // namespace vexnet
