// tests/vexnet/tls_fixture.h: keys and self-signed certificates made at
// test time, and a plain OpenSSL peer (blocking SSL_* calls on its own
// thread) on loopback.
#pragma once

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/vexnet/net_fixture.h"
#include "vexnet/tls_holders.h"

namespace vexnet::test {

struct identity_t {
    tls_private_key_t key;
    tls_certificate_t certificate;
};

// A key and a self-signed certificate for CN `name`.
inline identity_t make_identity(const char* name) {
    identity_t id;
    EXPECT_TRUE(id.key.make_self_signed(id.certificate, name, 2048));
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
    enum mode_t { server_asks_certificate, server_no_client_certificate, client_without_certificate, tcp_only };

    tls_peer_t(mode_t mode, std::function<void(SSL*)> body) : mode_(mode), body_(std::move(body)) {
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

}  // namespace vexnet::test
