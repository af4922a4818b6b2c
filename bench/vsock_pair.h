// bench/vsock_pair.h: two connection managers on one scheduler with a
// connected virtual-socket pair between them (endpoint road, or the
// relay road when a relay is given), and the bulk run over it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/any_socket.h"
#include "vexnet/blob_msg.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/relay_conn.h"
#include "vexnet/send_queue.h"
#include "vexnet/sockaddr.h"
#include "vexnet/tls_holders.h"

namespace bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

struct identity_t {
    vexnet::tls_private_key_t key;
    vexnet::tls_certificate_t certificate;
    identity_t() { (void)key.make_self_signed(certificate, "bench", 2048); }
};
inline const identity_t& identity(int n) {
    static identity_t ids[2];
    return ids[n];
}

inline uint16_t free_port() {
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

// A relay to use: its port and CA (PEM); port 0 for none.
struct relay_settings_t {
    uint16_t port = 0;
    std::string ca;
};

// A manager with identity `n`, listening on loopback at `port` (0: not).
struct bench_mgr_t {
    vexnet::test::connector_store_t store;
    std::unique_ptr<vexnet::connection_mgr_t> mgr;
    bench_mgr_t(int n, uint16_t port, const relay_settings_t& relay = {}) {
        const std::string relay_port = std::to_string(relay.port ? relay.port : 1);
        store.values["qx.vexnet.boot_addrs"] = "127.0.0.1:" + relay_port;
        store.values["qx.vexnet.conn_methods"] = "direct:" + relay_port + "!";
        store.values["qx.vexnet.ca_certs"] = relay.ca;
        store.values["qx.vexnet.pkey"] =
            base::private_key_to_pem_text(identity(n).key.get()).c_str();
        store.values["qx.vexnet.cert"] =
            base::certificate_to_pem_text(identity(n).certificate.get()).c_str();
        store.values["qx.vexnet.listen_port"] = std::to_string(port);
        store.values["qx.vexnet.listen_socket"] = std::string(port ? "2" : "0");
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

// The relay connection's client ID once online; 0 when it never was.
inline uint32_t wait_online(vexnet::connection_mgr_t& m) {
    for (int i = 0; i < 1000; ++i) {
        vexnet::relay_conn_ref_t r = m.get_relay_conn();
        if (r->state() == vexnet::client_conn_t::state_connected && r->client_id())
            return r->client_id();
        fiber::timer_t t;
        t.start(10);
        (void)fiber::receive(false);
    }
    return 0;
}

// A connected socket pair between two managers, on one scheduler: by IP
// address, or by client ID through the relay when one is given.
struct pair_t {
    relay_settings_t relay;
    uint16_t port = free_port();
    bench_mgr_t a{0, 0, relay};
    bench_mgr_t b{1, port, relay};
    vexnet::any_socket_ref_t listener, client, server;
    double setup_s = 0;

    explicit pair_t(const relay_settings_t& r = {}) : relay(r) {}

    bool open() {
        vexnet::address_t to =
            vexnet::address_t::from_ip(vexnet::ip_address_t::v4(127, 0, 0, 1), port);
        if (relay.port) {
            if (!wait_online(*a.mgr))
                return false;
            to = vexnet::address_t::from_client_id(wait_online(*b.mgr));
        }
        b.mgr->start_listening();
        if (!listener) {
            listener = new vexnet::any_socket_t(b.mgr.get(), vexnet::framing_raw);
            listener->listen();
        }
        client = new vexnet::any_socket_t(a.mgr.get(), vexnet::framing_varint);
        const auto t0 = clock_type::now();
        client->connect(to, vexnet::conn_attr_t());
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

inline void in_fiber(const std::function<void()>& body) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { body(); }, "bench");
    scheduler.run();
}

// Seconds to move `total` bytes in `record` byte records A -> B.
inline double vsock_bulk(uint32_t record, uint64_t total, const relay_settings_t& relay = {}) {
    double seconds = 0;
    in_fiber([&] {
        pair_t p(relay);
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

}  // namespace bench
