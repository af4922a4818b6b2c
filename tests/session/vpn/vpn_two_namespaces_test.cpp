// Two VPN endpoints, each on its own scheduler thread in a network
// namespace of its own, joined by an in-memory road between the threads:
// the VPN they agree on carries ping and a TCP stream from the viewer's
// namespace to the controlled side's, and a stop removes both devices.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "session/vpn/vpn_endpoint.h"
#include "tests/session/vpn/ns_side.h"
#include "tests/session/vpn/tun_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/wait.h"

namespace vpn {
namespace {

using test::ns_side_t;
using test::road_lock_t;

// Runs `body` on a thread of its own inside the namespace of `fd`.
template <typename F>
auto in_namespace(int fd, F body) {
    decltype(body()) result{};
    std::thread t([&] {
        if (::setns(fd, CLONE_NEWNET) == 0)
            result = body();
    });
    t.join();
    return result;
}

bool interface_exists(int fd, const std::string& name) {
    return in_namespace(fd, [&] { return ::if_nametoindex(name.c_str()) != 0; });
}

// The MTU of interface `name` in the namespace of `fd`; -1 when unreadable.
int interface_mtu(int fd, const std::string& name) {
    return in_namespace(fd, [&] { return test::interface_mtu(name); });
}

// The viewer and the controlled side on their threads, each in a new
// namespace; both threads end with the object.
struct two_sides_t {
    two_sides_t() : viewer(false, road), controlled(true, road) {
        viewer.peer = &controlled;
        controlled.peer = &viewer;
        a = std::thread([this] { viewer.thread_body(); });
        b = std::thread([this] { controlled.thread_body(); });
    }
    ~two_sides_t() {
        viewer.quit = true;
        controlled.quit = true;
        a.join();
        b.join();
        for (ns_side_t* s : {&viewer, &controlled})
            if (s->namespace_fd >= 0)
                ::close(s->namespace_fd);
    }
    bool started() {
        return ::test::wait_until([&] { return viewer.ready && controlled.ready; }) &&
               !viewer.failed && !controlled.failed;
    }

    road_lock_t road;
    ns_side_t viewer, controlled;
    std::thread a, b;
};

class vpn_two_namespaces : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || ::access("/dev/net/tun", F_OK) != 0)
            GTEST_SKIP() << "needs root and /dev/net/tun";
        sides_ = std::make_unique<two_sides_t>();
        ASSERT_TRUE(sides_->started()) << "unshare(CLONE_NEWNET) failed";
    }

    std::unique_ptr<two_sides_t> sides_;
};

TEST_F(vpn_two_namespaces, ping_and_tcp_cross_the_vpn_and_a_stop_removes_both_devices) {
    ns_side_t& viewer = sides_->viewer;
    ns_side_t& controlled = sides_->controlled;

    ipc::ipc_vpn_request_pkt_t start(0);
    start.address_a = vexnet::ip_address_t::v4(10, 0, 0, 0);
    start.address_d = vexnet::ip_address_t::v4(255, 255, 255, 252);
    viewer.run([&] { viewer.endpoint->on_local_request(start); });
    ASSERT_TRUE(::test::wait_until([&] { return viewer.state == 4 && controlled.state == 4; }));

    // Ping from the viewer's namespace to the controlled side's address.
    const int ping = in_namespace(viewer.namespace_fd, [] {
        return std::system("ping -n -c 3 -i 0.2 -W 10 10.0.0.1 >/dev/null 2>&1") + 1;
    });
    EXPECT_EQ(ping, 1) << "ping through the VPN failed";

    // A TCP stream from A to B's VPN address, echoed back whole.
    std::atomic<int> listener{-1};
    std::thread server([&] {
        (void)in_namespace(controlled.namespace_fd, [&] {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(7777);
            ::inet_pton(AF_INET, "10.0.0.1", &at.sin_addr);
            if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s, 1) != 0)
                return 0;
            listener = s;
            const int c = ::accept(s, nullptr, nullptr);
            std::vector<char> chunk(65536);
            for (ssize_t n; (n = ::read(c, chunk.data(), chunk.size())) > 0;)
                if (::write(c, chunk.data(), size_t(n)) != n)
                    break;
            ::close(c);
            return 0;
        });
    });
    ASSERT_TRUE(::test::wait_until([&] { return listener >= 0; }));
    const size_t total = 1 << 20;
    std::vector<char> sent(total), back;
    for (size_t i = 0; i < total; ++i)
        sent[i] = char(i * 131 + (i >> 9));
    (void)in_namespace(viewer.namespace_fd, [&] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(7777);
        ::inet_pton(AF_INET, "10.0.0.1", &to.sin_addr);
        if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(s);
            return 0;
        }
        std::thread writer([&] {
            for (size_t off = 0; off < total;) {
                const ssize_t n = ::write(s, sent.data() + off, total - off);
                if (n <= 0)
                    break;
                off += size_t(n);
            }
            ::shutdown(s, SHUT_WR);
        });
        std::vector<char> chunk(65536);
        for (ssize_t n; (n = ::read(s, chunk.data(), chunk.size())) > 0;)
            back.insert(back.end(), chunk.data(), chunk.data() + n);
        writer.join();
        ::close(s);
        return 0;
    });
    server.join();
    ::close(listener);
    EXPECT_EQ(back.size(), total);
    EXPECT_TRUE(back == sent);

    const std::string a_name = viewer.name(), b_name = controlled.name();
    ASSERT_FALSE(a_name.empty());
    ASSERT_FALSE(b_name.empty());
    EXPECT_TRUE(interface_exists(viewer.namespace_fd, a_name));
    EXPECT_TRUE(interface_exists(controlled.namespace_fd, b_name));
    // Both devices carry packets as large as a read takes.
    EXPECT_EQ(interface_mtu(viewer.namespace_fd, a_name), int(vpn_endpoint_t::device_mtu));
    EXPECT_EQ(interface_mtu(controlled.namespace_fd, b_name), int(vpn_endpoint_t::device_mtu));
    viewer.run([&] { viewer.endpoint->on_local_request(ipc::ipc_vpn_request_pkt_t(3)); });
    ASSERT_TRUE(::test::wait_until([&] { return viewer.state == 0 && controlled.state == 0; }));
    EXPECT_FALSE(interface_exists(viewer.namespace_fd, a_name));
    EXPECT_FALSE(interface_exists(controlled.namespace_fd, b_name));
}

