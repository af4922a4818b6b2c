// The VPN between two namespaces joined by a veth pair (A 10.77.0.1, B
// 10.77.0.2), each side's endpoint on a scheduler thread of its own in its
// namespace, their packets on an in-memory road between the threads; each
// figure beside its baseline over the veth in the same run:
// - round trip: 2000 UDP echoes of 64 bytes from A to B, p50 and p99, over
//   the veth and through the VPN (reported);
// - bulk: 256 MiB over one TCP connection from A to B, over the veth and
//   through the VPN (goal: the VPN at least 0.3 of the veth), medians of
//   three rounds; also through the VPN with both devices at the kernel's
//   MTU of 1500 (reported).
// Needs root (namespaces, /dev/net/tun); the namespaces go with the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/session/vpn/ns_side.h"
#include "tests/support/netns_topology.h"

namespace {

using clock_type = std::chrono::steady_clock;

sockaddr_in address_of(const char* text, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

// Runs `body` on a thread inside namespace `ns`.
template <typename F>
void in_space(const std::string& ns, F body) {
    std::thread t([&] {
        if (::test::netns_topology_t::enter(ns))
            body();
    });
    t.join();
}

// Round trips of 64-byte UDP datagrams from A to `to` (an echo in B):
// p50 and p99 in microseconds.
std::pair<double, double> round_trips(const ::test::netns_topology_t& net, const char* to,
                                      uint16_t port) {
    std::atomic<bool> listening{false}, done{false};
    std::thread echo([&] {
        in_space(net.b(), [&] {
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const sockaddr_in at = address_of(to, port);
            const timeval limit{0, 200000};
            ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            if (::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
                return;
            listening = true;
            char buffer[256];
            while (!done) {
                sockaddr_in from{};
                socklen_t n = sizeof from;
                const ssize_t got =
                    ::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
                if (got > 0)
                    (void)::sendto(s, buffer, size_t(got), 0, reinterpret_cast<sockaddr*>(&from),
                                   n);
            }
            ::close(s);
        });
    });
    while (!listening)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> times;
    in_space(net.a(), [&] {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const timeval limit{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const sockaddr_in at = address_of(to, port);
        char buffer[64] = {};
        for (int i = 0; i < 2000; ++i) {
            const auto start = clock_type::now();
            (void)::sendto(s, buffer, sizeof buffer, 0, reinterpret_cast<const sockaddr*>(&at),
                           sizeof at);
            if (::recv(s, buffer, sizeof buffer, 0) <= 0)
                continue;
            times.push_back(
                std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        }
        ::close(s);
    });
    done = true;
    echo.join();
    if (times.empty())
        return {0, 0};
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

// Seconds to move `bytes` over one TCP connection from A to `to` in B.
double bulk(const ::test::netns_topology_t& net, const char* to, uint16_t port, size_t bytes) {
    std::atomic<bool> listening{false};
    std::thread sink([&] {
        in_space(net.b(), [&] {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            const sockaddr_in at = address_of(to, port);
            if (::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
                ::listen(s, 1) != 0)
                return;
            listening = true;
            const int c = ::accept(s, nullptr, nullptr);
            std::vector<char> chunk(1 << 16);
            while (::read(c, chunk.data(), chunk.size()) > 0) {}
            ::close(c);
            ::close(s);
        });
    });
    while (!listening)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double seconds = 0;
    in_space(net.a(), [&] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in at = address_of(to, port);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            ::close(s);
            return;
        }
        std::vector<char> chunk(1 << 16, 'v');
        const auto start = clock_type::now();
        for (size_t sent = 0; sent < bytes;) {
            const ssize_t n = ::write(s, chunk.data(), std::min(chunk.size(), bytes - sent));
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        ::shutdown(s, SHUT_WR);
        char c;
        (void)::read(s, &c, 1);  // the sink's close: every byte arrived
        seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        ::close(s);
    });
    sink.join();
    return seconds;
}

void BM_vpn_against_veth(benchmark::State& state) {
    ::test::netns_topology_t net(::test::netns_topology_t::veth_pair);
    if (!net.made()) {
        state.SkipWithError(net.why_not().c_str());
        return;
    }
    using vpn::test::ns_side_t;
    vpn::test::road_lock_t road;
    ns_side_t viewer(false, road), controlled(true, road);
    viewer.peer = &controlled;
    controlled.peer = &viewer;
    // Each side sleeps until the road brings it something, as a session's
    // fiber sleeps until its connection does.
    viewer.blocking = controlled.blocking = true;
    std::thread a([&] { viewer.thread_body(net.a()); });
    std::thread b([&] { controlled.thread_body(net.b()); });
    while (!viewer.ready || !controlled.ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ipc::ipc_vpn_request_pkt_t start(0);
    start.address_a = vexnet::ip_address_t::v4(10, 0, 0, 0);
    start.address_d = vexnet::ip_address_t::v4(255, 255, 255, 252);
    viewer.run([&] { viewer.endpoint->on_local_request(start); });
    const auto deadline = clock_type::now() + std::chrono::seconds(30);
    while ((viewer.state != 4 || controlled.state != 4) && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t bytes = size_t(256) << 20;
    // The devices at the MTU the endpoint sets, or at the kernel's 1500:
    // 5 packets per credit round trip then carry 7,500 bytes.
    const auto set_mtu = [&](const char* mtu) {
        for (ns_side_t* side : {&viewer, &controlled}) {
            const std::string space = side == &viewer ? net.a() : net.b();
            const std::string command =
                "ip -n " + space + " link set " + side->name() + " mtu " + mtu;
            if (std::system(command.c_str()) != 0)
                return false;
        }
        return true;
    };
    const std::string endpoint_mtu = std::to_string(vpn::vpn_endpoint_t::device_mtu);
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    for (auto _ : state) {
        if (viewer.state != 4 || controlled.state != 4) {
            state.SkipWithError("the VPN did not start");
            break;
        }
        const auto veth_rtt = round_trips(net, "10.77.0.2", 7001);
        const auto vpn_rtt = round_trips(net, "10.0.0.1", 7002);
        // Three rounds, each road in turn, so that the machine's load
        // falls on all of them alike; medians.
        std::vector<double> veth_s, vpn_s, vpn_1500_s;
        uint16_t port = 7003;
        for (int round = 0; round < 3; ++round) {
            veth_s.push_back(bulk(net, "10.77.0.2", port++, bytes));
            vpn_s.push_back(bulk(net, "10.0.0.1", port++, bytes));
            if (!set_mtu("1500")) {
                state.SkipWithError("the MTU cannot be set");
                break;
            }
            vpn_1500_s.push_back(bulk(net, "10.0.0.1", port++, bytes));
            (void)set_mtu(endpoint_mtu.c_str());
        }
        const double veth = median(veth_s), vpn = median(vpn_s), vpn_1500 = median(vpn_1500_s);
        state.counters["veth_rtt_p50_us"] = veth_rtt.first;
        state.counters["veth_rtt_p99_us"] = veth_rtt.second;
        state.counters["vpn_rtt_p50_us"] = vpn_rtt.first;
        state.counters["vpn_rtt_p99_us"] = vpn_rtt.second;
        state.counters["veth_MiB_s"] = veth > 0 ? 256 / veth : 0;
        state.counters["vpn_MiB_s"] = vpn > 0 ? 256 / vpn : 0;
        state.counters["vpn_over_veth"] = vpn > 0 ? veth / vpn : 0;
        state.counters["mtu1500_MiB_s"] = vpn_1500 > 0 ? 256 / vpn_1500 : 0;
        state.counters["mtu1500_over_veth"] = vpn_1500 > 0 ? veth / vpn_1500 : 0;
    }
    viewer.finish();
    controlled.finish();
    a.join();
    b.join();
    for (int fd : {viewer.namespace_fd, controlled.namespace_fd})
        if (fd >= 0)
            ::close(fd);
}
BENCHMARK(BM_vpn_against_veth)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
