// Virtual sockets on the endpoint road (send queue -> any_socket_t ->
// direct connection -> TLS on loopback -> the peer's socket and queue)
// beside plain references measured in the same run:
//  - throughput in 1 KiB and 60 KiB records against plain blocking
//    OpenSSL moving the same bytes over loopback (both managers share one
//    scheduler thread, so it does the TLS of both ends; the reference
//    runs its two ends on two threads);
//  - set-up time from connect to connect_msg_t against a bare TLS
//    handshake plus one small exchange each way;
//  - 64-byte packets per second through a socket against the same packets
//    through the link's conn_sender_t alone.
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "bench/support/no_sigpipe.h"
#include "bench/vsock_pair.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/any_socket.h"
#include "vexnet/blob_msg.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/conn_sender.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/send_queue.h"
#include "vexnet/sockaddr.h"
#include "vexnet/tls_holders.h"

namespace {

using bench::clock_type;
using bench::identity;
using bench::in_fiber;
using bench::pair_t;
using bench::seconds_since;
using bench::vsock_bulk;

// A plain TLS pair over loopback (blocking OpenSSL, two threads): seconds
// to move `total` bytes in `record` byte writes, or for the handshake and
// one 16-byte exchange each way when `total` is 0.
double plain_tls(uint32_t record, uint64_t total) {
    bench::ignore_sigpipe();
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    socklen_t len = vexnet::to_sockaddr(vexnet::ip_address_t::v4(127, 0, 0, 1), 0, ss);
    (void)::bind(listener, reinterpret_cast<sockaddr*>(&ss), len);
    (void)::listen(listener, 4);
    getsockname(listener, reinterpret_cast<sockaddr*>(&ss), &len);
    auto make_ctx = [](const SSL_METHOD* method, int n) {
        SSL_CTX* ctx = SSL_CTX_new(method);
        SSL_CTX_use_PrivateKey(ctx, identity(n).key.get());
        SSL_CTX_use_certificate(ctx, identity(n).certificate.get());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        return ctx;
    };
    SSL_CTX* server_ctx = make_ctx(TLS_server_method(), 1);
    SSL_CTX* client_ctx = make_ctx(TLS_client_method(), 0);
    std::thread server([&] {
        int fd = ::accept(listener, nullptr, nullptr);
        SSL* ssl = SSL_new(server_ctx);
        SSL_set_fd(ssl, fd);
        std::vector<char> buf(1 << 16);
        if (SSL_accept(ssl) == 1) {
            uint64_t got = 0;
            const uint64_t want = total ? total : 16;
            while (got < want) {
                int n = SSL_read(ssl, buf.data(), int(buf.size()));
                if (n <= 0)
                    break;
                got += uint64_t(n);
            }
            SSL_write(ssl, buf.data(), 16);
        }
        SSL_free(ssl);
        ::close(fd);
    });
    const auto t0 = clock_type::now();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
    SSL* ssl = SSL_new(client_ctx);
    SSL_set_fd(ssl, fd);
    std::vector<char> block(record ? record : 16, 0x5a);
    if (SSL_connect(ssl) == 1) {
        if (total)
            for (uint64_t sent = 0; sent < total; sent += record)
                SSL_write(ssl, block.data(), int(record));
        else
            SSL_write(ssl, block.data(), 16);
        SSL_read(ssl, block.data(), 16);
    }
    const double seconds = seconds_since(t0);
    server.join();
    SSL_free(ssl);
    ::close(fd);
    ::close(listener);
    SSL_CTX_free(server_ctx);
    SSL_CTX_free(client_ctx);
    return seconds;
}

void BM_vsock_bulk(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    const uint32_t record = uint32_t(state.range(0));
    const uint64_t total = 32u << 20;
    double vs = 0, plain = 0;
    for (auto _ : state) {
        const double s = vsock_bulk(record, total);
        vs += s;
        plain += plain_tls(record, total);
        state.SetIterationTime(s);
    }
    const double n = double(state.iterations());
    state.counters["vsock_MBps"] = double(total) * n / 1e6 / vs;
    state.counters["plain_tls_MBps"] = double(total) * n / 1e6 / plain;
    state.counters["ratio"] = plain / vs;
}
BENCHMARK(BM_vsock_bulk)
    ->Arg(1024)
    ->Arg(60 * 1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_vsock_setup(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    double vs = 0, plain = 0;
    for (auto _ : state) {
        double s = 0;
        in_fiber([&] {
            pair_t p;
            if (p.open())
                s = p.setup_s;
        });
        vs += s;
        plain += plain_tls(0, 0);
        state.SetIterationTime(s);
    }
    const double n = double(state.iterations());
    state.counters["vsock_setup_ms"] = vs * 1000 / n;
    state.counters["tls_exchange_ms"] = plain * 1000 / n;
    state.counters["ratio"] = plain / vs;
}
BENCHMARK(BM_vsock_setup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// 64-byte packets A -> B: through the socket (packet stream, varint
// prefix, control byte) and through the connection's channel alone to a
// port owned by the receiving fiber.
void BM_vsock_small_packets(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    constexpr uint32_t count = 100000;
    double vs = 0, raw = 0;
    for (auto _ : state) {
        in_fiber([&] {
            pair_t p;
            if (!p.open())
                return;
            uint8_t packet[64] = {};
            auto t0 = clock_type::now();
            for (uint32_t i = 0; i < count; ++i)
                // A lost link shows as packets that never arrive.
                (void)p.client->send(packet, sizeof packet);
            for (uint32_t got = 0; got < count;) {
                fiber::msg_ref_t m = fiber::receive(false);
                if (m && m->is<vexnet::data_msg_t>())
                    ++got;
            }
            vs += seconds_since(t0);

            // The same connection's channel, to a port of this fiber.
            vexnet::port_registration_t port(p.b.mgr.get());
            vexnet::client_conn_ref_t conn = p.a.mgr->direct_conns().entries().front().conn.load();
            vexnet::conn_sender_t* channel = conn->sender();
            t0 = clock_type::now();
            for (uint32_t i = 0; i < count; ++i)
                (void)channel->send_blob(port.port(), packet, sizeof packet);
            uint32_t got = 0;
            while (got < count) {
                fiber::msg_ref_t m = fiber::receive(false);
                if (m && m->is<vexnet::conn::recv_msg_t>())
                    ++got;
            }
            raw += seconds_since(t0);
        });
        state.SetIterationTime(vs);
    }
    const double n = double(state.iterations());
    state.counters["vsock_kpps"] = count * n / 1e3 / vs;
    state.counters["conn_sender_kpps"] = count * n / 1e3 / raw;
    state.counters["ratio"] = raw / vs;
}
BENCHMARK(BM_vsock_small_packets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
