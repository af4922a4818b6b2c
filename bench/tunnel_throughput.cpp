// TCP tunnels between two tunnel channels whose packets ride a real
// virtual-socket pair (two connection managers, send queues with their
// thresholds, the endpoint road or the relay road through an in-process
// relay), each figure beside its baseline in the same run:
// - bulk: 1 GiB through one tunnelled connection (a local program writes
//   into the viewing side's port, a sink behind the controlled side reads)
//   against the same bytes over a direct loopback TCP connection and
//   against 20000-byte records over the bare virtual-socket pair (goal:
//   the tunnel at least 0.7 of the bare pair) and the process's peak
//   resident size;
// - set-up: connect to the tunnel port until the first byte came back from
//   an echo server behind it, against a direct connect and echo (medians);
// - memory: the process's resident size after 20,000 short tunnelled
//   connections against after the first 100 (goal: within 10 %).
// Loopback only; run it in a network namespace of its own (unshare -n) on
// a shared machine, since it leaves many connections in TIME_WAIT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "bench/vsock_pair.h"
#include "prot/dispatch.h"
#include "session/tunnel/tcp_tunnel_channel.h"
#include "session/tunnel/tcp_tunnel_packets.h"
#include "tests/relay/relay_fixture.h"
#include "tests/session/tunnel/loopback_sockets.h"

namespace {

using namespace tunnel;

// 1 GiB unless QX_BENCH_TUNNEL_MIB names another size.
const uint64_t bulk_bytes = [] {
    const char* mib = std::getenv("QX_BENCH_TUNNEL_MIB");
    return uint64_t(mib && std::atoi(mib) > 0 ? std::atoi(mib) : 1024) << 20;
}();

// ---- plain loopback sockets of the local programs ----

using tunnel::test::listen_loopback;
using tunnel::test::write_all;

// A connection without Nagle's delay, as the tunnel's own sockets.
int loopback_connect(uint16_t port) {
    const int fd = tunnel::test::connect_loopback(port);
    const int on = 1;
    if (fd >= 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Reads until the stream ends; the byte count.
uint64_t drain(int fd) {
    static thread_local std::vector<uint8_t> buffer(1 << 18);
    uint64_t total = 0;
    for (;;) {
        const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (r <= 0)
            return total;
        total += uint64_t(r);
    }
}

// Writes `total` bytes into a connection to `port` and waits until a sink
// behind it read them all; seconds, 0 when something failed.
double bulk_to(uint16_t port, int sink_listener, uint64_t total) {
    std::atomic<uint64_t> received{0};
    // A connection that brings nothing (the probe that found the tunnel
    // port listening) is passed over.
    std::thread sink([&] {
        while (received == 0) {
            const int fd = ::accept4(sink_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            received = drain(fd);
            ::close(fd);
        }
    });
    const std::vector<uint8_t> chunk(1 << 18, 0x5a);
    const auto t0 = bench::clock_type::now();
    const int fd = loopback_connect(port);
    bool ok = fd >= 0;
    for (uint64_t sent = 0; ok && sent < total; sent += chunk.size())
        ok = write_all(fd, chunk.data(), chunk.size());
    if (fd >= 0)
        ::shutdown(fd, SHUT_WR);
    sink.join();
    const double s = bench::seconds_since(t0);
    if (fd >= 0)
        ::close(fd);
    return ok && received == total ? s : 0;
}

// Echoes each connection on a detached thread of its own until the
// listener closes: nothing is kept per connection, so the process's size
// shows the tunnel's.
class echo_server_t {
public:
    echo_server_t() : fd_(listen_loopback(port_, 512)) {
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                std::thread([fd] {
                    uint8_t b[4096];
                    for (;;) {
                        const ssize_t r = ::recv(fd, b, sizeof b, 0);
                        if (r <= 0 || !write_all(fd, b, size_t(r)))
                            break;
                    }
                    ::close(fd);
                }).detach();
            }
        });
    }
    ~echo_server_t() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    uint16_t port_ = 0;
    int fd_;
    std::thread thread_;
};

// Connect, one byte there and back, close: seconds; 0 on failure.
double echo_once(uint16_t port) {
    const auto t0 = bench::clock_type::now();
    const int fd = loopback_connect(port);
    if (fd < 0)
        return 0;
    uint8_t b = 'x';
    const bool ok = write_all(fd, &b, 1) && ::recv(fd, &b, 1, MSG_WAITALL) == 1;
    const double s = bench::seconds_since(t0);
    ::close(fd);
    return ok ? s : 0;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The process's peak resident size (VmHWM); 0 when unknown.
uint64_t peak_resident_bytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    unsigned long kib = 0;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %lu kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return uint64_t(kib) << 10;
}

uint64_t resident_bytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

// ---- the two channels over a virtual-socket pair ----

class queue_link_t : public tcp_tunnel_link_t {
public:
    explicit queue_link_t(vexnet::send_queue_t& queue) : queue_(queue) {}
    void send(const prot::packet_t& packet, uint8_t channel) override {
        (void)queue_.enqueue(packet, channel, 0);
    }
    uint32_t block_level() const override { return queue_.block_limit(); }

private:
    vexnet::send_queue_t& queue_;
};

prot::packet_ref_t decode_tunnel_record(const base::shared_buffer_t& bytes) {
    if (bytes.size() == 0)
        return {};
    base::prot::data_reader_be_t reader(bytes.data() + 1, bytes.size() - 1);
    prot::packet_ref_t p;
    switch (bytes.data()[0]) {
    case tcp_tun_connect_pkt_t::type_code:
        p = base::prot::decode_packet<tcp_tun_connect_pkt_t>(reader);
        break;
    case tcp_tun_data_pkt_t::type_code:
        p = base::prot::decode_packet<tcp_tun_data_pkt_t>(reader);
        break;
    case tcp_tun_close_pkt_t::type_code:
        p = base::prot::decode_packet<tcp_tun_close_pkt_t>(reader);
        break;
    case tcp_tun_set_pkt_t::type_code:
        p = base::prot::decode_packet<tcp_tun_set_pkt_t>(reader);
        break;
    default: return {};
    }
    return reader.failed() ? prot::packet_ref_t() : p;
}

// Everything runs on the calling fiber; `work` runs on a thread of its
// own meanwhile and its end ends the run.
struct tunnel_world_t {
    explicit tunnel_world_t(const bench::relay_settings_t& relay) : pair(relay) {}

