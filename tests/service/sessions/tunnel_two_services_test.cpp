// TCP tunnels end to end: a real quenlix-relay and two `quenlix
// --local-service`; A's stand-in front end asks for a forward tunnel (A
// listens, B connects) and a backward one (B listens, A connects), B's
// stand-in backend reports whether B's profile allows tunnels. Bytes go
// through both to local echo servers, over the relay and over a direct
// link; A's stand-in tray runs the tunnel script once they stand.
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"
#include "tests/session/tunnel/loopback_sockets.h"
#include "tests/support/wait.h"

namespace service::two {
namespace {

using tunnel::test::connect_loopback;
using tunnel::test::echo_server_t;
using tunnel::test::fd_t;

// A blocked read or write gives up after this long: a stuck tunnel fails
// the test instead of hanging it.
void bound_waits(int fd) {
    const timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A session from A's front end to B with tunnel rules; B's backend
// reports `b_tunnels` ("allow" or "deny") for B's profile.
class tunnel_run_t {
public:
    tunnel_run_t(bool direct, const std::string& b_tunnels)
        : direct_(direct),
          s_(false, direct, false, "", "qx.features.tcp_tun=true\n", 0, [b_tunnels](side_t& side) {
              if (side.name() == "B")
                  side.add_env("QX_STANDIN_TUNNELS=" + b_tunnels);
              else
                  side.add_tray_option("--scripts");
          }) {}

    two_services_t& s() { return s_; }

    // A's front end in a running session with B, its rules (and script)
    // sent.
    bool open(const std::string& rules, const std::string& script = "") {
        if (!s_.ready())
            return false;
        fe_ = start_frontend(s_, direct_, {"--tunnels=" + rules, "--tunnel-script=" + script});
        return !fe_->wait_for("tunnels sent", 60000).empty();
    }

    std::string why() {
        return (fe_ ? fe_->lines() : std::string()) + "--- front end's standard error:\n" +
               ::test::read_file(s_.a().home() + "/frontend.stderr") + s_.traces();
    }

private:
    bool direct_;
    two_services_t s_;
    std::unique_ptr<line_child_t> fe_;
};

// A connection through the tunnel on `port` once something listens there;
// -1 when nothing did within the ceiling.
int connect_when_listening(uint16_t port) {
    int fd = -1;
    (void)::test::wait_until([&] { return (fd = connect_loopback(port)) >= 0; });
    if (fd >= 0)
        bound_waits(fd);
    return fd;
}

// `connections` at once through `port`, each writing `bytes` of its own
// pattern and reading the echo back: how many came back equal.
int echo_in_parallel(uint16_t port, int connections, size_t bytes, uint32_t seed) {
    std::atomic<int> equal{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&, i] {
            fd_t fd(connect_loopback(port));
            if (fd.fd < 0)
                return;
            bound_waits(fd.fd);
            const std::vector<uint8_t> out = tunnel::test::pattern(bytes, seed + uint32_t(i));
            std::thread writer(
                [&] { (void)tunnel::test::write_all(fd.fd, out.data(), out.size()); });
            const std::vector<uint8_t> back = tunnel::test::read_n(fd.fd, bytes);
            writer.join();
            if (back == out)
                ++equal;
        });
    for (std::thread& t : threads)
        t.join();
    return equal;
}

class tunnel_e2e : public testing::TestWithParam<bool> {};

// Forward and backward tunnels carry many parallel connections both ways
// equal, and a close at either end reaches the other.
TEST_P(tunnel_e2e, forward_and_backward_tunnels_echo_and_close) {
    echo_server_t b_echo;  // reached from A's listening port, through B
    echo_server_t a_echo;  // reached from B's listening port, through A
    uint16_t watch_port = 0;
    fd_t watch(tunnel::test::listen_loopback(watch_port));
    const uint16_t forward = tunnel::test::free_port();
    const uint16_t closes = tunnel::test::free_port();
    const uint16_t backward = tunnel::test::free_port();
    tunnel_run_t run(GetParam(), "allow");
    const std::string loop = "=127.0.0.1:";
    // Without "#!": it runs through /bin/sh.
    const std::string script_out = run.s().a().home() + "/script.out";
    ASSERT_TRUE(run.open("f" + std::to_string(forward) + loop + std::to_string(b_echo.port()) +
                             ",f" + std::to_string(closes) + loop + std::to_string(watch_port) +
                             ",b" + std::to_string(backward) + loop + std::to_string(a_echo.port()),
                         "echo ran >> " + script_out))
        << run.why();

    fd_t first(connect_when_listening(forward));
    ASSERT_GE(first.fd, 0) << "A never listened on its tunnel port\n" << run.why();
    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    ASSERT_TRUE(tunnel::test::write_all(first.fd, ping, sizeof ping));
    EXPECT_EQ(tunnel::test::read_n(first.fd, sizeof ping),
              std::vector<uint8_t>(ping, ping + sizeof ping))
        << run.why();
    fd_t back_first(connect_when_listening(backward));
    ASSERT_GE(back_first.fd, 0) << "B never listened on its tunnel port\n" << run.why();

    constexpr int connections = 12;
    constexpr size_t bytes = 1u << 20;
    EXPECT_EQ(echo_in_parallel(forward, connections, bytes, 1), connections) << run.why();
    EXPECT_EQ(echo_in_parallel(backward, connections, bytes, 1000), connections) << run.why();
    EXPECT_GE(b_echo.accepted(), connections + 1);
    EXPECT_GE(a_echo.accepted(), connections);

    // A's local program closes: the target's connection on B's side ends.
    {
        fd_t client(connect_loopback(closes));
        ASSERT_GE(client.fd, 0) << run.why();
        fd_t served(::accept4(watch.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(served.fd, 0);
        bound_waits(served.fd);
        ASSERT_TRUE(tunnel::test::write_all(client.fd, ping, sizeof ping));
        EXPECT_EQ(tunnel::test::read_n(served.fd, sizeof ping).size(), sizeof ping);
        ::close(client.fd);
        client.fd = -1;
        EXPECT_TRUE(tunnel::test::reads_end(served.fd)) << run.why();
    }
    // The target closes after its answer: A's local program reads the
    // answer, then the end.
    {
        fd_t client(connect_loopback(closes));
        ASSERT_GE(client.fd, 0) << run.why();
        bound_waits(client.fd);
        fd_t served(::accept4(watch.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(served.fd, 0);
        ASSERT_TRUE(tunnel::test::write_all(served.fd, ping, sizeof ping));
        ::close(served.fd);
        served.fd = -1;
        EXPECT_EQ(tunnel::test::read_n(client.fd, sizeof ping).size(), sizeof ping) << run.why();
        EXPECT_TRUE(tunnel::test::reads_end(client.fd)) << run.why();
    }

    // The script ran in A's tray, once for the whole session.
    const std::string started = run.s().a().tray().wait_for("script ");
    EXPECT_FALSE(started.empty()) << run.why();
    EXPECT_NE(started.substr(started.rfind(' ') + 1), "0") << started;
    EXPECT_TRUE(::test::wait_until([&] { return ::test::read_file(script_out) == "ran\n"; }))
        << ::test::read_file(script_out) << run.why();
}

// B's profile denies tunnels while its backend tells A they are active:
// B refuses A's request, and neither side ever listens.
TEST_P(tunnel_e2e, a_profile_without_tunnels_opens_no_port) {
    echo_server_t echo;
    const uint16_t forward = tunnel::test::free_port();
    const uint16_t backward = tunnel::test::free_port();
    tunnel_run_t run(GetParam(), "deny");
    ASSERT_TRUE(run.open("f" + std::to_string(forward) +
                         "=127.0.0.1:" + std::to_string(echo.port()) + ",b" +
                         std::to_string(backward) + "=127.0.0.1:" + std::to_string(echo.port())))
        << run.why();
    ASSERT_TRUE(::test::wait_until([&] {
        return run.s().b().trace().find("this side's profile denies tunnels") != std::string::npos;
    })) << run.why();
    for (uint16_t port : {forward, backward}) {
        fd_t fd(connect_loopback(port));
        EXPECT_LT(fd.fd, 0) << "port " << port << " listens\n" << run.why();
    }
    EXPECT_EQ(echo.accepted(), 0);
}

INSTANTIATE_TEST_SUITE_P(roads, tunnel_e2e, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& road) {
                             return std::string(road.param ? "direct" : "relay");
                         });

}  // namespace
}  // namespace service::two
