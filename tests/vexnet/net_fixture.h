// tests/vexnet/net_fixture.h: loopback peers for the stream tests: plain
// blocking sockets the test drives by hand, and a listening tcp_socket_t.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/ipc/stream_fixture.h"
#include "tests/support/spare_port.h"
#include "tests/vexnet/loopback_peers.h"
#include "vexnet/ip_address.h"
#include "vexnet/sockaddr.h"
#include "vexnet/tcp_socket.h"

namespace vexnet::test {

using ipc::test::msg_class;
using ipc::test::next_msg;
using ipc::test::run_in_fiber;
using ipc::test::wait_for_msg;

// A message no code under test knows: it must come back untouched.
class note_msg_t : public fiber::msg_impl_t<note_msg_t, fiber::base_msg_t<int>> {
public:
    static constexpr const char* class_name = "note_msg_t";
    using msg_impl_t::msg_impl_t;
};

// A tcp_socket_t listening on `ip` port 0 (inside a fiber); the port it got.
struct listener_t {
    tcp_socket_ref_t socket{new tcp_socket_t()};
    uint16_t port = 0;

    explicit listener_t(const ip_address_t& ip = loopback4()) {
        EXPECT_EQ(socket->listen(ip, 0), result_success);
        ip_address_t bound;
        EXPECT_TRUE(socket->local_ip(bound, port));
    }
};

// A port on which nothing listens.
inline uint16_t closed_port(const ip_address_t& ip = loopback4()) {
    return ::test::spare_port(ip.is_ipv6());
}

// An accepted tcp_socket_t whose peer is a plain blocking socket.
struct tcp_pair_t {
    listener_t listener;
    tcp_socket_ref_t socket{new tcp_socket_t()};
    int peer = -1;

    explicit tcp_pair_t(tcp_socket_t* prepared = nullptr, int peer_receive_buffer = 0) {
        if (prepared)
            socket = prepared;
        peer = raw_connect(loopback4(), listener.port, peer_receive_buffer);
        EXPECT_GE(peer, 0);
        EXPECT_EQ(socket->accept(*listener.socket), result_success);
    }
    ~tcp_pair_t() {
        if (peer >= 0)
            ::close(peer);
        socket->close();
        listener.socket->close();
    }
    void peer_write(const std::string& text) const {
        ASSERT_EQ(::write(peer, text.data(), text.size()), ssize_t(text.size()));
    }
};

}  // namespace vexnet::test
