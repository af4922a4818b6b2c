#include "vexnet/tcp_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "tests/support/wait.h"
#include "tests/vexnet/net_fixture.h"
#include "vexnet/address.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {
namespace {

using test::loopback4;
using test::loopback6;
using test::none4;
using test::none6;
using test::tcp_pair_t;

constexpr result_t refused{6, 111};

// Messages of class T from `sender` that arrive within `ms`; the rest is dropped.
template <typename T>
int count_msgs(const void* sender, uint32_t ms) {
    int n = 0;
    while (fiber::msg_ref_t m = test::next_msg(ms))
        if (m->is<T>() && static_cast<base_msg_t*>(m.get())->is_from(sender))
            ++n;
    return n;
}

int sockopt(int fd, int level, int name) {
    int v = -1;
    socklen_t size = sizeof v;
    EXPECT_EQ(getsockopt(fd, level, name, &v, &size), 0);
    return v;
}

// ---- connecting ----

TEST(tcp_socket_t, connect_outcomes) {
    const bool v6 = test::have_ipv6_loopback();
    test::run_in_fiber([&](fiber::scheduler_t&) {
        test::listener_t l4;
        const uint16_t closed = test::closed_port();
        struct row_t {
            const char* name;
            ip_address_t v4, v6;
            uint16_t port;
            result_t want;
            bool needs_v6;
        };
        std::vector<row_t> rows = {
            {"listening IPv4", loopback4(), none6(), l4.port, result_success, false},
            {"closed port", loopback4(), none6(), closed, refused, false},
            {"no address", none4(), none6(), l4.port, result_invalid_address, false},
        };
        std::unique_ptr<test::listener_t> l6;
        if (v6) {
            l6 = std::make_unique<test::listener_t>(loopback6());
            // An IPv4 failure must not end the attempt: IPv6 comes next (the
            // IPv6 listener takes IPv6 only, so IPv4 is refused there).
            rows.push_back({"IPv4 refused, IPv6 listening", loopback4(), loopback6(), l6->port,
                            result_success, true});
            rows.push_back({"IPv6 only", none4(), loopback6(), l6->port, result_success, true});
        }
        for (const row_t& r : rows) {
            tcp_socket_ref_t s(new tcp_socket_t());
            EXPECT_EQ(s->connect_address(r.v4, r.v6, r.port, deadline_t::after(3000)), r.want)
                << r.name;
            EXPECT_EQ(s->is_open(), r.want.succeeded()) << r.name;
        }
        if (!v6)
            GTEST_LOG_(INFO) << "no IPv6 loopback here: IPv6 rows skipped";
    });
}

TEST(tcp_socket_t, connect_host_takes_ip_literals) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        test::listener_t l;
        tcp_socket_ref_t s(new tcp_socket_t());
        EXPECT_EQ(s->connect("127.0.0.1", l.port, deadline_t::after(3000)), result_success);
        tcp_socket_ref_t t(new tcp_socket_t());
        EXPECT_EQ(t->connect_host("", l.port, deadline_t::after(3000)), result_invalid_address);
    });
}

// A listener whose accept queue is full never completes a handshake: the
// connect has to give up at its deadline, or when its fiber must quit.
struct full_listener_t {
    int fd = -1;
    uint16_t port = 0;
    std::vector<int> fillers;

    full_listener_t() {
        fd = test::raw_listen(port, 1);
        sockaddr_storage a;
        socklen_t len = to_sockaddr(loopback4(), port, a);
        for (int i = 0; i < 4; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), len);
            fillers.push_back(c);
        }
        // Loopback handshakes complete in the kernel; nothing shows them
        // from here.
        ::test::pause_ms(100);
    }
    ~full_listener_t() {
        for (int c : fillers)
            ::close(c);
        ::close(fd);
    }
};

