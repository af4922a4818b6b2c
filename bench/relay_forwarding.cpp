// Forwarding through the relay: bytes per second from one client to
// another over a relay tunnel on loopback, in 60 KiB frames, beside the
// same frames over one direct loopback TLS connection in the same run.
// Counters: both rates and their ratio (the relay adds a hop and a
// second TLS layer, its two ends on threads of their own; 0.7 or more is
// the aim), and the cores each road kept busy. relay_round_trip times
// small frames there and back through a relay with one thread beside one
// with the default threads, in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "bench/bench_stats.h"
#include "tests/relay/relay_fixture.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_services.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr uint32_t frame_payload = 60 * 1024;
constexpr int frames_per_round = 256;  // 15 MiB

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// CPU seconds of the whole process (every thread) so far.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the threads `tids` of this process ran so far (the
// scheduler's own count, in nanoseconds, not clock ticks).
double threads_cpu_seconds(const std::vector<int32_t>& tids) {
    double sum = 0;
    for (int32_t tid : tids) {
        const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1)
                sum += double(ns) / 1e9;
            std::fclose(f);
        }
    }
    return sum;
}

// One length-prefixed frame of stream `stream_id` with the payload.
std::string wire_frame(uint16_t stream_id) {
    std::string f;
    const uint32_t body = frame_payload + 2;
    f.push_back(char(body >> 8));
    f.push_back(char(body));
    f.push_back(char(stream_id >> 8));
    f.push_back(char(stream_id));
    f.append(frame_payload, 'r');
    return f;
}

// Writes the frames on one thread while `reader` takes them on this one;
// the rate, and the cores the process kept busy meanwhile in `cores`.
double timed_transfer(SSL* writer, const std::function<bool(std::string&)>& read_frame,
                      uint16_t stream_id, double& cores) {
    const std::string wire = wire_frame(stream_id);
    const double cpu0 = process_cpu_seconds();
    const auto t0 = clock_type::now();
    std::thread sender([&] {
        for (int i = 0; i < frames_per_round; ++i)
            if (SSL_write(writer, wire.data(), int(wire.size())) != int(wire.size()))
                return;
    });
    std::string frame;
    int got = 0;
    while (got < frames_per_round && read_frame(frame))
        ++got;
    const double s = seconds_since(t0);
    cores += (process_cpu_seconds() - cpu0) / s;
    sender.join();
    return got == frames_per_round ? double(frames_per_round) * frame_payload / s : 0;
}

// A TLS server thread on loopback that reads frames from one client.
struct direct_peer_t {
    int listener = -1;
    uint16_t port = 0;
    direct_peer_t() { listener = vexnet::test::raw_listen(port); }
    ~direct_peer_t() { ::close(listener); }
};

// Two clients of one relay with a tunnel between them: `a` sends on
// stream 9, `b` on stream 7.
struct tunnel_t {
    relay::test::test_client_t a, b;
    // An error text, or null once the tunnel stands.
    const char* open(uint16_t port) {
        if (!a.connect(port, relay::test::client_identity(0)) ||
            !b.connect(port, relay::test::client_identity(1)))
            return "no relay link";
        vexnet::relay_pkt_08_t request(0, b.welcome.client_id, 7, {});
        request.request_id = 1;
        vexnet::relay_pkt_0a_t offer;
        vexnet::relay_pkt_09_t answer;
        if (!a.send(request) || !b.expect(offer) ||
            !b.send(vexnet::relay_pkt_0b_t(offer.attempt_id, 9, {})) || !a.expect(answer))
            return "no tunnel";
        return nullptr;
    }
};

