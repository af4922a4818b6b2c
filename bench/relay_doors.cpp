// The relay against hostile clients, in one run each: a good client's
// register and look-up time with idle links held open beside it (the
// reactor's wait must not grow with them), and the relay's memory after
// one client stored 5,000 values (bounded by the per-client cap).
// Counters: the times with and without, their ratio (1.3 or less is the
// aim), and the memory grown.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "tests/relay/relay_fixture.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_services.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Resident bytes of this process.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// One good client: connects (its hello registers it) and looks up `peer`;
// the seconds that took, or a negative value on failure.
double register_and_look_up(uint16_t port, uint32_t peer, int identity) {
    const auto t0 = clock_type::now();
    relay::test::test_client_t c;
    if (!c.connect(port, relay::test::client_identity(identity)))
        return -1;
    vexnet::relay_pkt_06_t lookup(peer);
    lookup.request_id = 1;
    vexnet::relay_pkt_07_t answer;
    if (!c.send(lookup) || !c.expect(answer) || !(answer.result == vexnet_success))
        return -1;
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void relay_good_client_beside_idle_links(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    const int idle = int(state.range(0));
    // Idle links stay for the run instead of timing out in their handshake.
    relay::server_settings_t settings;
    settings.handshake_ms = 600000;
    relay::test::relay_runner_t relay(settings);
    relay::test::test_client_t target;
    if (!target.connect(relay.port(), relay::test::client_identity(0))) {
        state.SkipWithError("no relay link");
        return;
    }
    const uint32_t peer = target.welcome.client_id;
    double quiet = 0, busy = 0;
    std::vector<int> links;
    for (auto _ : state) {
        quiet += register_and_look_up(relay.port(), peer, 1);
        // Idle links: TCP connections whose TLS handshake never comes,
        // each a link fiber and a watched descriptor on the relay.
        while (int(links.size()) < idle) {
            const int fd = vexnet::test::raw_connect(vexnet::test::loopback4(), relay.port());
            if (fd < 0)
                break;
            links.push_back(fd);
        }
        if (!relay.wait_until([&](relay::server_t& s) { return s.link_count() > size_t(idle); },
                              60000)) {
            state.SkipWithError("the idle links did not arrive");
            break;
        }
        busy += register_and_look_up(relay.port(), peer, 2);
        for (int fd : links)
            ::close(fd);
        links.clear();
        (void)relay.wait_until([](relay::server_t& s) { return s.link_count() <= 1; }, 60000);
    }
    const double n = double(state.iterations());
    state.counters["quiet_ms"] = quiet / n * 1e3;
    state.counters["idle_links_ms"] = busy / n * 1e3;
    state.counters["ratio"] = quiet > 0 ? busy / quiet : 0;
}
BENCHMARK(relay_good_client_beside_idle_links)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void relay_memory_after_value_store_sets(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    relay::test::relay_runner_t relay;
    relay::test::test_client_t a;
    if (!a.connect(relay.port(), relay::test::client_identity(0))) {
        state.SkipWithError("no relay link");
        return;
    }
    const std::string value(63000, 'v');
    double grown = 0;
    uint32_t id = 0;
    for (auto _ : state) {
        const double before = resident_bytes();
        for (int i = 0; i < 5000; ++i) {
            vexnet::relay_pkt_23_t set(vexnet::relay_pkt_23_t::kind_set, uint64_t(i),
                                       base::string_t(value.c_str()));
            set.request_id = ++id;
            vexnet::relay_pkt_24_t answer;
            if (!a.send(set) || !a.expect(answer)) {
                state.SkipWithError("no answer");
                return;
            }
        }
        grown += resident_bytes() - before;
    }
    state.counters["grown_MB"] = grown / double(state.iterations()) / 1e6;
}
BENCHMARK(relay_memory_after_value_store_sets)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