TEST(tcp_socket_t, connect_to_a_full_queue_times_out_at_the_deadline) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        full_listener_t full;
        tcp_socket_ref_t s(new tcp_socket_t());
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(s->connect_address(loopback4(), none6(), full.port, deadline_t::after(300)),
                  result_timeout);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        EXPECT_GE(ms, 250);
        EXPECT_LT(ms, 3000);
        EXPECT_FALSE(s->is_open());
    });
}

// A listener's accept queue holds what a flood of connections nobody
// finishes needs before honest ones are dropped: 200 connections to a
// listener that does not accept all complete (a queue of 10 held 11).
TEST(tcp_socket_t, a_listener_queues_many_connections_before_accepting) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        test::listener_t listener;
        constexpr int count = 200;
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(listener.port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            fds.push_back(fd);
        }
        // Until every one completed, within a generous ceiling that only fails
        // the test.
        int connected = 0;
        std::vector<pollfd> waiting;
        for (int fd : fds)
            waiting.push_back({fd, POLLOUT, 0});
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!waiting.empty() && std::chrono::steady_clock::now() < give_up) {
            if (::poll(waiting.data(), waiting.size(), 1000) <= 0)
                continue;
            std::vector<pollfd> still;
            for (const pollfd& p : waiting) {
                if (!(p.revents & (POLLOUT | POLLERR | POLLHUP))) {
                    still.push_back({p.fd, POLLOUT, 0});
                    continue;
                }
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                connected += error == 0;
            }
            waiting.swap(still);
        }
        for (int fd : fds)
            ::close(fd);
        EXPECT_EQ(connected, count);
        listener.socket->close();
    });
}

TEST(tcp_socket_t, connect_ends_with_quit_and_keeps_the_quit_request) {
    test::run_in_fiber([](fiber::scheduler_t& scheduler) {
        full_listener_t full;
        fiber::fiber_t* self = fiber::current();
        fiber::fiber_ref_t poker = fiber::spawn_child(
            scheduler,
            [self] {
                fiber::sleep(100);
                fiber::post(self, fiber::msg_ref_t(new fiber::quit_msg_t()));
            },
            "poker");
        tcp_socket_ref_t s(new tcp_socket_t());
        EXPECT_EQ(s->connect_address(loopback4(), none6(), full.port, deadline_t::after(10000)),
                  result_quit);
        fiber::msg_ref_t m = test::next_msg(500);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->is<fiber::quit_msg_t>());
    });
}

TEST(tcp_socket_t, reconnect_goes_to_the_remembered_address) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_socket_ref_t s(new tcp_socket_t());
        EXPECT_EQ(s->reconnect(deadline_t::after(1000)), result_invalid_state);

        test::listener_t l;
        ASSERT_EQ(s->connect_address(loopback4(), none6(), l.port, deadline_t::after(3000)),
                  result_success);
        tcp_socket_ref_t first(new tcp_socket_t());
        ASSERT_EQ(first->accept(*l.socket), result_success);
        first->close();  // the peer hangs up

        ASSERT_EQ(s->reconnect(deadline_t::after(3000)), result_success);
        tcp_socket_ref_t second(new tcp_socket_t());
        ASSERT_EQ(second->accept(*l.socket), result_success);
        uint32_t n = 0;
        ASSERT_EQ(s->send_some("x", 1, n), result_success);
        char c = 0;
        EXPECT_EQ(second->recv_exact(&c, 1, 2000), result_success);
        EXPECT_EQ(c, 'x');
    });
}

// ---- notifications ----

TEST(tcp_socket_t, readable_is_posted_once_per_request) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_pair_t p;
        // Nothing there: no message until the peer writes, then exactly one
        // even though it was asked twice.
        p.socket->notify_readable();
        p.socket->notify_readable();
        EXPECT_EQ(count_msgs<readable_msg_t>(p.socket.get(), 100), 0);
        p.peer_write("hello");
        EXPECT_EQ(count_msgs<readable_msg_t>(p.socket.get(), 200), 1);
        // Data already queued: at once.
        p.socket->notify_readable();
        fiber::msg_ref_t m = test::next_msg(1);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->is<readable_msg_t>());
        char buf[16];
        uint32_t n = 0;
        EXPECT_EQ(p.socket->recv_some(buf, sizeof buf, n), result_success);
        EXPECT_EQ(std::string(buf, n), "hello");
        // Drained: recv_some succeeds with nothing.
        EXPECT_EQ(p.socket->recv_some(buf, sizeof buf, n), result_success);
        EXPECT_EQ(n, 0u);
    });
}

