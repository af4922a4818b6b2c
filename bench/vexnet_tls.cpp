// The TLS stream over loopback beside a plain OpenSSL client (blocking
// SSL_write / SSL_read on a plain socket) against the same plain server
// thread in the same run: bulk throughput in 60 KiB writes, and full
// handshakes per second. Counters: both figures and their ratio.
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "bench/support/no_sigpipe.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "vexnet/sockaddr.h"
#include "vexnet/tcp_socket.h"
#include "vexnet/tls_context.h"
#include "vexnet/tls_holders.h"
#include "vexnet/tls_stream.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr uint32_t write_bytes = 60 * 1024;
constexpr uint64_t bulk_bytes = 32u << 20;

struct identity_t {
    vexnet::tls_private_key_t key;
    vexnet::tls_certificate_t certificate;
    identity_t() { (void)key.make_self_signed(certificate, "bench", 2048); }
};

const identity_t& identity() {
    static identity_t id;
    return id;
}

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// A plain TLS server on loopback serving `connections` connections one
// after another: handshake, then read `bulk` bytes and answer one byte.
class plain_server_t {
public:
    plain_server_t(int connections, uint64_t bulk) {
        bench::ignore_sigpipe();
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss;
        socklen_t len = vexnet::to_sockaddr(vexnet::ip_address_t::v4(127, 0, 0, 1), 0, ss);
        (void)::bind(listener_, reinterpret_cast<sockaddr*>(&ss), len);
        (void)::listen(listener_, 64);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&ss), &len);
        vexnet::ip_address_t ip;
        vexnet::from_sockaddr(ss, ip, port);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
        SSL_CTX_use_PrivateKey(ctx_, identity().key.get());
        SSL_CTX_use_certificate(ctx_, identity().certificate.get());
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        thread_ = std::thread([this, connections, bulk] {
            std::vector<char> buf(1 << 16);
            for (int i = 0; i < connections; ++i) {
                int fd = ::accept(listener_, nullptr, nullptr);
                SSL* ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) == 1) {
                    uint64_t got = 0;
                    while (got < bulk) {
                        int n = SSL_read(ssl, buf.data(), int(buf.size()));
                        if (n <= 0)
                            break;
                        got += uint64_t(n);
                    }
                    if (bulk)
                        SSL_write(ssl, "k", 1);
                }
                SSL_free(ssl);
                ::close(fd);
            }
        });
    }
    ~plain_server_t() {
        thread_.join();
        SSL_CTX_free(ctx_);
        ::close(listener_);
    }
    uint16_t port = 0;

private:
    int listener_ = -1;
    SSL_CTX* ctx_ = nullptr;
    std::thread thread_;
};

void in_fiber(const std::function<void()>& body) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { body(); }, "bench");
    scheduler.run();
}

vexnet::tls_context_ref_t client_context() {
    vexnet::tls_context_ref_t c(new vexnet::tls_context_t());
    c->set_credentials(identity().key, identity().certificate);
    c->set_allow_self_signed(true);
    return c;
}

// The stream: `connections` handshakes, each followed by `bulk` bytes.
// Seconds spent in the measured part (bulk only when bulk > 0).
double stream_run(int connections, uint64_t bulk) {
    plain_server_t server(connections, bulk);
    vexnet::tls_context_ref_t context = client_context();
    double measured = 0;
    in_fiber([&] {
        std::vector<uint8_t> block(write_bytes, 0x3c);
        auto t0 = clock_type::now();
        for (int i = 0; i < connections; ++i) {
            vexnet::tcp_socket_ref_t socket(new vexnet::tcp_socket_t());
            (void)socket->connect_address(vexnet::ip_address_t::v4(127, 0, 0, 1),
                                          vexnet::ip_address_t(vexnet::ip_v6), server.port,
                                          vexnet::deadline_t::after(5000));
            vexnet::tls_stream_ref_t tls(new vexnet::tls_stream_t());
            tls->set_context(*context);
            tls->attach(socket);
            if (!tls->handshake(false, vexnet::deadline_t::after(5000)).succeeded())
                return;
            if (bulk) {
                t0 = clock_type::now();
                for (uint64_t sent = 0; sent < bulk; sent += write_bytes)
                    (void)tls->send_all(block.data(), write_bytes, 0);
                char ack;
                (void)tls->recv_exact(&ack, 1, 0);
            }
        }
        measured = seconds_since(t0);
    });
    return measured;
}

double plain_run(int connections, uint64_t bulk) {
    bench::ignore_sigpipe();
    plain_server_t server(connections, bulk);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_use_PrivateKey(ctx, identity().key.get());
    SSL_CTX_use_certificate(ctx, identity().certificate.get());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    std::vector<uint8_t> block(write_bytes, 0x3c);
    auto t0 = clock_type::now();
    for (int i = 0; i < connections; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss;
        socklen_t len =
            vexnet::to_sockaddr(vexnet::ip_address_t::v4(127, 0, 0, 1), server.port, ss);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1 && bulk) {
            t0 = clock_type::now();
            for (uint64_t sent = 0; sent < bulk; sent += write_bytes)
                SSL_write(ssl, block.data(), int(write_bytes));
            char ack;
            SSL_read(ssl, &ack, 1);
        }
        SSL_free(ssl);
        ::close(fd);
    }
    double measured = seconds_since(t0);
    SSL_CTX_free(ctx);
    return measured;
}

void BM_tls_bulk(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    double stream_s = 0, plain_s = 0;
    for (auto _ : state) {
        double s = stream_run(1, bulk_bytes);
        double p = plain_run(1, bulk_bytes);
        stream_s += s;
        plain_s += p;
        state.SetIterationTime(s);
    }
    const double n = double(state.iterations());
    state.counters["stream_MBps"] = double(bulk_bytes) * n / 1e6 / stream_s;
    state.counters["plain_MBps"] = double(bulk_bytes) * n / 1e6 / plain_s;
    state.counters["ratio"] = plain_s / stream_s;
}
BENCHMARK(BM_tls_bulk)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_tls_handshakes(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    constexpr int per_run = 20;
    double stream_s = 0, plain_s = 0;
    for (auto _ : state) {
        double s = stream_run(per_run, 0);
        double p = plain_run(per_run, 0);
        stream_s += s;
        plain_s += p;
        state.SetIterationTime(s);
    }
    const double n = double(state.iterations()) * per_run;
    state.counters["stream_per_s"] = n / stream_s;
    state.counters["plain_per_s"] = n / plain_s;
    state.counters["ratio"] = plain_s / stream_s;
}
BENCHMARK(BM_tls_handshakes)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
