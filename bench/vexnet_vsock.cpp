// Virtual sockets on the endpoint road (send queue -> any_socket_t ->
// direct connection -> TLS on loopback -> the peer's socket and queue)
// beside plain references measured in the same run:
//  - throughput in 1 KiB and 60 KiB records against plain blocking
//    OpenSSL moving the same bytes over loopback;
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

#include "base/crypto.h"
#include "base/log.h"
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

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

struct identity_t {
    vexnet::tls_private_key_t key;
    vexnet::tls_certificate_t certificate;
    identity_t() { (void)key.make_self_signed(certificate, "bench", 2048); }
};
const identity_t& identity(int n) {
    static identity_t ids[2];
    return ids[n];
}

uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    socklen_t len = vexnet::to_sockaddr(vexnet::ip_address_t::v4(127, 0, 0, 1), 0, ss);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&ss), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    vexnet::ip_address_t ip;
    uint16_t port = 0;
    vexnet::from_sockaddr(ss, ip, port);
    ::close(fd);
    return port;
}

// A manager with identity `n`, listening on loopback at `port` (0: not).
struct bench_mgr_t {
    vexnet::test::connector_store_t store;
    std::unique_ptr<vexnet::connection_mgr_t> mgr;
    bench_mgr_t(int n, uint16_t port) {
        store.values["qx.vexnet.boot_addrs"] = "127.0.0.1:1";
        store.values["qx.vexnet.conn_methods"] = "direct:1!";
        store.values["qx.vexnet.pkey"] =
            base::private_key_to_pem_text(identity(n).key.get()).c_str();
        store.values["qx.vexnet.cert"] =
            base::certificate_to_pem_text(identity(n).certificate.get()).c_str();
        store.values["qx.vexnet.listen_port"] = std::to_string(port);
        store.values["qx.vexnet.listen_socket"] = port ? "2" : "0";
        mgr.reset(new vexnet::connection_mgr_t(store, "", "bench", "quenlix/bench"));
        mgr->set_loopback_only(true);
    }
};

template <typename T>
base::ref_ptr_t<T> wait_for(const void* sender, uint32_t ms) {
    fiber::timer_t t;
    t.start(ms);
    fiber::msg_stash_t kept;
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || (m->is<fiber::timer_t::expired_msg_t>() &&
                   fiber::msg_field0<fiber::timer_t*>(*m) == &t))
            return nullptr;
        if (m->is<T>() && static_cast<vexnet::base_msg_t*>(m.get())->is_from(sender))
            return static_cast<T*>(m.get());
        kept.stash(m);
    }
}

// A connected socket pair between two managers, on one scheduler.
struct pair_t {
    uint16_t port = free_port();
    bench_mgr_t a{0, 0};
    bench_mgr_t b{1, port};
    vexnet::any_socket_ref_t listener, client, server;
    double setup_s = 0;

    bool open() {
        b.mgr->start_listening();
        if (!listener) {
            listener = new vexnet::any_socket_t(b.mgr.get(), vexnet::framing_raw);
            listener->listen();
        }
        client = new vexnet::any_socket_t(a.mgr.get(), vexnet::framing_varint);
        const auto t0 = clock_type::now();
        client->connect(vexnet::address_t::from_ip(vexnet::ip_address_t::v4(127, 0, 0, 1), port),
                        vexnet::conn_attr_t());
        if (!wait_for<vexnet::accept_msg_t>(listener.get(), 10000))
            return false;
        server = new vexnet::any_socket_t(b.mgr.get(), vexnet::framing_varint);
        if (!server->accept(*listener) || !wait_for<vexnet::connect_msg_t>(client.get(), 10000))
            return false;
        setup_s = seconds_since(t0);
        while (server->state() != vexnet::any_socket_t::state_connected)
            fiber::yield_current(true);
        return true;
    }
    void close_pair() {
        client->close();
        server->close();
        client = server = nullptr;
    }
    ~pair_t() {
        if (client)
            close_pair();
        if (listener)
            listener->close();
    }
};

void in_fiber(const std::function<void()>& body) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { body(); }, "bench");
    scheduler.run();
}

// Seconds to move `total` bytes in `record` byte records A -> B.
double vsock_bulk(uint32_t record, uint64_t total) {
    double seconds = 0;
    in_fiber([&] {
        pair_t p;
        if (!p.open())
            return;
        vexnet::send_queue_t qa(p.client.get(), true);
        vexnet::send_queue_t qb(p.server.get(), true);
        std::vector<uint8_t> bytes(record, 0x5a);
        const uint64_t count = total / record;
        const auto t0 = clock_type::now();
        uint64_t pushed = 0, got = 0;
        while (got < count) {
            // Keep the producer ahead but bounded, as a session does.
            while (pushed < count && pushed - got < 256 && qa.queued() < (8u << 20)) {
                (void)qa.push(bytes.data(), record, 2, 0);
                ++pushed;
            }
            fiber::msg_ref_t m = fiber::receive(false);
            if (m && m->is<vexnet::blob_msg_t>() &&
                static_cast<vexnet::blob_msg_t*>(m.get())->source() == &qb)
                ++got;
        }
        seconds = seconds_since(t0);
    });
    return seconds;
}

// A plain TLS pair over loopback (blocking OpenSSL, two threads): seconds
// to move `total` bytes in `record` byte writes, or for the handshake and
// one 16-byte exchange each way when `total` is 0.
double plain_tls(uint32_t record, uint64_t total) {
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