TEST(tcp_socket_t, writable_waits_until_the_peer_drains) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_socket_ref_t small(new tcp_socket_t());
        small->set_send_buffer(4096);
        tcp_pair_t p(small.get(), 4096);

        p.socket->notify_writable();
        EXPECT_EQ(count_msgs<writable_msg_t>(p.socket.get(), 50), 1)
            << "a fresh socket is writable";

        std::vector<uint8_t> block(1 << 20, 0x5a);
        uint32_t n = 0;
        EXPECT_EQ(p.socket->send_some(block.data(), uint32_t(block.size()), n), result_success);
        EXPECT_GT(n, 0u);
        EXPECT_LT(n, block.size()) << "a full transport takes a short count";
        while (n) {
            EXPECT_EQ(p.socket->send_some(block.data(), uint32_t(block.size()), n), result_success);
        }
        p.socket->notify_writable();
        EXPECT_EQ(count_msgs<writable_msg_t>(p.socket.get(), 200), 0) << "the peer reads nothing";
        int peer = p.peer;
        std::thread drain([peer] {
            std::vector<uint8_t> sink(1 << 16);
            for (int i = 0; i < 50; ++i) {
                while (::recv(peer, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {}
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        EXPECT_EQ(count_msgs<writable_msg_t>(p.socket.get(), 400), 1);
        drain.join();
    });
}

TEST(tcp_socket_t, peer_close_is_reported_once) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_pair_t p;
        p.peer_write("ab");
        ::close(p.peer);
        p.peer = -1;
        char buf[8];
        uint32_t n = 0;
        ASSERT_EQ(p.socket->recv_exact(buf, 2, 2000), result_success);
        p.socket->notify_readable();
        EXPECT_TRUE(test::wait_for_msg<readable_msg_t>(1000)) << "the end is readable";
        EXPECT_EQ(p.socket->recv_some(buf, sizeof buf, n), result_closed);
        EXPECT_EQ(p.socket->recv_some(buf, sizeof buf, n), result_closed);
        EXPECT_EQ(p.socket->send_some("x", 1, n), result_closed);
        int closes = 0, errors = 0;
        while (fiber::msg_ref_t m = test::next_msg(100)) {
            if (m->is<close_msg_t>()) {
                ++closes;
                EXPECT_EQ(static_cast<close_msg_t*>(m.get())->result(), result_closed);
                EXPECT_EQ(static_cast<base_msg_t*>(m.get())->byte_stream(), p.socket.get());
            }
            errors += m->is<error_msg_t>();
        }
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(errors, 0);
    });
}

// SIGPIPE does what it does by default (end the process) while it lives:
// a send without MSG_NOSIGNAL to a reset peer would end the test binary.
struct sigpipe_default_t {
    struct sigaction old {};
    sigpipe_default_t() {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, &old);
    }
    ~sigpipe_default_t() { sigaction(SIGPIPE, &old, nullptr); }
};

// The peer resets the connection (SO_LINGER 0).
void reset_peer(tcp_pair_t& p) {
    linger lg{1, 0};
    setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(p.peer);
    p.peer = -1;
}