// The route of `to` in the namespace of `fd`, as `ip route get` tells it.
std::string route_to(int fd, const char* to) {
    return in_namespace(fd, [&] {
        std::string out;
        const std::string command = std::string("ip route get ") + to + " 2>&1";
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, p))
                out += line;
            ::pclose(p);
        }
        return out;
    });
}

ipc::ipc_vpn_request_pkt_t automatic_start(const vexnet::ip_address_t& base,
                                           const vexnet::ip_address_t& mask) {
    ipc::ipc_vpn_request_pkt_t start(0);
    start.address_a = base;
    start.address_d = mask;
    return start;
}

// The controlled side routes 10.20.0.0/16 through a gateway: a viewer's
// automatic start there leaves that route alone, a start in public space
// is refused, and each start is reported to the viewer's local process.
TEST_F(vpn_two_namespaces, a_start_never_takes_over_a_route_of_the_controlled_side) {
    ns_side_t& viewer = sides_->viewer;
    ns_side_t& controlled = sides_->controlled;
    const int made = in_namespace(controlled.namespace_fd, [] {
        return std::system(
                   "ip link set lo up && ip link add qxgw0 type veth peer name qxgw1 && "
                   "ip addr add 192.168.77.1/24 dev qxgw0 && ip link set qxgw0 up && "
                   "ip link set qxgw1 up && "
                   "ip route add 10.20.0.0/16 via 192.168.77.2") +
               1;
    });
    ASSERT_EQ(made, 1) << "the gateway route could not be made";
    ASSERT_NE(route_to(controlled.namespace_fd, "10.20.1.1").find("via 192.168.77.2"),
              std::string::npos);

    const vexnet::ip_address_t mask16 = vexnet::ip_address_t::v4(255, 255, 0, 0);
    viewer.run([&] {
        viewer.endpoint->on_local_request(
            automatic_start(vexnet::ip_address_t::v4(10, 20, 0, 0), mask16));
    });
    ASSERT_TRUE(::test::wait_until([&] { return viewer.state == 4 && controlled.state == 4; }));
    EXPECT_NE(route_to(controlled.namespace_fd, "10.20.1.1").find("via 192.168.77.2"),
              std::string::npos);
    viewer.run([&] { viewer.endpoint->on_local_request(ipc::ipc_vpn_request_pkt_t(3)); });
    ASSERT_TRUE(::test::wait_until([&] { return viewer.state == 0 && controlled.state == 0; }));

    constexpr int report_error = 3;
    for (const ipc::ipc_vpn_request_pkt_t& start :
         {automatic_start(vexnet::ip_address_t::v4(8, 8, 0, 0), mask16), [] {
              ipc::ipc_vpn_request_pkt_t fixed(1);
              fixed.address_b = vexnet::ip_address_t::v4(10, 20, 0, 1);
              fixed.address_c = vexnet::ip_address_t::v4(10, 20, 0, 2);
              fixed.address_d = vexnet::ip_address_t::v4(255, 255, 0, 0);
              return fixed;
          }()}) {
        SCOPED_TRACE(start.kind == 0 ? "auto: 8.8.0.0/16" : "fixed: 10.20.0.1,10.20.0.2/16");
        const int before = viewer.reports;
        viewer.run([&] { viewer.endpoint->on_local_request(start); });
        EXPECT_TRUE(::test::wait_until(
            [&] { return viewer.reports > before && viewer.last_report >> 8 == report_error; }));
        EXPECT_TRUE(viewer.name().empty());
        EXPECT_TRUE(controlled.name().empty());
        EXPECT_NE(route_to(controlled.namespace_fd, "10.20.1.1").find("via 192.168.77.2"),
                  std::string::npos);
        EXPECT_NE(route_to(controlled.namespace_fd, "8.8.8.8").find("unreachable"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace vpn
