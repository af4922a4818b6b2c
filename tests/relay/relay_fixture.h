// tests/relay/relay_fixture.h: the relay in-process on a scheduler thread
// of its own (with its control calls), and a blocking TLS test client that
// speaks the protocol through the client's packet classes, so that every
// test also checks that both sides agree on the wire forms.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/crypto/crypto.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "relay/relay_pki.h"
#include "relay/relay_registry.h"
#include "relay/relay_server.h"
#include "tests/vexnet/connector_store.h"
#include "tests/vexnet/loopback_peers.h"
#include "vexnet/conn_sender.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_connector.h"
#include "vexnet/relay_handshake.h"

namespace relay::test {

// One relay identity per test binary: RSA key generation is slow.
inline const relay_identity_t& shared_identity() {
    static relay_identity_t* identity = [] {
        auto* id = new relay_identity_t();
        if (!make_ca(*id) || !make_server_certificate(*id, default_relay_hosts()))
            abort();
        return id;
    }();
    return *identity;
}

// Client identities as clients make them: self-signed, version 1, no
// extensions, "Quenlix Client". A few per binary, numbered.
struct client_identity_t {
    vexnet::tls_private_key_t key;
    vexnet::tls_certificate_t certificate;
    base::shared_buffer_t fingerprint;
};
inline const client_identity_t& client_identity(int n) {
    static client_identity_t* ids[8] = {};
    if (!ids[n]) {
        ids[n] = new client_identity_t();
        if (!ids[n]->key.make_self_signed(ids[n]->certificate, "Quenlix Client", 2048))
            abort();
        ids[n]->fingerprint = base::certificate_sha1_fingerprint(ids[n]->certificate.get());
    }
    return *ids[n];
}

// The relay on its own thread. Its registry lives in memory unless a path
// is given.
class relay_runner_t {
public:
    // `clock`: where the relay's own scheduler reads the time (its look-up
    // meter, its timers; borrowed); null: the real clock.
    explicit relay_runner_t(server_settings_t settings = {}, const std::string& registry_path = "",
                            const base::clock_source_t* clock = nullptr)
        : registry_(registry_path), scheduler_(clock) {
        if (!registry_.load())
            abort();
        std::promise<uint16_t> started;
        std::future<uint16_t> port = started.get_future();
        thread_ = std::thread([this, settings, &started] {
            fiber::spawn(
                scheduler_,
                [this, settings, &started] {
                    server_t server(settings, shared_identity(), registry_);
                    const bool ok = server.start();
                    server_ = &server;
                    started.set_value(ok ? server.port() : 0);
                    fiber::msg_ref_t m;
                    do
                        m = fiber::receive(false);
                    while (m && !m->is<fiber::quit_msg_t>());
                    server.stop();
                    server_ = nullptr;
                },
                "relay_test");
            scheduler_.run();
        });
        port_ = port.get();
    }
    ~relay_runner_t() {
        scheduler_.request_quit();
        thread_.join();
    }
    uint16_t port() const { return port_; }

