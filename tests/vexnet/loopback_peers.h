// tests/vexnet/loopback_peers.h: the far ends that stream tests and
// benchmarks talk to on loopback, built from plain system and OpenSSL
// calls: sockets, a TLS peer on its own thread with identities made at
// run time, a TLS stand-in relay, a tunnelling HTTP or SOCKS5 proxy, and
// a connector side for connection attempts. No test framework inside.
#pragma once

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vexnet/conn_method.h"
#include "vexnet/ip_address.h"
#include "vexnet/sockaddr.h"
#include "vexnet/tls_context.h"
#include "vexnet/tls_holders.h"

namespace vexnet::test {

inline ip_address_t loopback4() { return ip_address_t::v4(127, 0, 0, 1); }
inline ip_address_t loopback6() {
    uint8_t b[16] = {};
    b[15] = 1;
    return ip_address_t::v6(b);
}
inline ip_address_t none4() { return ip_address_t(ip_v4); }
inline ip_address_t none6() { return ip_address_t(ip_v6); }

// Whether ::1 can be bound here (containers may lack IPv6).
inline bool have_ipv6_loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A blocking plain socket connected to `ip`:`port`; -1 on failure.
// `receive_buffer` (SO_RCVBUF before connecting) keeps its window small.
inline int raw_connect(const ip_address_t& ip, uint16_t port, int receive_buffer = 0) {
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(ip, port, ss);
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receive_buffer)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// A plain blocking socket listening on 127.0.0.1 (without address reuse,
// so nobody else can bind its port); the port it got; -1 on failure.
inline int raw_listen(uint16_t& port, int backlog = 4) {
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(loopback4(), 0, ss);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(fd, backlog) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ip_address_t ip;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    from_sockaddr(ss, ip, port);
    return fd;
}

struct identity_t {
    tls_private_key_t key;
    tls_certificate_t certificate;
};

// A key and a self-signed certificate for CN `name`.
inline identity_t make_identity(const char* name) {
    identity_t id;
    if (!id.key.make_self_signed(id.certificate, name, 2048))
        abort();
    return id;
}

// One identity per test binary: RSA key generation is slow.
inline const identity_t& server_identity() {
    static identity_t id = make_identity("test server");
    return id;
}
inline const identity_t& client_identity() {
    static identity_t id = make_identity("test client");
    return id;
}

// A blocking TLS 1.2 peer on 127.0.0.1 that serves one TCP connection with
// `body` (given the SSL object, after the handshake; null when it failed).
class tls_peer_t {
public:
    enum mode_t {
        server_asks_certificate,
        server_no_client_certificate,
        client_without_certificate,
        tcp_only
    };

