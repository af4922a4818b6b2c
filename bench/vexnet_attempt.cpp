// A whole connection attempt (TCP, TLS with a client certificate, framed
// hello) to a loopback TLS stand-in relay through a tunnelling HTTP CONNECT
// proxy, beside the same attempt made directly, in the same run. Counters:
// milliseconds per attempt of each and the proxy's cost as a ratio.
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "tests/vexnet/loopback_peers.h"
#include "vexnet/conn_method.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Seconds of one attempt; `proxied` goes through a tunnelling proxy.
double attempt(bool proxied) {
    vexnet::test::relay_stand_in_t relay;
    std::unique_ptr<vexnet::test::tunnel_proxy_t> proxy;
    vexnet::test::stand_in_ctx_t ctx;
    const base::string_t port = base::string_t::format("%u", unsigned(relay.port()));
    std::unique_ptr<vexnet::conn_method_t> method;
    if (proxied) {
        proxy = std::make_unique<vexnet::test::tunnel_proxy_t>(false);
        ctx.http_proxy = {"https", "127.0.0.1", proxy->port, ""};
        method = std::make_unique<vexnet::connect_proxy_method_t>(port);
    } else {
        method = std::make_unique<vexnet::direct_method_t>(port);
    }
    vexnet::relay_target_t target;
    target.host = "127.0.0.1";
    target.add_port(relay.port());
    double seconds = 0;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            vexnet::buffered_stream_ref_t link;
            auto t0 = clock_type::now();
            (void)method->run(ctx, target, link, vexnet::deadline_t::after(10000));
            seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
            if (link)
                link->close();
        },
        "bench");
    scheduler.run();
    return seconds;
}

void BM_attempt_proxy_vs_direct(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    (void)vexnet::test::client_identity();
    (void)vexnet::test::server_identity();
    double direct_s = 0, proxy_s = 0;
    for (auto _ : state) {
        double d = attempt(false);
        double p = attempt(true);
        direct_s += d;
        proxy_s += p;
        state.SetIterationTime(p);
    }
    const double n = double(state.iterations());
    state.counters["direct_ms"] = direct_s * 1e3 / n;
    state.counters["proxy_ms"] = proxy_s * 1e3 / n;
    state.counters["proxy_over_direct"] = proxy_s / direct_s;
}
BENCHMARK(BM_attempt_proxy_vs_direct)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