TEST(tcp_socket_t, reset_is_an_error_and_writing_after_it_raises_no_sigpipe) {
    sigpipe_default_t sigpipe;
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_pair_t p;
        reset_peer(p);
        char buf[8];
        uint32_t n = 0;
        EXPECT_EQ(p.socket->recv_exact(buf, 1, 2000), (result_t{6, 104}));
        fiber::msg_ref_t m = test::wait_for_msg<error_msg_t>(500);
        ASSERT_TRUE(m);
        EXPECT_EQ(static_cast<error_msg_t*>(m.get())->result(), (result_t{6, 104}));
        EXPECT_EQ(p.socket->send_some("x", 1, n), (result_t{6, 104}));
        EXPECT_FALSE(test::wait_for_msg<error_msg_t>(100)) << "reported once";
    });
}

TEST(tcp_socket_t, writing_to_a_reset_peer_raises_no_sigpipe) {
    sigpipe_default_t sigpipe;
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_pair_t p;
        reset_peer(p);
        ::test::pause_ms(50);  // the reset reaches the socket; nothing shows it from here
        uint32_t n = 0;
        result_t r = result_success;
        for (int i = 0; i < 3 && r.succeeded(); ++i)
            r = p.socket->send_some("xyz", 3, n);
        EXPECT_EQ(r.category(), uint32_t(result_category_errno));
    });
}

TEST(tcp_socket_t, notifications_of_a_detached_socket_arrive_after_attach_in_order) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_pair_t p;
        p.socket->notify_writable();  // posted at once, still in the mailbox
        p.socket->detach();
        p.peer_write("z");
        p.socket->notify_readable();  // ready now: kept pending
        EXPECT_FALSE(test::next_msg(50)) << "nothing reaches the fiber while detached";
        p.socket->attach();
        fiber::msg_ref_t a = test::next_msg(100), b = test::next_msg(100);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->is<writable_msg_t>());
        EXPECT_TRUE(b->is<readable_msg_t>());
        EXPECT_FALSE(test::next_msg(50));
    });
}

TEST(tcp_socket_t, detached_socket_with_pending_messages_is_released) {
    bool gone = false;
    struct probe_t : tcp_socket_t {
        bool* gone;
        explicit probe_t(bool* g) : gone(g) {}
        ~probe_t() override { *gone = true; }
    };
    test::run_in_fiber([&](fiber::scheduler_t&) {
        tcp_socket_ref_t s(new probe_t(&gone));
        s->notify_writable();
        s->detach();
        s.reset();
    });
    EXPECT_TRUE(gone) << "pending messages must not keep their own socket alive";
}

// ---- blocking helpers ----

TEST(tcp_socket_t, send_all_moves_8_mib_to_a_slow_reader) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_pair_t p;
        const uint32_t size = 8u << 20;
        std::vector<uint8_t> data(size);
        for (uint32_t i = 0; i < size; ++i)
            data[i] = uint8_t(i * 7 + (i >> 13));
        std::vector<uint8_t> got;
        int peer = p.peer;
        std::thread reader([&] {
            std::vector<uint8_t> buf(65536);
            while (got.size() < size) {
                ssize_t n = ::recv(peer, buf.data(), buf.size(), 0);
                if (n <= 0)
                    break;
                got.insert(got.end(), buf.begin(), buf.begin() + n);
                if ((got.size() >> 16) % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_EQ(p.socket->send_all(data.data(), size, 20000), result_success);
        reader.join();
        EXPECT_TRUE(got == data);
        EXPECT_EQ(p.socket->bytes_sent(), uint64_t(size));
    });
}

TEST(tcp_socket_t, send_all_to_a_non_reader_times_out) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_pair_t p;
        std::vector<uint8_t> data(32u << 20);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(p.socket->send_all(data.data(), uint32_t(data.size()), 100), result_timeout);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        EXPECT_LT(ms, 2000);
    });
}