    tls_peer_t(mode_t mode, std::function<void(SSL*)> body) : mode_(mode), body_(std::move(body)) {
        // The key is made here, before the caller's handshake deadline
        // starts: on a loaded machine its generation alone can outlast it.
        if (mode_ != tcp_only)
            (void)server_identity();
        listener_ = raw_listen(port);
    }
    // A client peer connects to `port` instead of listening.
    tls_peer_t(uint16_t target, std::function<void(SSL*)> body)
        : mode_(client_without_certificate), body_(std::move(body)), target_(target) {}
    ~tls_peer_t() {
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

    void start() {
        thread_ = std::thread([this] { serve(); });
    }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

    uint16_t port = 0;
    std::atomic<bool> handshake_ok{false};

private:
    void serve() {
        int fd = -1;
        if (target_) {
            fd = raw_connect(loopback4(), target_);
            if (fd < 0)
                return;
        } else {
            fd = ::accept(listener_, nullptr, nullptr);
        }
        if (fd < 0)
            return;
        if (mode_ == tcp_only) {
            body_(nullptr);
            // Read what came first, so the close is a plain end (unread
            // bytes would turn it into a reset).
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            char sink[4096];
            while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {}
            ::close(fd);
            return;
        }
        const bool server = !target_;
        SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        if (server) {
            SSL_CTX_use_PrivateKey(ctx, server_identity().key.get());
            SSL_CTX_use_certificate(ctx, server_identity().certificate.get());
            if (mode_ == server_asks_certificate)
                SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        } else {
            SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        }
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        int rc = server ? SSL_accept(ssl) : SSL_connect(ssl);
        handshake_ok = rc == 1;
        body_(rc == 1 ? ssl : nullptr);
        if (rc == 1)
            SSL_shutdown(ssl);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
    }

    mode_t mode_;
    std::function<void(SSL*)> body_;
    uint16_t target_ = 0;
    int listener_ = -1;
    std::thread thread_;
};

// A TLS peer body that reads `size` bytes and sends them back.
inline std::function<void(SSL*)> echo_body(uint32_t size) {
    return [size](SSL* ssl) {
        if (!ssl)
            return;
        std::vector<char> buf(size);
        uint32_t got = 0;
        while (got < size) {
            int n = SSL_read(ssl, buf.data() + got, int(size - got));
            if (n <= 0)
                return;
            got += uint32_t(n);
        }
        SSL_write(ssl, buf.data(), int(size));
    };
}

// The peer-link configuration: the client identity, self-signed peers accepted.
inline tls_context_ref_t peer_tls_context() {
    tls_context_ref_t c(new tls_context_t());
    c->set_credentials(client_identity().key, client_identity().certificate);
    c->set_allow_self_signed(true);
    return c;
}

// The relay: TLS, then one frame "hello" in, one frame "welcome" out.
class relay_stand_in_t {
public:
    relay_stand_in_t()
        : peer_(tls_peer_t::server_asks_certificate, [this](SSL* ssl) {
              if (!ssl)
                  return;
              char buf[7] = {};
              if (SSL_read(ssl, buf, 7) == 7 &&
                  std::string(buf, 7) == std::string("\0\x05hello", 7)) {
                  got_hello = true;
                  SSL_write(ssl, "\0\x07welcome", 9);
                  char c;
                  SSL_read(ssl, &c, 1);  // until the client goes
              }
          }) {
        peer_.start();
    }
    uint16_t port() const { return peer_.port; }
    std::atomic<bool> got_hello{false};

private:
    tls_peer_t peer_;
};

// A proxy that tunnels to 127.0.0.1 at the port asked for (any host name),
// one connection after another until it goes. Every connection is served:
// another test's probe of a port it believes free may reach this one
// first, and a proxy that took only that connection left the connector
// retrying against a listener nobody answers.
class tunnel_proxy_t {
public:
    explicit tunnel_proxy_t(bool socks) : socks_(socks) {
        listener_ = raw_listen(port);
        thread_ = std::thread([this] { serve(); });
    }
    ~tunnel_proxy_t() {
        // Wakes the accept (and ends the loop) without closing the socket
        // under the thread.
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    uint16_t port = 0;
    std::string request;  // the last request that named a port

private:
    // A stray peer that connects and says nothing holds the loop no
    // longer than this; the tests' attempts allow 15 s.
    static constexpr int stray_read_seconds = 5;
    static constexpr int idle_poll_ms = 3000;

    static bool read_n(int fd, void* p, size_t n) {
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(fd, static_cast<char*>(p) + got, n - got);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }
    // The target port the client asked for, 0 for a request that is not
    // one (the connection is dropped).
    uint16_t handshake(int fd) {
        if (socks_) {
            uint8_t g[3], head[5];
            if (!read_n(fd, g, 3))
                return 0;
            (void)!::write(fd, "\x05\x00", 2);
            if (!read_n(fd, head, 5))
                return 0;
            std::string host(head[4], '\0');
            uint8_t p[2];
            if (!read_n(fd, host.data(), host.size()) || !read_n(fd, p, 2))
                return 0;
            request = host;
            (void)!::write(fd, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
            return uint16_t(p[0] << 8 | p[1]);
        }
        std::string text;
        char c;
        while (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0) {
            if (::read(fd, &c, 1) != 1)
                return 0;
            text.push_back(c);
        }
        const size_t colon = text.find(':');
        const uint16_t target =
            colon == std::string::npos ? 0 : uint16_t(atoi(text.c_str() + colon + 1));
        if (target == 0)
            return 0;
        request = text;
        const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)!::write(fd, ok, sizeof ok - 1);
        return target;
    }
    void tunnel(int fd, uint16_t target) {
        int up = raw_connect(loopback4(), target);
        if (up < 0)
            return;
        pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
        char buf[16384];
        for (bool open = true; open;) {
            if (::poll(p, 2, idle_poll_ms) <= 0)
                break;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n <= 0 || ::write(p[1 - i].fd, buf, size_t(n)) != n)
                    open = false;
            }
        }
        ::close(up);
    }
    void serve() {
        for (;;) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;  // shut down
            timeval stray{stray_read_seconds, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stray, sizeof stray);
            const uint16_t target = handshake(fd);
            if (target != 0) {
                timeval none{0, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
                tunnel(fd, target);
            }
            ::close(fd);
        }
    }

    bool socks_;
    int listener_ = -1;
    std::thread thread_;
};

// The connector side of the attempts, recording what it is told.
class stand_in_ctx_t : public conn_method_ctx_t {
public:
    stand_in_ctx_t() : context_(peer_tls_context()) {}
    void report_progress(uint32_t stage, const base::string_t&) override {
        stages.push_back(stage);
    }
    bool proxy_mandatory() const override { return mandatory; }
    bool short_timeouts() const override { return short_timeouts_on; }
    proxy_info_t proxy_for_connect() override { return http_proxy; }
    proxy_info_t proxy_for_socks() override { return socks_proxy; }
    proxy_credentials_t proxy_credentials() override { return {}; }
    void report_proxy(const proxy_info_t&, const char* scheme) override { scheme_seen = scheme; }
    void report_tls_cipher(const base::string_t& d) override { cipher = d.c_str(); }
    const tls_context_t& tls_context() override { return *context_; }
    bool connector_flag() const override { return connector; }
    result_t relay_hello(conn_method_t&, buffered_stream_t& stream, uint16_t f,
                         const deadline_t& deadline) override {
        flags = f;
        result_t r = stream.send("hello", 5);
        if (!r.succeeded())
            return r;
        base::shared_buffer_t frame;
        r = stream.receive_frame(deadline, frame);
        if (!r.succeeded())
            return r;
        return std::string(reinterpret_cast<const char*>(frame.data()), frame.size()) == "welcome"
                   ? result_success
                   : result_protocol_error;
    }

    bool mandatory = false, short_timeouts_on = false, connector = false;
    proxy_info_t http_proxy, socks_proxy;
    std::vector<uint32_t> stages;
    std::string scheme_seen, cipher;
    uint16_t flags = 0xffff;

private:
    tls_context_ref_t context_;
};

}  // namespace vexnet::test
