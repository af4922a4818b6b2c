// The relay against hostile clients, in one run each: a good client's
// register and look-up time with and without an attack beside it (idle
// links, a burst of connections ahead of it in the accept queue, links
// holding partial frames, a tunnel-request flood towards its target), and
// the relay's memory after one client stored 5,000 values (bounded by the
// per-client cap). Counters: the median times with and without, their
// ratio (1.3 or less is the aim for idle links, 1.5 for the others), and
// the memory grown.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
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

// The median of `tries` runs of register_and_look_up that succeeded
// (negative when none did); `failed` counts the others.
double median_register_and_look_up(uint16_t port, uint32_t peer, int identity, int tries,
                                   int& failed) {
    std::vector<double> times;
    for (int i = 0; i < tries; ++i) {
        const double t = register_and_look_up(port, peer, identity);
        if (t < 0)
            ++failed;
        else
            times.push_back(t);
    }
    if (times.empty())
        return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The attacks a good client must not feel, each set up against a running
// relay and the good client's look-up target, and undone by its
// destructor. `ready` says when the relay carries the attack.
struct attack_t {
    virtual ~attack_t() = default;
    virtual bool start(relay::test::relay_runner_t& relay, relay::test::test_client_t& target) = 0;
    // Resident bytes the relay took per attacking link; 0: not measured.
    virtual double bytes_per_link() const { return 0; }
};

// Idle links: TCP connections whose TLS handshake never comes, each a link
// fiber and a watched descriptor on the relay.
struct idle_links_t : attack_t {
    explicit idle_links_t(int size) : count(size) {}
    ~idle_links_t() override {
        for (int fd : fds)
            ::close(fd);
    }
    bool start(relay::test::relay_runner_t& relay, relay::test::test_client_t&) override {
        const double before = resident_bytes();
        while (int(fds.size()) < count) {
            const int fd = vexnet::test::raw_connect(vexnet::test::loopback4(), relay.port());
            if (fd < 0)
                return false;
            fds.push_back(fd);
        }
        const size_t want = size_t(count);
        if (!relay.wait_until([&](relay::server_t& s) { return s.link_count() > want; }, 60000))
            return false;
        // Every link has started its handshake a few loop passes later
        // (the link's fiber, then its stream's).
        for (int pass = 0; pass < 3; ++pass)
            relay.call([](relay::server_t&) {});
        grown = resident_bytes() - before;
        return true;
    }
    double bytes_per_link() const override { return count > 0 ? grown / count : 0; }
    int count;
    double grown = 0;
    std::vector<int> fds;
};

// A burst of connections made just before the good client, not yet
// accepted: the good client waits in the accept queue behind them.
struct connect_burst_t : idle_links_t {
    using idle_links_t::idle_links_t;
    bool start(relay::test::relay_runner_t& relay, relay::test::test_client_t&) override {
        while (int(fds.size()) < count) {
            const int fd = vexnet::test::raw_connect(vexnet::test::loopback4(), relay.port());
            if (fd < 0)
                return false;
            fds.push_back(fd);
        }
        return true;
    }
};

// Links that each announce a frame of the largest size and send a few
// bytes of it, then nothing: the relay holds partial frames.
struct partial_frames_t : attack_t {
    explicit partial_frames_t(int size) : count(size) {}
    bool start(relay::test::relay_runner_t& relay, relay::test::test_client_t&) override {
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<relay::test::test_client_t>();
            if (!c->connect(relay.port(), relay::test::client_identity(3 + i % 4)))
                return false;
            const std::string head("\xff\xff\x00\x00\x06", 5);
            if (!c->send_raw(head))
                return false;
            clients.push_back(std::move(c));
        }
        return true;
    }
    int count;
    std::vector<std::unique_ptr<relay::test::test_client_t>> clients;
};

// One client files tunnel requests under stream ids 1 to `count` towards
// the good client's target, which never answers them.
struct tunnel_flood_t : attack_t {
    explicit tunnel_flood_t(int size) : count(size) {}
    bool start(relay::test::relay_runner_t& relay, relay::test::test_client_t& target) override {
        if (!flooder.connect(relay.port(), relay::test::client_identity(7)))
            return false;
        for (int id = 1; id <= count; ++id) {
            vexnet::relay_pkt_08_t flood(0, target.welcome.client_id, uint16_t(id), {});
            flood.request_id = uint32_t(id);
            if (!flooder.send(flood))
                return false;
        }
        return true;
    }
    int count;
    relay::test::test_client_t flooder;
};

// A good client's register and look-up with and without one attack, in
// one run: the median of a few tries each, alternating, per iteration.
template <typename Attack>
void good_client_against(benchmark::State& state, int size) {
    base::log_set_max_level(base::log_error);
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
    std::vector<double> quiet, busy, per_link;
    int quiet_failed = 0, busy_failed = 0;
    for (auto _ : state) {
        const double q = median_register_and_look_up(relay.port(), peer, 1, 3, quiet_failed);
        {
            Attack attack(size);
            if (!attack.start(relay, target)) {
                state.SkipWithError("the attack did not start");
                return;
            }
            const double b = median_register_and_look_up(relay.port(), peer, 2, 3, busy_failed);
            if (b >= 0)
                busy.push_back(b);
            if (attack.bytes_per_link() > 0)
                per_link.push_back(attack.bytes_per_link());
        }
        if (q >= 0)
            quiet.push_back(q);
        (void)relay.wait_until([](relay::server_t& s) { return s.link_count() <= 1; }, 60000);
    }
    // A try that failed (the client gives up after 5 s) counts apart.
    state.counters["quiet_failed"] = quiet_failed;
    if (!per_link.empty()) {
        // The first links pay for the allocator's and the stack cache's
        // growth; the median is what one more idle link costs.
        std::sort(per_link.begin(), per_link.end());
        state.counters["link_KB"] = per_link[per_link.size() / 2] / 1024;
    }
    state.counters["attacked_failed"] = busy_failed;
    if (quiet.empty() || busy.empty())
        return;
    std::sort(quiet.begin(), quiet.end());
    std::sort(busy.begin(), busy.end());
    const double q = quiet[quiet.size() / 2], b = busy[busy.size() / 2];
    state.counters["quiet_ms"] = q * 1e3;
    state.counters["attacked_ms"] = b * 1e3;
    state.counters["ratio"] = q > 0 ? b / q : 0;
}

// Goal: 1.3 or less with 3,000 idle links.
void relay_good_client_beside_idle_links(benchmark::State& state) {
    good_client_against<idle_links_t>(state, int(state.range(0)));
}
BENCHMARK(relay_good_client_beside_idle_links)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// Goal for these: 1.5 or less.
void relay_good_client_behind_a_connect_burst(benchmark::State& state) {
    good_client_against<connect_burst_t>(state, int(state.range(0)));
}
BENCHMARK(relay_good_client_behind_a_connect_burst)
    ->Arg(2200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void relay_good_client_beside_partial_frames(benchmark::State& state) {
    good_client_against<partial_frames_t>(state, int(state.range(0)));
}
BENCHMARK(relay_good_client_beside_partial_frames)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void relay_good_client_beside_a_tunnel_flood(benchmark::State& state) {
    good_client_against<tunnel_flood_t>(state, int(state.range(0)));
}
BENCHMARK(relay_good_client_beside_a_tunnel_flood)
    ->Arg(100)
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