TEST(tcp_socket_t, recv_exact_joins_pieces_and_keeps_other_messages_in_order) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_pair_t p;
        int peer = p.peer;
        std::thread writer([peer] {
            for (const char* piece : {"abc", "def", "ghij"}) {
                ::test::pause_ms(30);  // pieces arrive apart: each a read of its own
                (void)!::write(peer, piece, strlen(piece));
            }
        });
        fiber::fiber_t* self = fiber::current();
        fiber::post(self, fiber::msg_ref_t(new test::note_msg_t(1)));
        fiber::post(self, fiber::msg_ref_t(new test::note_msg_t(12345)));
        char buf[10];
        EXPECT_EQ(p.socket->recv_exact(buf, 10, 3000), result_success);
        writer.join();
        EXPECT_EQ(std::string(buf, 10), "abcdefghij");
        fiber::msg_ref_t a = test::next_msg(50), b = test::next_msg(50);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(a->is<test::note_msg_t>() && b->is<test::note_msg_t>());
        EXPECT_EQ(static_cast<test::note_msg_t*>(a.get())->value, 1);
        EXPECT_EQ(static_cast<test::note_msg_t*>(b.get())->value, 12345);
    });
}

TEST(tcp_socket_t, recv_exact_reports_a_close_before_the_count) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_pair_t p;
        p.peer_write("12345");
        ::close(p.peer);
        p.peer = -1;
        char buf[10];
        EXPECT_EQ(p.socket->recv_exact(buf, 10, 3000), result_closed);
        EXPECT_TRUE(test::wait_for_msg<close_msg_t>(200)) << "the close stays for the owner";
    });
}

TEST(tcp_socket_t, byte_buffer_helpers_consume_and_commit) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        tcp_pair_t p;
        base::prot::byte_buffer_t out;
        out.append("payload", 7);
        uint32_t n = 0;
        EXPECT_EQ(p.socket->write_from(out, n), result_success);
        EXPECT_EQ(n, 7u);
        EXPECT_TRUE(out.is_empty());
        p.peer_write("0123456789");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        base::prot::byte_buffer_t in;
        in.append(">", 1);
        EXPECT_EQ(p.socket->read_into(in, 4, n), result_success);
        EXPECT_EQ(n, 4u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.read_pointer()), in.readable()),
                  ">0123");
    });
}

// ---- options and addresses ----

TEST(tcp_socket_t, options_set_before_the_descriptor_are_applied) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        test::listener_t l;
        tcp_socket_ref_t client(new tcp_socket_t());
        client->set_no_delay(true);
        client->set_keep_alive(true, 10000, 2000);
        ASSERT_EQ(client->connect_address(loopback4(), none6(), l.port, deadline_t::after(3000)),
                  result_success);
        EXPECT_EQ(sockopt(client->fd(), IPPROTO_TCP, TCP_NODELAY), 1);
        EXPECT_EQ(sockopt(client->fd(), SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(sockopt(client->fd(), IPPROTO_TCP, TCP_KEEPIDLE), 10);
        EXPECT_EQ(sockopt(client->fd(), IPPROTO_TCP, TCP_KEEPINTVL), 2);
        EXPECT_EQ(sockopt(client->fd(), IPPROTO_TCP, TCP_KEEPCNT), 10);

        tcp_socket_ref_t server(new tcp_socket_t());
        server->set_no_delay(true);
        ASSERT_EQ(server->accept(*l.socket), result_success);
        EXPECT_EQ(sockopt(server->fd(), IPPROTO_TCP, TCP_NODELAY), 1);

        tcp_socket_ref_t reuse(new tcp_socket_t());
        reuse->set_reuse(true);
        ASSERT_EQ(reuse->listen(loopback4(), 0), result_success);
        EXPECT_EQ(sockopt(reuse->fd(), SOL_SOCKET, SO_REUSEADDR), 1);
        EXPECT_EQ(sockopt(reuse->fd(), SOL_SOCKET, SO_REUSEPORT), 1);
        // Sub-second keep-alive times round up to one second.
        client->set_keep_alive(true, 1, 1500);
        EXPECT_EQ(sockopt(client->fd(), IPPROTO_TCP, TCP_KEEPIDLE), 1);
        EXPECT_EQ(sockopt(client->fd(), IPPROTO_TCP, TCP_KEEPINTVL), 2);
    });
}