    // Runs `fn` on the relay's thread and waits for it.
    void call(const std::function<void(server_t&)>& fn) {
        std::promise<void> done;
        scheduler_.invoke([&] {
            if (server_) {
                // Links on worker threads read and change the same tables.
                std::lock_guard<std::recursive_mutex> lock(server_->tables_lock());
                fn(*server_);
            }
            done.set_value();
        });
        done.get_future().wait();
    }
    // Polls `condition` on the relay's thread for up to `ms`.
    bool wait_until(const std::function<bool(server_t&)>& condition, int ms = 5000) {
        for (int waited = 0; waited < ms; waited += 10) {
            bool met = false;
            call([&](server_t& s) { met = condition(s); });
            if (met)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    registry_t registry_;
    fiber::scheduler_t scheduler_;
    server_t* server_ = nullptr;
    std::thread thread_;
    uint16_t port_ = 0;
};

// 0x04 as a client writes it: revision 0, request id, alias.
class alias_request_pkt_t : public prot::packet_t {
public:
    alias_request_pkt_t(uint32_t id, const std::string& alias)
        : packet_t(make_type_word(0x04, 0)), id_(id), alias_(alias) {}
    void serialise(base::prot::data_writer_t& w) const override {
        write_revision(w);
        w.write_u32(id_);
        w.write_string(alias_.c_str());
    }

private:
    uint32_t id_;
    std::string alias_;
};

// A frame body: the stream id, an optional 0xff prefix with `block`, then
// the packet's type byte and fields.
inline std::string packet_frame(uint16_t stream_id, const prot::packet_t& packet,
                                const std::string& block = "") {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t w(buffer);
    w.write_u16(stream_id);
    if (!block.empty()) {
        w.write_u8(0xff);
        w.write_u8(packet.type_code());
        w.write_u64(1);
        w.write_u32(uint32_t(block.size()));
        w.write_bytes(block.data(), uint32_t(block.size()));
        w.write_u16(stream_id);
    }
    w.write_u8(packet.type_code());
    packet.serialise(w);
    return std::string(reinterpret_cast<const char*>(buffer.read_pointer()), buffer.readable());
}

// A stream id as the two bytes in front of a frame's body.
inline std::string wire_id(uint16_t id) { return std::string{char(id >> 8), char(id & 0xff)}; }

// Reads exactly `n` bytes; false on time-out or end.
inline bool read_tls_bytes(SSL* ssl, void* p, int n) {
    for (int got = 0; got < n;) {
        const int r = SSL_read(ssl, static_cast<char*>(p) + got, n - got);
        if (r <= 0)
            return false;
        got += r;
    }
    return true;
}

// One length-prefixed frame's body (stream id first); false on time-out
// or end.
inline bool read_tls_frame(SSL* ssl, std::string& out) {
    unsigned char head[2];
    if (!read_tls_bytes(ssl, head, 2))
        return false;
    out.assign(size_t(head[0] << 8 | head[1]), '\0');
    return read_tls_bytes(ssl, out.data(), int(out.size()));
}

// A blocking TLS client on loopback that trusts the relay's CA and checks
// its name, as the client's relay links do.
class test_client_t {
public:
    test_client_t() = default;
    test_client_t(const test_client_t&) = delete;
    test_client_t& operator=(const test_client_t&) = delete;
    ~test_client_t() { close(); }

    // TCP and TLS only; `id` null presents no certificate. Trusts `ca`,
    // else the in-process relays' CA.
    bool open(uint16_t port, const client_identity_t* id,
              const vexnet::tls_certificate_t* ca = nullptr) {
        // A relay that closes while we write must fail the write, not end
        // the test binary.
        signal(SIGPIPE, SIG_IGN);
        fd_ = vexnet::test::raw_connect(target, port);
        if (fd_ < 0)
            return false;
        set_timeout(5000);
        timeval send_limit{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_),
                            ca ? ca->get() : shared_identity().ca.get());
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        // A hostile client may present what it likes.
        SSL_CTX_set_security_level(ctx_, 0);
        if (!ciphers.empty() && SSL_CTX_set_cipher_list(ctx_, ciphers.c_str()) != 1)
            return false;
        if (id) {
            SSL_CTX_use_PrivateKey(ctx_, id->key.get());
            SSL_CTX_use_certificate(ctx_, id->certificate.get());
        }
        ssl_ = SSL_new(ctx_);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), target.is_ipv6() ? "::1" : "127.0.0.1");
        SSL_set_fd(ssl_, fd_);
        return SSL_connect(ssl_) == 1;
    }

    // open, the offer, the hello for `version`, and the answer: true with
    // `welcome` filled for a welcome, false otherwise (`refusal` filled for
    // a refusal).
    bool connect(uint16_t port, const client_identity_t& id, uint16_t version = 3,
                 const vexnet::tls_certificate_t* ca = nullptr) {
        if (!open(port, &id, ca))
            return false;
        std::string frame;
        if (!read_frame(frame) || frame.size() < 3 || frame[2] != 0x00)
            return false;
        base::ref_ptr_t<vexnet::relay_pkt_01_t> hello(
            vexnet::make_hello(0x0001, version, "peer text", "hello text"));
        if (!send_frame(packet_frame(0, *hello)))
            return false;
        if (!read_frame(frame) || frame.size() < 3)
            return false;
        base::prot::data_reader_be_t reader(frame.data() + 3, uint32_t(frame.size() - 3));
        if (frame[2] == 0x02) {
            welcome.deserialise(reader);
            return !reader.failed();
        }
        if (frame[2] == 0x03)
            refusal.deserialise(reader);
        return false;
    }

