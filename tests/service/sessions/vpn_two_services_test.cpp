// The VPN end to end: a real quenlix-relay and two `quenlix
// --local-service`, in network namespaces of the test's own (their TUN
// devices must not appear on the machine running the tests). A's stand-in
// front end asks for the VPN, B's stand-in backend reports whether B's
// profile allows it and answers the service's request for the open order.
// In one namespace both services agree, open and remove their devices, or
// open none; with A and B in two namespaces joined by a veth, ping and TCP
// cross the VPN the two services carry.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"
#include "tests/support/netns_topology.h"
#include "tests/support/wait.h"

namespace service::two {
namespace {

// Runs `body` on a thread inside a new network namespace whose loopback
// is up; every process it starts lives there too. "" when it ran.
std::string in_own_namespace(const std::function<void()>& body) {
    if (::geteuid() != 0)
        return "network namespaces need root";
    if (::access("/dev/net/tun", F_OK) != 0)
        return "/dev/net/tun is missing";
    const std::string ip = ::test::ip_path();
    if (ip.empty())
        return "ip (iproute2) is missing";
    std::string why_not;
    std::thread runner([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why_not = "unshare(CLONE_NEWNET) failed";
            return;
        }
        if (std::system((ip + " link set lo up").c_str()) != 0) {
            why_not = "loopback of the namespace stays down";
            return;
        }
        body();
    });
    runner.join();
    return why_not;
}

// The TUN interfaces of the calling thread's namespace.
int tun_count() {
    int n = 0;
    if (struct if_nameindex* names = ::if_nameindex()) {
        for (struct if_nameindex* i = names; i->if_index != 0; ++i)
            n += std::string(i->if_name).rfind("tun", 0) == 0;
        ::if_freenameindex(names);
    }
    return n;
}

// B's backend reports `b_vpn` ("open" or "deny") for B's profile.
std::unique_ptr<two_services_t> services(bool direct, const std::string& b_vpn) {
    return std::make_unique<two_services_t>(false, direct, false, "", "qx.features.vpn=true\n", 0,
                                            [b_vpn](side_t& side) {
                                                if (side.name() == "B")
                                                    side.add_env("QX_STANDIN_VPN=" + b_vpn);
                                            });
}

std::string why(two_services_t& s, line_child_t& fe) {
    return fe.lines() + "--- front end's standard error:\n" +
           ::test::read_file(s.a().home() + "/frontend.stderr") + s.traces();
}

class vpn_e2e : public testing::TestWithParam<bool> {};

// Automatic addressing: B takes 10.0.0.1, A 10.0.0.2, both devices stand,
// and the front end's stop removes both.
TEST_P(vpn_e2e, automatic_vpn_opens_both_devices_and_a_stop_removes_them) {
    const bool direct = GetParam();
    const std::string why_not = in_own_namespace([direct] {
        auto s = services(direct, "open");
        ASSERT_TRUE(s->ready());
        ASSERT_EQ(tun_count(), 0);
        auto fe = start_frontend(*s, direct, {"--vpn=auto:10.0.0.0/255.255.255.252", "--vpn-stop"});
        ASSERT_FALSE(fe->wait_for("vpn stop sent", 60000).empty()) << why(*s, *fe);
        // The stop goes on the running state's report; the addresses come
        // just before or after it.
        const std::string addresses = "vpn addresses 10.0.0.1 10.0.0.2";
        EXPECT_TRUE(fe->lines().find(addresses) != std::string::npos ||
                    !fe->wait_for(addresses, 60000).empty())
            << why(*s, *fe);
        // Both sides stop: their devices leave the namespace.
        EXPECT_TRUE(::test::wait_until([] { return tun_count() == 0; }));
        const std::string b_trace = s->b().trace();
        EXPECT_NE(b_trace.find("VPN device tun"), std::string::npos) << why(*s, *fe);
        EXPECT_NE(s->a().trace().find("VPN device tun"), std::string::npos) << why(*s, *fe);
    });
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
}

// B's profile denies the VPN although its backend announces it: B's
// service refuses the start, A's front end hears error 4, no device opens.
TEST_P(vpn_e2e, a_profile_without_vpn_opens_no_device) {
    const bool direct = GetParam();
    const std::string why_not = in_own_namespace([direct] {
        auto s = services(direct, "deny");
        ASSERT_TRUE(s->ready());
        auto fe = start_frontend(*s, direct, {"--vpn=auto:10.0.0.0/255.255.255.252"});
        EXPECT_FALSE(fe->wait_for("vpn state 3 4", 60000).empty()) << why(*s, *fe);
        EXPECT_EQ(tun_count(), 0);
        EXPECT_EQ(s->b().trace().find("VPN device tun"), std::string::npos);
    });
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
}

// Runs `body` on a thread inside the topology's namespace `space`.
void in_space(const std::string& space, const std::function<void()>& body) {
    std::thread t([&] {
        if (::test::netns_topology_t::enter(space))
            body();
    });
    t.join();
}

int tun_count_in(const std::string& space) {
    int n = -1;
    in_space(space, [&] { n = tun_count(); });
    return n;
}

// `bytes` of a pattern over one TCP connection from A to B's VPN address:
// true when B read exactly the bytes A wrote.
bool tcp_crosses(const ::test::netns_topology_t& net, const char* to, size_t bytes,
                 std::string& why_not) {
    const auto pattern = [](size_t at) { return char((at * 131 + at / 4093) & 0xff); };
    std::atomic<int> listening{0};
    size_t received = 0;
    bool equal = true;
    std::thread sink([&] {
        in_space(net.b(), [&] {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(7300);
            ::inet_pton(AF_INET, to, &at.sin_addr);
            if (::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
                ::listen(s, 1) != 0) {
                listening = -1;
                ::close(s);
                return;
            }
            listening = 1;
            const int c = ::accept(s, nullptr, nullptr);
            std::vector<char> chunk(1 << 16);
            for (ssize_t n; (n = ::read(c, chunk.data(), chunk.size())) > 0;) {
                for (ssize_t i = 0; i < n && equal; ++i)
                    equal = chunk[size_t(i)] == pattern(received + size_t(i));
                received += size_t(n);
            }
            ::close(c);
            ::close(s);
        });
    });
    if (!::test::wait_until([&] { return listening != 0; }) || listening < 0) {
        why_not = "B cannot listen on its VPN address";
        sink.join();
        return false;
    }
    size_t sent = 0;
    in_space(net.a(), [&] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(7300);
        ::inet_pton(AF_INET, to, &at.sin_addr);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) {
            std::vector<char> chunk(1 << 16);
            while (sent < bytes) {
                const size_t n = std::min(chunk.size(), bytes - sent);
                for (size_t i = 0; i < n; ++i)
                    chunk[i] = pattern(sent + i);
                const ssize_t w = ::write(s, chunk.data(), n);
                if (w <= 0)
                    break;
                sent += size_t(w);
            }
        }
        ::close(s);
    });
    sink.join();
    why_not = "A sent " + std::to_string(sent) + ", B read " + std::to_string(received) +
              (equal ? "" : ", not the bytes sent");
    return sent == bytes && received == bytes && equal;
}