    // The tunnel port of the viewing side toward `target`; 0 on failure.
    uint16_t open(uint16_t target) {
        if (!pair.open())
            return 0;
        qa = std::make_unique<vexnet::send_queue_t>(pair.client.get(), true);
        qb = std::make_unique<vexnet::send_queue_t>(pair.server.get(), true);
        qa->enable_thresholds();
        qb->enable_thresholds();
        la = std::make_unique<queue_link_t>(*qa);
        lb = std::make_unique<queue_link_t>(*qb);
        a = std::make_unique<tcp_tunnel_channel_t>(true, false, *la, nullptr);
        b = std::make_unique<tcp_tunnel_channel_t>(true, true, *lb, nullptr);
        b->set_allowed(true);
        uint16_t port = bench::free_port();
        tcp_tunnel_port_map_t listen;
        listen.emplace(port, tcp_tunnel_target_t("127.0.0.1", target));
        a->set_rules(tcp_tunnel_set_t(std::move(listen), {}), tcp_tunnel_script_t());
        a->on_feature_state(tcp_tunnel_channel_t::active_bits);
        std::atomic<bool> up{false};
        run([&] {
            for (int i = 0; i < 2000 && !up; ++i) {
                const int fd = loopback_connect(port);
                if (fd >= 0) {
                    ::close(fd);
                    up = true;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        });
        return up ? port : 0;
    }

    void run(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        fiber::timer_t tick;
        tick.start(5);
        while (!done) {
            fiber::msg_ref_t m = fiber::receive(false);
            if (!m)
                break;
            if (m->is<fiber::timer_t::expired_msg_t>()) {
                tick.start(5);
                continue;
            }
            for (auto [queue, channel] : {std::pair{qa.get(), a.get()}, {qb.get(), b.get()}}) {
                if (auto* blob = fiber::msg_as<vexnet::blob_msg_t>(m);
                    blob && blob->source() == queue) {
                    if (prot::packet_ref_t p = decode_tunnel_record(blob->bytes))
                        (void)channel->on_packet(p);
                } else if (auto* limit = fiber::msg_as_from<vexnet::block_limit_msg_t>(m, queue)) {
                    channel->on_block_limit(limit->limit);
                }
            }
        }
        worker.join();
    }

    void close() {
        a.reset();
        b.reset();
        qa.reset();
        qb.reset();
    }

    bench::pair_t pair;
    std::unique_ptr<vexnet::send_queue_t> qa, qb;
    std::unique_ptr<queue_link_t> la, lb;
    std::unique_ptr<tcp_tunnel_channel_t> a, b;
};

bench::relay_settings_t road(bool relayed, std::unique_ptr<relay::test::relay_runner_t>& relay) {
    if (!relayed)
        return {};
    relay = std::make_unique<relay::test::relay_runner_t>();
    return {relay->port(), relay::test::shared_identity().ca_pem};
}

void BM_tunnel_bulk(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    const bool relayed = state.range(0) != 0;
    double tunnelled = 0, tcp = 0, bare = 0;
    for (auto _ : state) {
        std::unique_ptr<relay::test::relay_runner_t> relay;
        const bench::relay_settings_t settings = road(relayed, relay);
        uint16_t sink_port = 0;
        const int sink = listen_loopback(sink_port);
        double s = 0;
        bench::in_fiber([&] {
            tunnel_world_t world(settings);
            if (const uint16_t port = world.open(sink_port))
                world.run([&] { s = bulk_to(port, sink, bulk_bytes); });
            world.close();
        });
        tcp += bulk_to(sink_port, sink, bulk_bytes);
        ::close(sink);
        bare += bench::vsock_bulk(20000, bulk_bytes, settings);
        tunnelled += s;
        state.SetIterationTime(s);
    }
    const double mib = double(bulk_bytes) * double(state.iterations()) / double(1 << 20);
    state.counters["tunnel_MiBps"] = tunnelled > 0 ? mib / tunnelled : 0;
    state.counters["tcp_MiBps"] = tcp > 0 ? mib / tcp : 0;
    state.counters["vsock_MiBps"] = bare > 0 ? mib / bare : 0;
    state.counters["vs_vsock"] = tunnelled > 0 ? bare / tunnelled : 0;
    state.counters["vs_tcp"] = tunnelled > 0 ? tcp / tunnelled : 0;
    // A sender the far side cannot keep up with must wait, not buffer:
    // the whole run stays within tens of MiB.
    state.counters["peak_rss_MiB"] = double(peak_resident_bytes()) / double(1 << 20);
}
BENCHMARK(BM_tunnel_bulk)
    ->ArgName("relay")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_tunnel_setup(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    const bool relayed = state.range(0) != 0;
    constexpr int rounds = 200;
    std::vector<double> tunnelled, direct;
    for (auto _ : state) {
        std::unique_ptr<relay::test::relay_runner_t> relay;
        const bench::relay_settings_t settings = road(relayed, relay);
        echo_server_t echo;
        bench::in_fiber([&] {
            tunnel_world_t world(settings);
            if (const uint16_t port = world.open(echo.port()))
                world.run([&] {
                    for (int i = 0; i < rounds; ++i) {
                        tunnelled.push_back(echo_once(port));
                        direct.push_back(echo_once(echo.port()));
                    }
                });
            world.close();
        });
        state.SetIterationTime(median(tunnelled));
    }
    state.counters["tunnel_setup_us"] = median(tunnelled) * 1e6;
    state.counters["direct_setup_us"] = median(direct) * 1e6;
    state.counters["ratio"] = median(direct) > 0 ? median(tunnelled) / median(direct) : 0;
}
BENCHMARK(BM_tunnel_setup)
    ->ArgName("relay")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1);

void BM_tunnel_memory(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    uint64_t after_100 = 0, after_all = 0;
    uint32_t failed = 0;
    for (auto _ : state) {
        echo_server_t echo;
        bench::in_fiber([&] {
            tunnel_world_t world({});
            if (const uint16_t port = world.open(echo.port()))
                world.run([&] {
                    for (int i = 0; i < 20000; ++i) {
                        if (echo_once(port) == 0)
                            ++failed;
                        if (i == 99)
                            after_100 = resident_bytes();
                    }
                    after_all = resident_bytes();
                });
            world.close();
        });
    }
    state.counters["rss_after_100_MiB"] = double(after_100) / double(1 << 20);
    state.counters["rss_after_20000_MiB"] = double(after_all) / double(1 << 20);
    state.counters["ratio"] = after_100 ? double(after_all) / double(after_100) : 0;
    state.counters["failed"] = failed;
}
BENCHMARK(BM_tunnel_memory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
