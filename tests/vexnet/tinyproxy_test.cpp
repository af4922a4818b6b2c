// Interoperability with a real HTTP proxy: tinyproxy started by the test
// on 127.0.0.1 with Basic authentication carries a TLS session to the
// in-test TLS server unchanged.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/vexnet/loopback_peers.h"
#include "tests/vexnet/net_fixture.h"
#include "tests/vexnet/tinyproxy.h"
#include "vexnet/proxy_connect_stream.h"
#include "vexnet/tls_stream.h"

extern char** environ;

namespace vexnet {
namespace {

using test::tinyproxy_t;

// A CONNECT tunnel through the proxy to 127.0.0.1:`port` as proxyuser.
result_t tunnel_to(const tinyproxy_t& proxy, uint16_t port, const char* password,
                   base::ref_ptr_t<proxy_connect_stream_t>& tunnel) {
    tcp_socket_ref_t socket(new tcp_socket_t());
    result_t r = socket->connect_address(test::loopback4(), test::none6(), proxy.port,
                                         deadline_t::after(3000));
    if (!r.succeeded())
        return r;
    tunnel = new proxy_connect_stream_t();
    tunnel->attach(socket);
    return tunnel->connect("127.0.0.1", port, "proxyuser",
                           base::shared_buffer_t::from_bytes(password, uint32_t(strlen(password))),
                           deadline_t::after(5000));
}

TEST(tinyproxy, connect_tunnel_carries_a_tls_session) {
    tinyproxy_t proxy;
    ASSERT_TRUE(proxy.ready) << "tinyproxy did not start: install the Debian package tinyproxy";
    const uint32_t size = 100000;
    test::tls_peer_t server(test::tls_peer_t::server_asks_certificate, test::echo_body(size));
    server.start();
    test::run_in_fiber([&](fiber::scheduler_t&) {
        base::ref_ptr_t<proxy_connect_stream_t> tunnel;
        ASSERT_EQ(tunnel_to(proxy, server.port, "proxypass", tunnel), result_success);
        EXPECT_STREQ(tunnel->scheme_name(), "Basic");
        tls_stream_ref_t tls(new tls_stream_t());
        tls->set_context(*test::peer_tls_context());
        tls->attach(tunnel);
        ASSERT_EQ(tls->handshake(false, deadline_t::after(5000)), result_success);
        std::vector<uint8_t> data(size), back(size);
        for (uint32_t i = 0; i < size; ++i)
            data[i] = uint8_t(i * 13);
        ASSERT_EQ(tls->send_all(data.data(), size, 5000), result_success);
        ASSERT_EQ(tls->recv_exact(back.data(), size, 5000), result_success);
        EXPECT_TRUE(back == data);
    });
    server.join();
}

// tinyproxy answers a wrong password with 401 rather than a second 407:
// an HTTP result the attempt reports as it stands.
TEST(tinyproxy, wrong_password_ends_the_attempt) {
    tinyproxy_t proxy;
    ASSERT_TRUE(proxy.ready) << "tinyproxy did not start: install the Debian package tinyproxy";
    test::run_in_fiber([&](fiber::scheduler_t&) {
        base::ref_ptr_t<proxy_connect_stream_t> tunnel;
        result_t r = tunnel_to(proxy, 9, "wrong", tunnel);
        EXPECT_TRUE(r == result_proxy_login_failed || r == (result_t{4, 401}))
            << r.to_name().c_str();
    });
}

}  // namespace
}  // namespace vexnet