    // Bytes as they are, framed or not.
    bool send_raw(const std::string& bytes) {
        return SSL_write(ssl_, bytes.data(), int(bytes.size())) == int(bytes.size());
    }
    bool send_frame(const std::string& body) {
        std::string f;
        f.push_back(char(body.size() >> 8));
        f.push_back(char(body.size()));
        f += body;
        return SSL_write(ssl_, f.data(), int(f.size())) == int(f.size());
    }
    bool send(const prot::packet_t& packet, const std::string& block = "") {
        return send_frame(packet_frame(0, packet, block));
    }

    // The next frame's body (stream id first); false on time-out or end.
    bool read_frame(std::string& out) { return read_tls_frame(ssl_, out); }

    // Reads frames until a packet of T's type on stream 0 and decodes it;
    // the attached block goes to `block`. False when none arrives.
    template <typename T>
    bool expect(T& out, std::string* block = nullptr) {
        std::string frame;
        while (read_frame(frame)) {
            vexnet::link_frame_t parts;
            if (!vexnet::parse_link_frame(reinterpret_cast<const uint8_t*>(frame.data()),
                                          uint32_t(frame.size()), parts) ||
                parts.stream_id != 0 || parts.body_length == 0 || parts.body[0] != T::type_code)
                continue;
            if (block)
                block->assign(reinterpret_cast<const char*>(parts.block), parts.block_length);
            base::prot::data_reader_be_t reader(parts.body + 1, parts.body_length - 1);
            out.deserialise(reader);
            return !reader.failed();
        }
        return false;
    }

    // True when the relay ends the connection within `ms` (frames before
    // that are skipped).
    bool ended_by_peer(int ms = 5000) {
        set_timeout(ms);
        char c[4096];
        for (;;) {
            const int n = SSL_read(ssl_, c, sizeof c);
            if (n > 0)
                continue;
            const int e = SSL_get_error(ssl_, n);
            return e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL ||
                   (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    // Whether bytes wait on the socket now (none taken).
    bool bytes_waiting() const {
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    }
    void set_timeout(int ms) {
        timeval limit{ms / 1000, (ms % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void close() {
        if (ssl_) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (ctx_) {
            SSL_CTX_free(ctx_);
            ctx_ = nullptr;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    SSL* ssl() const { return ssl_; }

    // Where open connects: 127.0.0.1, or ::1.
    vexnet::ip_address_t target = vexnet::test::loopback4();
    // The TLS 1.2 suites offered; empty: OpenSSL's defaults.
    std::string ciphers;
    vexnet::relay_pkt_02_t welcome;
    vexnet::relay_pkt_03_t refusal;

private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

inline void run_in_fiber(const std::function<void()>& body) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { body(); }, "test");
    scheduler.run();
}

// The client's relay connector aimed at one relay, trusting its CA (the
// in-process relays' unless given). Back-offs scaled down.
struct connector_t {
    vexnet::test::connector_store_t store;
    vexnet::proxy_finder_t finder;
    vexnet::relay_connector_t connector{finder, "peer", "hello"};

    // `methods` "" forces the relay's port.
    explicit connector_t(const client_identity_t& id, uint16_t port,
                         const std::string& methods = "",
                         const vexnet::tls_certificate_t* ca = nullptr) {
        vexnet::tls_context_ref_t tls(new vexnet::tls_context_t());
        tls->set_credentials(id.key, id.certificate);
        tls->add_trusted(ca ? *ca : shared_identity().ca);
        connector.set_tls_context(tls);
        connector.set_connector_flag(true);
        for (base::backoff_t* b : {&connector.backoffs().first, &connector.backoffs().second}) {
            b->set_initial(20);
            b->set_maximum(40);
            b->set_jitter(0);
            b->reset();
        }
        const std::string p = std::to_string(port);
        store.values["qx.vexnet.boot_addrs"] = "127.0.0.1:" + p;
        store.values["qx.vexnet.conn_methods"] = methods.empty() ? "direct:" + p + "!" : methods;
        connector.read_settings(store);
    }
    result_t connect() {
        result_t r;
        run_in_fiber([&] {
            vexnet::buffered_stream_ref_t link;
            r = connector.connect(link, nullptr);
            if (link)
                link->close();
        });
        return r;
    }
};

}  // namespace relay::test
