// tests/vexnet/relay_stand_in.h: a TLS relay on 127.0.0.1 that speaks the
// opening exchange: its version offer, the client's hello, then a
// scripted answer (the welcome, or a refusal with relay groups). Serves
// connections one after another until destroyed.
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/vexnet/loopback_peers.h"

namespace vexnet::test {

class scripted_relay_t {
public:
    struct host_t {
        std::string text;
        std::vector<uint16_t> ports;
    };

    // `refusal_code` 0 answers with the welcome; else a refusal with that
    // result byte and one group of `hosts` (none without hosts).
    explicit scripted_relay_t(uint8_t refusal_code = 0, std::vector<host_t> hosts = {},
                              uint16_t offer_min = 2, uint16_t offer_max = 3)
        : refusal_code_(refusal_code), hosts_(std::move(hosts)), min_(offer_min), max_(offer_max) {
        listener_ = raw_listen(port, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_relay_t() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    uint16_t port = 0;
    std::atomic<int> hellos{0};
    std::atomic<uint16_t> hello_flags{0};
    std::string hello_bytes() {
        std::lock_guard<std::mutex> g(mutex_);
        return last_hello_;
    }

private:
    static void put16(std::string& s, uint16_t v) {
        s.push_back(char(v >> 8));
        s.push_back(char(v));
    }
    static bool write_frame(SSL* ssl, const std::string& body) {
        std::string f;
        put16(f, uint16_t(body.size()));
        f += body;
        return SSL_write(ssl, f.data(), int(f.size())) == int(f.size());
    }
    static bool read_n(SSL* ssl, char* p, int n) {
        for (int got = 0; got < n;) {
            int r = SSL_read(ssl, p + got, n - got);
            if (r <= 0)
                return false;
            got += r;
        }
        return true;
    }
    std::string answer() const {
        std::string b("\0\0", 2);
        if (!refusal_code_) {
            b += std::string("\x02\x00\x00\x00", 4);  // welcome, revision 0, no groups
            return b;
        }
        b += "\x03\x01";
        b.push_back(char(refusal_code_));
        b += std::string(4, '\0');
        if (hosts_.empty()) {
            b.push_back('\0');
            return b;
        }
        b.push_back('\x01');
        b.push_back('\x02');
        b += "eu";
        b.push_back(char(hosts_.size()));
        for (const host_t& h : hosts_) {
            b += std::string(4, '\0');
            b.push_back(char(h.text.size()));
            b += h.text;
            b.push_back(char(h.ports.size()));
            for (uint16_t p : h.ports)
                put16(b, p);
        }
        return b;
    }
    void serve() {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_use_PrivateKey(ctx, server_identity().key.get());
        SSL_CTX_use_certificate(ctx, server_identity().certificate.get());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        while (!stop_) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                break;
            // A client that never goes must not hold the relay forever.
            timeval limit{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                std::string offer("\0\0\0", 3);
                put16(offer, min_);
                put16(offer, max_);
                put16(offer, 0);
                char head[2];
                if (write_frame(ssl, offer) && read_n(ssl, head, 2)) {
                    const int n = (uint8_t(head[0]) << 8) | uint8_t(head[1]);
                    std::string hello(size_t(n), '\0');
                    if (read_n(ssl, hello.data(), n) && n >= 16 && hello[2] == '\x01') {
                        {
                            std::lock_guard<std::mutex> g(mutex_);
                            last_hello_ = hello;
                        }
                        hello_flags = uint16_t((uint8_t(hello[14]) << 8) | uint8_t(hello[15]));
                        ++hellos;
                        write_frame(ssl, answer());
                        // Until the client goes: closing first could reset
                        // the connection before the answer is read.
                        char c;
                        SSL_read(ssl, &c, 1);
                    }
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        }
        SSL_CTX_free(ctx);
    }

    uint8_t refusal_code_;
    std::vector<host_t> hosts_;
    uint16_t min_, max_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string last_hello_;
};

}  // namespace vexnet::test
