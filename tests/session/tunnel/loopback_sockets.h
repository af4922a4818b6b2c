// tests/session/tunnel/loopback_sockets.h: plain blocking loopback sockets
// on threads for the local programs of tunnel tests and benchmarks (echo
// servers, clients, listeners that never accept); no test framework.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/spare_port.h"

namespace tunnel::test {

struct fd_t {
    explicit fd_t(int f = -1) : fd(f) {}
    fd_t(const fd_t&) = delete;
    fd_t& operator=(const fd_t&) = delete;
    ~fd_t() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

// A loopback listener on a port the kernel chose (IPv4).
inline int listen_loopback(uint16_t& port, int backlog = 64) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

// For listeners a fiber polls: accept answers at once.
inline int nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// A loopback port nothing listens on at the moment.
inline uint16_t free_port() { return ::test::spare_port(); }

inline int connect_loopback(uint16_t port, const char* ip = "127.0.0.1") {
    const bool v6 = std::strchr(ip, ':') != nullptr;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, ip, &a.sin6_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Reads until `n` bytes came or the stream ended; what came.
inline std::vector<uint8_t> read_n(int fd, size_t n) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    out.resize(got);
    return out;
}

// True when the peer ended the stream (a read of 0 or a reset).
inline bool reads_end(int fd) {
    uint8_t b;
    return ::recv(fd, &b, 1, 0) <= 0;
}

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = uint8_t(x >> 16);
    }
    return v;
}

// Echoes every connection on its own thread until stopped.
class echo_server_t {
public:
    echo_server_t() : listener_(listen_loopback(port_)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~echo_server_t() {
        stopping_ = true;
        ::shutdown(listener_.fd, SHUT_RDWR);
        thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread& t : workers_)
            t.join();
        for (int fd : open_)
            ::close(fd);
    }
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }
    // Bytes written back so far, over every connection.
    size_t echoed() const { return echoed_; }

private:
    void serve() {
        for (;;) {
            const int fd = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 || stopping_) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            ++accepted_;
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(fd);
            workers_.emplace_back([this, fd] {
                uint8_t buf[65536];
                for (;;) {
                    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                    if (r <= 0 || !write_all(fd, buf, size_t(r)))
                        break;
                    echoed_ += size_t(r);
                }
                ::shutdown(fd, SHUT_RDWR);
            });
        }
    }

    uint16_t port_ = 0;
    fd_t listener_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<size_t> echoed_{0};
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
};

}  // namespace tunnel::test