TEST(tcp_socket_t, listener_announces_each_waiting_connection) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        test::listener_t l;
        std::vector<int> clients;
        for (int i = 0; i < 3; ++i)
            clients.push_back(test::raw_connect(loopback4(), l.port));
        std::vector<tcp_socket_ref_t> accepted;
        while (fiber::msg_ref_t m = test::next_msg(300)) {
            if (!m->is<accept_msg_t>())
                continue;
            EXPECT_EQ(static_cast<base_msg_t*>(m.get())->byte_stream(), l.socket.get());
            accepted.emplace_back(new tcp_socket_t());
            EXPECT_EQ(accepted.back()->accept(*l.socket), result_success);
        }
        ASSERT_EQ(accepted.size(), 3u);
        tcp_socket_ref_t extra(new tcp_socket_t());
        EXPECT_EQ(extra->accept(*l.socket), (result_t{6, EAGAIN}));

        // Each accepted socket knows its peer: the client's own port.
        for (size_t i = 0; i < clients.size(); ++i) {
            sockaddr_in a{};
            socklen_t size = sizeof a;
            getsockname(clients[i], reinterpret_cast<sockaddr*>(&a), &size);
            bool found = false;
            for (auto& s : accepted) {
                address_t peer = remote_address_of(*s);
                ip_address_t ip;
                uint16_t port = 0;
                EXPECT_EQ(peer.kind(), 3u);
                ASSERT_TRUE(s->remote_address(ip, port));
                EXPECT_EQ(ip, loopback4());
                found |= port == ntohs(a.sin_port);
                uint16_t local_port = 0;
                EXPECT_TRUE(s->local_address(ip, local_port));
                EXPECT_EQ(local_port, l.port);
            }
            EXPECT_TRUE(found) << "client " << i;
            ::close(clients[i]);
        }
        tcp_socket_ref_t idle(new tcp_socket_t());
        EXPECT_EQ(remote_address_of(*idle).kind(), 0u);
    });
}

}  // namespace
}  // namespace vexnet

namespace vexnet {
namespace {

// A link connected with set_reuse lets a listener and a second connect
// share its local port (punching from a relay link's port needs both).
TEST(tcp_socket_t, a_reusing_connect_shares_its_port_with_a_listener_and_a_bound_connect) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        uint16_t port_a = 0, port_b = 0;
        const int server_a = test::raw_listen(port_a), server_b = test::raw_listen(port_b);
        ASSERT_GE(server_a, 0);
        ASSERT_GE(server_b, 0);
        // The kernel may give the link a port that another process on the
        // machine listens on without sharing it: a few links, one of them
        // must share.
        tcp_socket_ref_t link, listener;
        ip_address_t ip;
        uint16_t local = 0;
        bool shared = false;
        for (int attempt = 0; attempt < 5 && !shared; ++attempt) {
            link = new tcp_socket_t();
            link->set_reuse(true);
            ASSERT_TRUE(link->connect_address(loopback4(), none6(), port_a, deadline_t::after(2000))
                            .succeeded());
            ASSERT_TRUE(link->local_ip(ip, local));
            listener = new tcp_socket_t();
            listener->set_reuse(true);
            shared = listener->listen(none4(), local).succeeded();
        }
        ASSERT_TRUE(shared) << "the port was not shared";
        tcp_socket_ref_t second(new tcp_socket_t());
        second->set_reuse(true);
        second->set_local_port(local);
        ASSERT_TRUE(second->connect_address(loopback4(), none6(), port_b, deadline_t::after(2000))
                        .succeeded());
        ip_address_t ip2;
        uint16_t local2 = 0;
        ASSERT_TRUE(second->local_ip(ip2, local2));
        EXPECT_EQ(local2, local);
        ::close(server_a);
        ::close(server_b);
    });
}

}  // namespace
}  // namespace vexnet
