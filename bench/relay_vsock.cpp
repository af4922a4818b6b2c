// Virtual sockets through the relay: throughput of the relay road (both
// managers online at an in-process relay, the socket tunnelled over their
// main relay connections) against the endpoint road in the same run, in
// 1 KiB and 60 KiB records; and the relay road's set-up time (look-up and
// tunnel) in milliseconds. Aim: 0.5 or more (the relay adds a hop).
#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "bench/vsock_pair.h"
#include "tests/relay/relay_fixture.h"

namespace {

bench::relay_settings_t relay_of(const relay::test::relay_runner_t& relay) {
    return {relay.port(), relay::test::shared_identity().ca_pem};
}

void BM_vsock_relay_bulk(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    const uint32_t record = uint32_t(state.range(0));
    const uint64_t total = 32u << 20;
    double relayed = 0, direct = 0;
    for (auto _ : state) {
        relay::test::relay_runner_t relay;
        const double s = bench::vsock_bulk(record, total, relay_of(relay));
        relayed += s;
        direct += bench::vsock_bulk(record, total);
        state.SetIterationTime(s);
    }
    const double n = double(state.iterations());
    state.counters["relay_MBps"] = double(total) * n / 1e6 / relayed;
    state.counters["endpoint_MBps"] = double(total) * n / 1e6 / direct;
    state.counters["ratio"] = direct / relayed;
}
BENCHMARK(BM_vsock_relay_bulk)
    ->Arg(1024)
    ->Arg(60 * 1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_vsock_relay_setup(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    relay::test::relay_runner_t relay;
    double total = 0;
    for (auto _ : state) {
        double s = 0;
        bench::in_fiber([&] {
            bench::pair_t p(relay_of(relay));
            if (p.open())
                s = p.setup_s;
        });
        total += s;
        state.SetIterationTime(s);
    }
    state.counters["relay_setup_ms"] = total * 1000 / double(state.iterations());
}
BENCHMARK(BM_vsock_relay_setup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
