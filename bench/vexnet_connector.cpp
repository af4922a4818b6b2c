// The relay connector's connect to a loopback relay (direct method, one
// target) beside the same TCP connect, TLS handshake and 0x00/0x01/0x02
// exchange done by hand with OpenSSL against the same relay, in the same
// run. Counters: milliseconds of each and the connector's ratio.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "bench/support/no_sigpipe.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "tests/vexnet/connector_store.h"
#include "tests/vexnet/relay_stand_in.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_connector.h"

namespace {

using clock_type = std::chrono::steady_clock;

double by_connector(vexnet::test::scripted_relay_t& relay) {
    vexnet::test::connector_store_t store;
    const std::string port = std::to_string(relay.port);
    // Appended, not concatenated: GCC 12 warns falsely on the
    // literal-plus-string form when inlined.
    std::string boot("127.0.0.1:"), methods("direct:");
    boot += port;
    methods += port;
    store.values["qx.vexnet.boot_addrs"] = boot;
    store.values["qx.vexnet.conn_methods"] = methods;
    vexnet::proxy_finder_t finder;
    vexnet::relay_connector_t connector(finder, "bench", "bench");
    connector.set_tls_context(vexnet::test::peer_tls_context());
    connector.read_settings(store);
    double seconds = 0;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            vexnet::buffered_stream_ref_t link;
            auto t0 = clock_type::now();
            if (connector.connect(link, nullptr) != result_success)
                abort();
            seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
            link->close();
        },
        "bench");
    scheduler.run();
    return seconds;
}

bool read_frame(SSL* ssl, std::string& out) {
    unsigned char head[2];
    if (SSL_read(ssl, head, 2) != 2)
        return false;
    out.assign(size_t(head[0] << 8 | head[1]), '\0');
    for (size_t got = 0; got < out.size();) {
        int n = SSL_read(ssl, out.data() + got, int(out.size() - got));
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

double by_hand(vexnet::test::scripted_relay_t& relay) {
    bench::ignore_sigpipe();
    // Stream 0, type 0x01, revision 0, version 3, 6.0.0, reserved, flags 0.
    static const std::string hello(
        "\x00\x10\x00\x00\x01\x00\x00\x03\x00\x06\x00\x00\x00\x00\x00\x00\x00\x00", 18);
    auto t0 = clock_type::now();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_use_PrivateKey(ctx, vexnet::test::client_identity().key.get());
    SSL_CTX_use_certificate(ctx, vexnet::test::client_identity().certificate.get());
    int fd = vexnet::test::raw_connect(vexnet::test::loopback4(), relay.port);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string offer, answer;
    if (SSL_connect(ssl) != 1 || !read_frame(ssl, offer) ||
        SSL_write(ssl, hello.data(), int(hello.size())) <= 0 || !read_frame(ssl, answer) ||
        answer.size() < 3 || answer[2] != '\x02')
        abort();
    const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
    return seconds;
}

void BM_connector_vs_handshake_by_hand(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    (void)vexnet::test::client_identity();
    (void)vexnet::test::server_identity();
    vexnet::test::scripted_relay_t relay;
    double connector_s = 0, hand_s = 0;
    for (auto _ : state) {
        const double h = by_hand(relay);
        const double c = by_connector(relay);
        hand_s += h;
        connector_s += c;
        state.SetIterationTime(c);
    }
    const double n = double(state.iterations());
    state.counters["connector_ms"] = connector_s * 1e3 / n;
    state.counters["by_hand_ms"] = hand_s * 1e3 / n;
    state.counters["connector_over_hand"] = connector_s / hand_s;
}
BENCHMARK(BM_connector_vs_handshake_by_hand)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
