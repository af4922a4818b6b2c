// tests/session/tunnel/tunnel_pair.h: two tunnel channels joined by an
// in-memory road (every packet goes through its wire form), run by one
// test fiber; plain blocking loopback sockets on threads for the local
// programs (echo servers, clients, listeners that never accept).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/time/clock.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "session/tunnel/tcp_tunnel_channel.h"
#include "session/tunnel/tcp_tunnel_packets.h"
#include "tests/support/fiber_wait.h"
#include "tests/vexnet/queue_fixture.h"

namespace tunnel::test {

// A packet read back from its wire form, as the peer's queue decodes it.
inline prot::packet_ref_t round_trip(const prot::packet_t& packet) {
    prot::packet_ref_t copy;
    switch (packet.type_code()) {
    case tcp_tun_connect_pkt_t::type_code: copy = new tcp_tun_connect_pkt_t(); break;
    case tcp_tun_data_pkt_t::type_code: copy = new tcp_tun_data_pkt_t(); break;
    case tcp_tun_close_pkt_t::type_code: copy = new tcp_tun_close_pkt_t(); break;
    case tcp_tun_set_pkt_t::type_code: copy = new tcp_tun_set_pkt_t(); break;
    default: ADD_FAILURE() << "unexpected packet type " << int(packet.type_code()); return {};
    }
    base::prot::byte_buffer_t bytes;
    {
        base::prot::data_writer_be_t writer(bytes);
        packet.serialise(writer);
    }
    base::prot::data_reader_be_t reader(bytes.read_pointer(), bytes.readable());
    copy->deserialise(reader);
    EXPECT_FALSE(reader.failed());
    return copy;
}

class script_host_t : public tcp_tunnel_script_host_t {
public:
    void run_script(const base::string_t& script, bool run_here, bool in_terminal) override {
        runs.push_back(script.c_str());
        EXPECT_FALSE(run_here);
        last_in_terminal = in_terminal;
    }
    void stop_script() override { ++stops; }
    std::vector<std::string> runs;
    bool last_in_terminal = false;
    int stops = 0;
};

// One service's end: its channel, what it sent, and what reached it.
struct side_t : tcp_tunnel_link_t {
    void send(const prot::packet_t& packet, uint8_t on_channel) override {
        prot::packet_ref_t copy = round_trip(packet);
        sent.push_back(copy);
        channels.push_back(on_channel);
        if (peer)
            peer->inbox.push_back(copy);
    }
    uint32_t block_level() const override { return level; }

    // Hands what reached this side to its channel.
    bool deliver() {
        bool any = false;
        while (!inbox.empty()) {
            prot::packet_ref_t p = inbox.front();
            inbox.pop_front();
            EXPECT_TRUE(channel->on_packet(p));
            any = true;
        }
        return any;
    }
    template <typename P>
    std::vector<base::ref_ptr_t<P>> sent_of() const {
        std::vector<base::ref_ptr_t<P>> out;
        for (const prot::packet_ref_t& p : sent)
            if (p->type_code() == P::type_code)
                out.push_back(base::ref_ptr_t<P>(static_cast<P*>(p.get())));
        return out;
    }

    uint32_t level = 11;
    side_t* peer = nullptr;
    std::deque<prot::packet_ref_t> inbox;
    std::vector<prot::packet_ref_t> sent;
    std::vector<uint8_t> channels;
    script_host_t script;
    std::unique_ptr<tcp_tunnel_channel_t> channel;
};

// A viewing side `a` and a controlled side `b` whose profile allows
// tunnels; make() inside the test fiber.
struct pair_t {
    void make(bool b_allowed = true) {
        a.peer = &b;
        b.peer = &a;
        a.channel = std::make_unique<tcp_tunnel_channel_t>(true, false, a, &a.script);
        b.channel = std::make_unique<tcp_tunnel_channel_t>(true, true, b, &b.script);
        b.channel->set_allowed(b_allowed);
    }
    // In the test fiber: the road and the fibers run until `done` holds.
    bool run_until(const std::function<bool()>& done, uint32_t ceiling_ms = 30000) {
        const uint64_t deadline = base::monotonic_ms() + ceiling_ms;
        for (uint32_t passes = 0;; ++passes) {
            const bool moved = a.deliver() | b.deliver();
            if (!moved && done())
                return true;
            if (base::monotonic_ms() >= deadline)
                return false;
            if (!::test::run_one_pass())
                return false;
            if (passes >= 16 && !moved) {
                const timespec moment{0, 200000};
                nanosleep(&moment, nullptr);
            }
        }
    }
    // Channels go while the test fiber still runs (they join their roles).
    void finish() {
        a.channel.reset();
        b.channel.reset();
    }
    side_t a;
    side_t b;
};

using vexnet::test::in_fiber;

inline tcp_tunnel_set_t make_set(tcp_tunnel_port_map_t listen, tcp_tunnel_port_map_t connect) {
    return tcp_tunnel_set_t(std::move(listen), std::move(connect));
}

// ---- plain sockets ----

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
inline uint16_t free_port() {
    uint16_t port = 0;
    fd_t l(listen_loopback(port));
    return port;
}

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
