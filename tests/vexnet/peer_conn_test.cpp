// Peer connections between two managers on loopback: the port handshake
// (opens, answers, refusals, repeated ids, the cap on waiting opens), the
// direct and managed connections' lives, the direct set-up's take-over,
// and what the incoming side refuses.
#include "vexnet/peer_conn.h"

#include <dirent.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fiber_wait.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/loopback_peers.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_mgr_types.h"
#include "vexnet/conn_sender.h"
#include "vexnet/deadline.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_port_msgs.h"
#include "vexnet/sockaddr.h"

namespace vexnet {
namespace {

using ::test::fiber_wait_until;
using test::mgr_t;
using test::run_in_fiber;
using ::test::run_until_idle;
using test::vsock_pair_t;

template <typename T>
base::ref_ptr_t<T> next_of(uint32_t ms) {
    fiber::msg_ref_t m = ipc::test::wait_for_msg<T>(ms);
    return static_cast<T*>(m.get());
}

// A's direct connection to B, up, with B's incoming end; B has no
// listening socket, so the test fiber takes B's opens.
struct linked_t {
    vsock_pair_t p;
    client_conn_ref_t a_conn;
    peer_conn_t* a = nullptr;
    peer_conn_t* b = nullptr;

    linked_t() {
        p.listener->close();
        p.listener = nullptr;
        a_conn = p.a->get_direct_conn(p.b_address());
        (void)fiber_wait_until([&] {
            return a_conn->state() == client_conn_t::state_connected &&
                   !p.b->direct_conns().empty();
        });
        a = static_cast<peer_conn_t*>(a_conn.get());
        if (!p.b->direct_conns().empty())
            b = static_cast<peer_conn_t*>(p.b->direct_conns().entries().front().conn.load().get());
        if (b)
            (void)fiber_wait_until([&] { return b->state() == client_conn_t::state_connected; });
    }
    ~linked_t() { p.a->release_connection(a_conn); }
    bool up() const { return a && b && b->state() == client_conn_t::state_connected; }
};

// Runs an open on its own fiber; `done` and `result` tell the outcome.
struct open_t {
    result_t result{0, 0};
    uint16_t peer_port = 0;
    bool done = false;
    void start(peer_conn_t* conn, uint16_t own) {
        fiber::spawn(
            *fiber::current_scheduler(),
            [this, conn, own] {
                result = conn->open_port(own, peer_port);
                done = true;
            },
            "opener");
    }
    bool wait() {
        return fiber_wait_until([&] { return bool(done); });
    }
};

TEST(peer_conn_t, opens_are_answered_refused_and_taken_once) {
    run_in_fiber([](fiber::scheduler_t&) {
        linked_t l;
        ASSERT_TRUE(l.up());
        acceptor_registration_t acceptor(l.p.b.get());

        open_t accepted;
        accepted.start(l.a, 40);
        auto request = next_of<peer_side::vconn_accept_msg_t>(5000);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->connection(), l.b);
        uint16_t opener = 0;
        ASSERT_EQ(l.b->accept_port(request->request_id, 50, opener), result_success);
        EXPECT_EQ(opener, 40);
        ASSERT_TRUE(accepted.wait());
        EXPECT_TRUE(accepted.result.succeeded());
        EXPECT_EQ(accepted.peer_port, 50);

        open_t refused;
        refused.start(l.a, 41);
        request = next_of<peer_side::vconn_accept_msg_t>(5000);
        ASSERT_TRUE(request);
        l.b->reject_port(request->request_id, vexnet_conn_limit);
        ASSERT_TRUE(refused.wait());
        EXPECT_EQ(refused.result, vexnet_conn_limit) << "the refusal unchanged";

        // Two opens with one id before any accept: one entry, the newer.
        for (uint16_t port : {60, 61}) {
            relay_pkt_08_t open(0, 0, port, candidate_list_t());
            open.request_id = 777;
            ASSERT_EQ(l.a->sender()->send_packet(0, open), result_success);
        }
        ASSERT_TRUE(next_of<peer_side::vconn_accept_msg_t>(5000));
        ASSERT_TRUE(next_of<peer_side::vconn_accept_msg_t>(5000));
        EXPECT_EQ(l.b->pending_open_count(), 1u);
        ASSERT_EQ(l.b->accept_port(777, 51, opener), result_success);
        EXPECT_EQ(opener, 61);
        ::test::trace_capture_t trace;
        EXPECT_EQ(l.b->accept_port(777, 52, opener), result_invalid_state);
        EXPECT_TRUE(trace.contains("unknown open request 777"));
    });
}

TEST(peer_conn_t, waiting_opens_are_capped) {
    run_in_fiber([](fiber::scheduler_t&) {
        linked_t l;
        ASSERT_TRUE(l.up());
        acceptor_registration_t acceptor(l.p.b.get());
        ::test::trace_capture_t trace;
        for (uint32_t id = 1; id <= peer_conn_t::max_pending_opens + 3; ++id) {
            relay_pkt_08_t open(0, 0, uint16_t(100 + id), candidate_list_t());
            open.request_id = id;
            ASSERT_EQ(l.a->sender()->send_packet(0, open), result_success);
        }
        EXPECT_TRUE(fiber_wait_until([&] { return trace.count("opens wait already") >= 3; }));
        ASSERT_TRUE(run_until_idle());
        EXPECT_EQ(l.b->pending_open_count(), peer_conn_t::max_pending_opens);
        EXPECT_EQ(trace.count("opens wait already"), 3u);
    });
}

TEST(peer_conn_t, a_closing_notice_from_the_peer_closes_with_its_result) {
    run_in_fiber([](fiber::scheduler_t&) {
        linked_t l;
        ASSERT_TRUE(l.up());
        l.a->subscribe(fiber::current());
        // 0x03 revision 1: result byte 5, value, no relay groups.
        const uint8_t notice[] = {0x03, 1, 5, 0, 0, 0, 0, 0};
        ASSERT_EQ(l.b->sender()->send_blob(0, notice, sizeof notice), result_success);
        for (;;) {
            auto closed = next_of<conn::close_msg_t>(5000);
            ASSERT_TRUE(closed);
            if (closed->connection() != l.a)
                continue;
            EXPECT_EQ(closed->reason, result_t::make_vexnet(5));
            break;
        }
        l.a->unsubscribe(fiber::current(), true);
    });
}

TEST(peer_conn_t, a_direct_connection_to_a_refused_port_closes_with_the_connect_result) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        base::ref_ptr_t<direct_client_conn_t> c(new direct_client_conn_t(
            m.get(), m->peer_tls(), address_t::from_ip(test::loopback4(), test::closed_port()),
            base::string_t("test")));
        c->subscribe(fiber::current());
        c->start();
        auto closed = next_of<conn::close_msg_t>(5000);
        ASSERT_TRUE(closed);
        EXPECT_FALSE(closed->reason.succeeded());
        EXPECT_NE(closed->reason, result_quit);
        EXPECT_EQ(c->state(), client_conn_t::state_closed);
        EXPECT_EQ(c->fingerprint().size(), 0u);
        c->unsubscribe(fiber::current(), true);
    });
}

