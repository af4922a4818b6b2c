// tests/support/spare_port.cpp
#include "tests/support/spare_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

namespace test {

namespace {

// The first port the kernel hands out to outgoing connections.
unsigned ephemeral_low() {
    unsigned low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        std::fclose(f);
    }
    return low;
}

// Without SO_REUSEADDR, so a port in TIME_WAIT or held by anyone counts
// as taken.
bool bindable(uint16_t port, bool v6) {
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    ::close(fd);
    return ok;
}

// A port handed out is free only until its user binds it; tests and
// benchmarks running side by side take ports the same way, so each one
// handed out stays reserved for this process's life by a lock on a file
// named after it. The lock goes with the process, even when it is killed.
// Where the folder cannot be used the port goes out unreserved.
bool reserve(uint16_t port) {
    static const std::string folder = [] {
        const std::string f = "/tmp/qx-test-ports";
        if (::mkdir(f.c_str(), 01777) == 0)
            ::chmod(f.c_str(), 01777);  // past the umask: every user's tests share it
        return f;
    }();
    const std::string path = folder + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0444);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    return true;  // fd stays open, the lock with it
}

}  // namespace

uint16_t spare_port(bool v6) {
    const unsigned top = ephemeral_low();
    const unsigned bottom = top > 16384 + 1024 ? top - 16384 : 1024;
    if (top <= bottom)
        return 0;
    const unsigned span = top - bottom;
    // Tests running side by side start at different places.
    static thread_local std::mt19937 pick{std::random_device{}()};
    const unsigned start = pick() % span;
    for (unsigned i = 0; i < span; ++i) {
        const auto port = uint16_t(bottom + (start + i) % span);
        if (bindable(port, false) && (!v6 || bindable(port, true)) && reserve(port))
            return port;
    }
    return 0;
}

}  // namespace test