// Through a relay with `threads` schedulers for its links.
void forward_through_relay(benchmark::State& state, uint32_t threads) {
    base::log_set_max_level(base::log_error);
    relay::server_settings_t settings;
    settings.threads = threads;
    if (settings.threads > 1)
        relay::keep_frame_memory();
    relay::test::relay_runner_t relay(settings);
    tunnel_t tunnel;
    if (const char* error = tunnel.open(relay.port())) {
        state.SkipWithError(error);
        return;
    }
    relay::test::test_client_t& a = tunnel.a;
    relay::test::test_client_t& b = tunnel.b;

    // The direct road: one TLS connection, the same frames.
    direct_peer_t peer;
    relay::test::test_client_t direct_writer;
    SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(server_ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(server_ctx, TLS1_2_VERSION);
    SSL_CTX_use_PrivateKey(server_ctx, relay::test::shared_identity().key.get());
    SSL_CTX_use_certificate(server_ctx, relay::test::shared_identity().certificate.get());
    SSL* server = nullptr;
    int server_fd = -1;
    std::thread accepting([&] {
        server_fd = ::accept(peer.listener, nullptr, nullptr);
        server = SSL_new(server_ctx);
        SSL_set_fd(server, server_fd);
        if (SSL_accept(server) != 1) {
            SSL_free(server);
            server = nullptr;
        }
    });
    const bool opened = direct_writer.open(peer.port, &relay::test::client_identity(0));
    accepting.join();
    if (!opened || !server) {
        state.SkipWithError("no direct connection");
        return;
    }
    auto read_direct = [&](std::string& out) { return relay::test::read_tls_frame(server, out); };

    std::vector<int32_t> relay_tids;
    relay.call([&](relay::server_t& s) { relay_tids = s.link_thread_ids(); });
    double relayed = 0, direct = 0, relay_cores = 0, direct_cores = 0, relay_cpu = 0;
    for (auto _ : state) {
        // QX_PERF_CTL: a profile of the relay road alone.
        bench::perf_switch(true);
        const double cpu0 = threads_cpu_seconds(relay_tids);
        relayed += timed_transfer(
            a.ssl(), [&](std::string& f) { return b.read_frame(f); }, 9, relay_cores);
        relay_cpu += threads_cpu_seconds(relay_tids) - cpu0;
        bench::perf_switch(false);
        direct += timed_transfer(direct_writer.ssl(), read_direct, 9, direct_cores);
    }
    const double n = double(state.iterations());
    state.counters["relay_MBps"] = relayed / n / 1e6;
    state.counters["direct_MBps"] = direct / n / 1e6;
    // Cores busy while the frames moved: near the CPUs the run may use,
    // the road is bound by the work of all its ends together.
    state.counters["relay_cores"] = relay_cores / n;
    state.counters["direct_cores"] = direct_cores / n;
    state.counters["ratio"] = direct > 0 ? relayed / direct : 0;
    state.counters["relay_threads"] = settings.threads;
    // The relay's own threads' CPU time per MiB forwarded: the work it
    // adds, whatever the machine did to the rate meanwhile.
    state.counters["relay_cpu_ms_per_MiB"] =
        relay_cpu * 1e3 / (n * frames_per_round * frame_payload / double(1 << 20));
    SSL_free(server);
    ::close(server_fd);
    SSL_CTX_free(server_ctx);
}
// Every link on the relay's one scheduler thread (--threads 1); first, as
// it runs before the allocator is set for links on several threads.
void relay_forwarding_one_thread(benchmark::State& state) { forward_through_relay(state, 1); }
BENCHMARK(relay_forwarding_one_thread)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// As quenlix-relay runs by default: the links spread over the CPUs the run
// may use.
void relay_forwarding(benchmark::State& state) {
    forward_through_relay(state, relay::default_relay_threads());
}
BENCHMARK(relay_forwarding)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// A small request and its answer through one relay: `b` echoes every frame
// on its own thread, `a` times each one there and back.
class echo_road_t {
public:
    explicit echo_road_t(uint32_t threads) : relay_(settings_for(threads)) {
        error_ = tunnel_.open(relay_.port());
        if (error_)
            return;
        echo_ = std::thread([this] {
            std::string frame;
            while (tunnel_.b.read_frame(frame) && frame.size() > 2) {
                frame[0] = 0;
                frame[1] = 7;
                if (!tunnel_.b.send_frame(frame))
                    return;
            }
        });
    }
    ~echo_road_t() {
        // An empty frame ends the echo.
        if (echo_.joinable()) {
            tunnel_.a.send_frame(std::string{0, 9});
            echo_.join();
        }
    }
    const char* error() const { return error_; }

    // Microseconds of each of `count` round trips, appended to `out`;
    // false when one did not come back.
    bool time_round_trips(int count, std::vector<double>& out) {
        std::string ping(2 + round_trip_payload, 'p');
        ping[0] = 0;
        ping[1] = 9;
        std::string pong;
        for (int i = 0; i < count; ++i) {
            const auto t0 = clock_type::now();
            if (!tunnel_.a.send_frame(ping) || !tunnel_.a.read_frame(pong) ||
                pong.size() != ping.size())
                return false;
            out.push_back(seconds_since(t0) * 1e6);
        }
        return true;
    }

    static constexpr uint32_t round_trip_payload = 64;

private:
    static relay::server_settings_t settings_for(uint32_t threads) {
        relay::server_settings_t s;
        s.threads = threads;
        return s;
    }
    relay::test::relay_runner_t relay_;
    tunnel_t tunnel_;
    std::thread echo_;
    const char* error_ = nullptr;
};

// The value below which `share` of the samples lie.
double percentile(std::vector<double> samples, double share) {
    if (samples.empty())
        return 0;
    const size_t at = std::min(samples.size() - 1, size_t(share * double(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(at), samples.end());
    return samples[at];
}

// Both relays in the same run, taking turns in batches, so that a busy
// spell of the machine falls on both: p50 and p99 in microseconds, and the
// default's p50 over the one thread's.
void relay_round_trip(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    echo_road_t one(1), spread(relay::default_relay_threads());
    if (one.error() || spread.error()) {
        state.SkipWithError(one.error() ? one.error() : spread.error());
        return;
    }
    constexpr int batch = 250;
    std::vector<double> one_us, spread_us;
    for (auto _ : state) {
        if (!one.time_round_trips(batch, one_us) || !spread.time_round_trips(batch, spread_us)) {
            state.SkipWithError("a round trip was lost");
            return;
        }
    }
    state.counters["one_thread_p50_us"] = percentile(one_us, 0.5);
    state.counters["one_thread_p99_us"] = percentile(one_us, 0.99);
    state.counters["p50_us"] = percentile(spread_us, 0.5);
    state.counters["p99_us"] = percentile(spread_us, 0.99);
    const double one_p50 = percentile(one_us, 0.5);
    state.counters["p50_ratio"] = one_p50 > 0 ? percentile(spread_us, 0.5) / one_p50 : 0;
    state.counters["relay_threads"] = relay::default_relay_threads();
}
BENCHMARK(relay_round_trip)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