TEST(managed_client_conn_t, quit_during_the_set_up_closes_it_for_good) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        base::ref_ptr_t<managed_client_conn_t> c(new managed_client_conn_t(
            m.get(), address_t::from_client_id(5), 0, m->peer_tls(),
            base::shared_buffer_t::from_bytes("01234567890123456789", 20), base::string_t("test")));
        c->subscribe(fiber::current());
        c->start();
        ASSERT_TRUE(run_until_idle());
        c->stop();
        auto closed = next_of<conn::close_msg_t>(1000);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->reason, result_quit);
        EXPECT_FALSE(c->connector()) << "the set-up is gone";
        c->start();
        c->stop();
        EXPECT_EQ(c->close_reason(), result_quit) << "a second start fails at once";
        c->unsubscribe(fiber::current(), true);
    });
}

TEST(direct_setup_t, takes_over_only_the_expected_peer_and_only_in_time) {
    run_in_fiber([](fiber::scheduler_t&) {
        const base::shared_buffer_t peer =
            base::shared_buffer_t::from_bytes("AAAAAAAAAAAAAAAAAAAA", 20);
        const base::shared_buffer_t other =
            base::shared_buffer_t::from_bytes("BBBBBBBBBBBBBBBBBBBB", 20);
        auto next_result = [](direct_setup_t* s, bool& connected) {
            fiber::msg_ref_t m = ipc::test::next_msg(2000);
            connected =
                m && m->is<setup::connect_msg_t>() && fiber::msg_field0<direct_setup_t*>(*m) == s;
            if (m && m->is<setup::error_msg_t>())
                return static_cast<setup::error_msg_t*>(m.get())->result;
            return result_t(0, 0);
        };
        bool connected = false;
        direct_setup_ref_t good(new direct_setup_t(0, nullptr, peer, base::string_t("t")));
        good->start();
        good->take_over(nullptr, peer);
        (void)next_result(good.get(), connected);
        EXPECT_TRUE(connected);
        good->stop(result_quit);

        direct_setup_ref_t wrong(new direct_setup_t(0, nullptr, peer, base::string_t("t")));
        wrong->start();
        wrong->take_over(nullptr, other);
        EXPECT_EQ(next_result(wrong.get(), connected), result_invalid_state);
        EXPECT_FALSE(connected);
        wrong->stop(result_quit);

        direct_setup_ref_t late(new direct_setup_t(0, nullptr, peer, base::string_t("t")));
        late->set_link_timeout(30);
        late->start();
        EXPECT_EQ(next_result(late.get(), connected), result_timeout);
        late->take_over(nullptr, peer);
        EXPECT_FALSE(ipc::test::next_msg(100)) << "nothing after the time-out";
        late->stop(result_quit);
    });
}