// A and B in two namespaces joined by a veth (A 10.77.0.1, B 10.77.0.2, the
// relay in A), each service and its helpers in its own namespace: the
// session's VPN puts a device in each namespace, A's ping of B's VPN
// address is answered and 64 MiB of TCP arrive intact through the two
// services; the viewer's end takes both devices away.
class vpn_e2e_two_namespaces : public testing::TestWithParam<bool> {};

TEST_P(vpn_e2e_two_namespaces, ping_and_tcp_cross_the_services_vpn) {
    const bool direct = GetParam();
    if (::geteuid() != 0 || ::access("/dev/net/tun", F_OK) != 0 || ::test::ip_path().empty())
        GTEST_SKIP() << "needs root, /dev/net/tun and ip";
    if (::access("/usr/bin/ping", X_OK) != 0 && ::access("/bin/ping", X_OK) != 0)
        GTEST_SKIP() << "ping (iputils-ping) is missing";
    ::test::netns_topology_t net(::test::netns_topology_t::veth_pair);
    if (!net.made())
        GTEST_SKIP() << net.why_not();
    two_services_t s(
        false, direct, false, "", "qx.features.vpn=true\n", 0,
        [&net](side_t& side) {
            const bool b = side.name() == "B";
            side.set_wrapper(::test::netns_topology_t::exec_in(b ? net.b() : net.a()));
            if (b)
                side.add_env("QX_STANDIN_VPN=open");
        },
        "10.77.0.1", ::test::netns_topology_t::exec_in(net.a()));
    ASSERT_TRUE(s.ready()) << s.traces();
    ::test::child_options_t o = s.a().options();
    o.error_file = s.a().home() + "/frontend.stderr";
    auto fe = std::make_unique<line_child_t>(
        s.a().command({::test::helper_path("frontend_standin"), "--namespace=" + s.a().prefix(),
                       "--type=1",
                       "--address=" + (direct ? "10.77.0.2:" + std::to_string(s.b().port())
                                              : std::to_string(s.b().id())),
                       "--channels=61", "--timeout=600000", std::string("--password=") + b_password,
                       "--vpn=auto:10.0.0.0/255.255.255.252"}),
        o);
    ASSERT_FALSE(fe->wait_for("vpn addresses 10.0.0.1 10.0.0.2", 60000).empty()) << why(s, *fe);
    EXPECT_EQ(tun_count_in(net.a()), 1);
    EXPECT_EQ(tun_count_in(net.b()), 1);
    EXPECT_EQ(tun_count(), 0) << "a device in the test's own namespace";

    std::vector<std::string> ping = ::test::netns_topology_t::exec_in(net.a());
    for (const char* arg : {"ping", "-c", "5", "-i", "0.2", "-W", "10", "10.0.0.1"})
        ping.push_back(arg);
    ::test::child_options_t po;
    po.output_file = s.a().home() + "/ping.out";
    ::test::child_process_t pinger(ping, po);
    EXPECT_EQ(pinger.wait_exit_for(60000), 0) << ::test::read_file(po.output_file);
    EXPECT_NE(::test::read_file(po.output_file).find("5 received"), std::string::npos)
        << ::test::read_file(po.output_file);

    std::string tcp;
    EXPECT_TRUE(tcp_crosses(net, "10.0.0.1", size_t(64) << 20, tcp)) << tcp;

    fe->child().kill(SIGTERM);
    (void)fe->child().wait_exit_for(::test::wait_ceiling_ms);
    EXPECT_TRUE(::test::wait_until([&] {
        return tun_count_in(net.a()) == 0 && tun_count_in(net.b()) == 0;
    })) << s.traces();
}

INSTANTIATE_TEST_SUITE_P(roads, vpn_e2e_two_namespaces, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& road) {
                             return std::string(road.param ? "direct" : "relay");
                         });

INSTANTIATE_TEST_SUITE_P(roads, vpn_e2e, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& road) {
                             return std::string(road.param ? "direct" : "relay");
                         });

}  // namespace
}  // namespace service::two