TEST(connection_mgr_incoming, no_acceptor_without_listening) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        EXPECT_FALSE(m->listening_enabled());
        m->start_listening();
        EXPECT_EQ(m->listen_ports().count(), 0u);
        EXPECT_EQ(m->local_listen_port(), 7070);
    });
}

TEST(connection_mgr_incoming, a_set_up_link_from_an_unnoted_address_gets_no_byte) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        test::tcp_pair_t pair;
        ::test::trace_capture_t trace;
        m->spawn_incoming(pair.socket, true);
        ASSERT_TRUE(fiber_wait_until([&] {
            pollfd ready{pair.peer, POLLIN, 0};
            return ::poll(&ready, 1, 0) == 1;
        }));
        char byte = 0;
        EXPECT_EQ(::recv(pair.peer, &byte, 1, 0), 0) << "closed without a TLS byte";
        EXPECT_TRUE(trace.contains("never noted"));
    });
}

TEST(connection_mgr_incoming, a_managed_link_for_an_unknown_certificate_is_closed) {
    run_in_fiber([](fiber::scheduler_t&) {
        vsock_pair_t p;
        // A plays the set-up side that connected out (TLS client, answering
        // with flag 2) towards B, which knows no managed connection for A.
        tcp_socket_ref_t out(new tcp_socket_t());
        ASSERT_EQ(out->connect(base::string_t("127.0.0.1"), p.port_b, deadline_t::after(5000)),
                  result_success);
        p.a->note_peer(p.b_address(), 0);
        ::test::trace_capture_t trace;
        p.a->spawn_incoming(out, true);
        (void)fiber_wait_until([&] { return trace.contains("no managed connection"); });
        EXPECT_TRUE(trace.contains("no managed connection for its certificate"));
        EXPECT_TRUE(p.b->direct_conns().empty());
    });
}

// The sockets this process holds now. Only sockets: pipes, trace files and
// pollers of helpers the first connection starts stay open by design.
size_t open_sockets() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            char target[64] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::strncmp(target, "socket:", 7) == 0)
                ++n;
        }
        ::closedir(d);
    }
    return n;
}

// Waits up to ten seconds for the server to end the connection on `fd`:
// true when it did (end or reset), false when it still held it open.
bool sees_the_end(int fd) {
    pollfd p{fd, POLLIN, 0};
    char sink[256];
    for (;;) {
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0)
            return true;
    }
}

// Each way an incoming set-up can fail before the link is framed must
// close the accepted socket at once: a peer that keeps failing must not
// pile up descriptors until the next connection happens to arrive.
TEST(connection_mgr_incoming, every_failed_set_up_closes_its_socket) {
    struct case_t {
        const char* name;
        // Plays the peer towards `port`; true when the server ended the link.
        std::function<bool(uint16_t port)> peer;
        const char* logged;
    };
    const case_t cases[] = {
        {"no TLS at all",
         [](uint16_t port) {
             const int fd = test::raw_connect(test::loopback4(), port);
             if (fd < 0)
                 return false;
             const char junk[] = "GET / HTTP/1.0\r\n\r\n";
             bool ended =
                 ::write(fd, junk, sizeof junk) == ssize_t(sizeof junk) && sees_the_end(fd);
             ::close(fd);
             return ended;
         },
         "TLS handshake failed"},
        {"closed before a byte",
         [](uint16_t port) {
             const int fd = test::raw_connect(test::loopback4(), port);
             if (fd < 0)
                 return false;
             ::shutdown(fd, SHUT_WR);
             const bool ended = sees_the_end(fd);
             ::close(fd);
             return ended;
         },
         "TLS handshake failed"},
    };
    run_in_fiber([&](fiber::scheduler_t&) {
        vsock_pair_t p;
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            ::test::trace_capture_t trace;
            const size_t before = open_sockets();
            std::atomic<int> ended{-1};
            std::thread peer([&] { ended = c.peer(p.port_b) ? 1 : 0; });
            // The manager serves the peer on this thread: keep it running.
            EXPECT_TRUE(fiber_wait_until([&] { return ended >= 0; }));
            peer.join();
            EXPECT_EQ(ended, 1) << "the server kept the failed link open";
            EXPECT_TRUE(trace.contains(c.logged));
            // The peer may see the end before the server's fiber has let
            // its socket go: wait for that, then count.
            EXPECT_TRUE(fiber_wait_until([&] { return open_sockets() == before; }));
            EXPECT_EQ(open_sockets(), before) << "a socket of the failed link is still open";
        }
    });
}

TEST(connection_mgr_incoming, a_failed_handshake_ends_only_its_own_connection) {
    run_in_fiber([](fiber::scheduler_t&) {
        vsock_pair_t p;
        ::test::trace_capture_t trace;
        const int fd = test::raw_connect(test::loopback4(), p.port_b);
        ASSERT_GE(fd, 0);
        const char junk[] = "GET / HTTP/1.0\r\n\r\n";
        ASSERT_EQ(::write(fd, junk, sizeof junk), ssize_t(sizeof junk));
        (void)fiber_wait_until([&] { return trace.contains("TLS handshake failed"); });
        ::close(fd);
        EXPECT_TRUE(trace.contains("127.0.0.1"));
        EXPECT_TRUE(trace.contains("TLS handshake failed"));
        ASSERT_TRUE(p.open(p.b_address())) << "the next connection is served";
    });
}

}  // namespace
}  // namespace vexnet

namespace vexnet {
namespace {

TEST(connection_mgr_incoming, a_new_listen_port_replaces_both_acceptors) {
    run_in_fiber([](fiber::scheduler_t&) {
        const uint16_t first = test::closed_port();
        mgr_t m(0, first);
        m->start_listening();
        auto ports = [&] {
            std::vector<uint16_t> v;
            for (const listen_port_t& p : m->listen_ports().ports())
                v.push_back(p.port);
            return v;
        };
        ASSERT_FALSE(ports().empty());
        for (uint16_t p : ports())
            EXPECT_EQ(p, first);
        EXPECT_EQ(m->local_listen_port(), first);
        const uint16_t second = test::closed_port();
        m.store.values["qx.vexnet.listen_port"] = std::to_string(second);
        m->on_listen_port_changed();
        ASSERT_FALSE(ports().empty());
        for (uint16_t p : ports())
            EXPECT_EQ(p, second) << "the old ports left the table";
        EXPECT_EQ(m->local_listen_port(), second);
        EXPECT_LT(test::raw_connect(test::loopback4(), first), 0) << "nobody listens there now";
    });
}

}  // namespace
}  // namespace vexnet

namespace vexnet {
namespace {

// Runs `body` on a thread of its own inside a new network namespace with
// its loopback up; false (and nothing run) without the right to make one.
bool in_net_namespace(const std::function<void()>& body) {
    bool made = false;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNET) != 0)
            return;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
            return;
        ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
            return;
        ::close(fd);
        made = true;
        body();
    });
    t.join();
    return made;
}

TEST(connection_mgr_incoming, the_default_port_moves_up_when_7070_is_taken) {
    const bool ran = in_net_namespace([] {
        run_in_fiber([](fiber::scheduler_t&) {
            const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_storage ss;
            const socklen_t len = to_sockaddr(test::loopback4(), 7070, ss);
            ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&ss), len), 0);
            ASSERT_EQ(::listen(taken, 1), 0);
            mgr_t m(0, 0, [](test::mgr_store_t& s) {
                s.values["qx.vexnet.listen_socket"] = "2";
                s.values["qx.vexnet.listen_port"] = "0";
            });
            m->start_listening();
            bool v4 = false;
            for (const listen_port_t& p : m->listen_ports().ports())
                if (p.family == 0) {
                    EXPECT_EQ(p.port, 7071);
                    v4 = true;
                }
            EXPECT_TRUE(v4);
            EXPECT_EQ(m->local_listen_port(), 7071);
            ::close(taken);
        });
    });
    if (!ran)
        GTEST_SKIP() << "making a network namespace needs root (CAP_SYS_ADMIN)";
}

}  // namespace
}  // namespace vexnet

namespace vexnet {
namespace {

TEST(peer_conn_t, an_open_answered_by_another_packet_type_is_a_protocol_error) {
    run_in_fiber([](fiber::scheduler_t&) {
        linked_t l;
        ASSERT_TRUE(l.up());
        l.a->set_next_request_id(500);
        open_t open;
        open.start(l.a, 40);
        ASSERT_TRUE(run_until_idle());  // the opener's request is out
        // 0x07 revision 1 answering request 500 with a failure byte.
        const uint8_t answer[] = {0x07, 1, 0, 0, 1, 0xf4, 9};
        ASSERT_EQ(l.b->sender()->send_blob(0, answer, sizeof answer), result_success);
        ASSERT_TRUE(open.wait());
        EXPECT_EQ(open.result, result_protocol_error) << "not a time-out";
    });
}

// The opening exchange when the peer sends nothing, another packet or a
// malformed one: the offering side reports no valid hello whatever kept
// it away; the answering side keeps a time-out a time-out.
TEST(peer_hello, what_each_side_reports_for_a_missing_or_wrong_first_packet) {
    using bytes_t = std::vector<uint8_t>;
    struct case_t {
        const char* name;
        bool offering;
        bytes_t peer_sends;  // u16 length, stream id, packet
        result_t expected;
    };
    const case_t cases[] = {
        {"offer: nothing", true, {}, result_invalid_packet},
        {"offer: another type", true, {0, 3, 0, 0, 0x05}, result_invalid_packet},
        {"offer: a short hello", true, {0, 4, 0, 0, 0x01, 0}, result_invalid_packet},
        {"answer: nothing", false, {}, result_timeout},
        {"answer: another type", false, {0, 3, 0, 0, 0x01}, result_invalid_packet},
        {"answer: a short offer", false, {0, 4, 0, 0, 0x00, 0}, result_protocol_error},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        run_in_fiber([&](fiber::scheduler_t&) {
            test::tcp_pair_t tcp;
            buffered_stream_ref_t stream(new buffered_stream_t(2));
            stream->attach(tcp.socket);
            if (!c.peer_sends.empty()) {
                ASSERT_EQ(::write(tcp.peer, c.peer_sends.data(), c.peer_sends.size()),
                          ssize_t(c.peer_sends.size()));
            }
            const deadline_t deadline = deadline_t::after(c.peer_sends.empty() ? 200 : 10000);
            uint16_t flags = 0, chosen = 0;
            const result_t r = c.offering
                                   ? offer_hello(*stream, 1, 1, deadline, flags, chosen)
                                   : answer_hello(*stream, 0, 1, 1, "", "", deadline, chosen);
            EXPECT_EQ(r, c.expected) << r.to_name().c_str();
            stream->close();
        });
    }
}

TEST(peer_hello, an_empty_version_range_is_misuse) {
    EXPECT_DEATH(run_in_fiber([](fiber::scheduler_t&) {
                     test::tcp_pair_t tcp;
                     buffered_stream_ref_t stream(new buffered_stream_t(2));
                     stream->attach(tcp.socket);
                     uint16_t flags = 0, chosen = 0;
                     (void)offer_hello(*stream, 3, 2, deadline_t::after(100), flags, chosen);
                 }),
                 "version range 3..2 is empty");
}

}  // namespace
}  // namespace vexnet
