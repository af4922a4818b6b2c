#include "vexnet/tcp_acceptor.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/timer.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/net_fixture.h"

namespace vexnet {
namespace {

struct port_entry_t {
    uint16_t port;
    uint32_t selector, scope, family;
    bool operator==(const port_entry_t&) const = default;
};

// Records what the acceptor tells its owner.
class owner_t : public acceptor_owner_t {
public:
    void add_listen_port(uint16_t port, uint32_t selector, uint32_t scope,
                         uint32_t family) override {
        ports.push_back({port, selector, scope, family});
    }
    void remove_listen_port(uint16_t port, uint32_t selector, uint32_t family) override {
        auto it = std::find_if(ports.begin(), ports.end(), [&](const port_entry_t& e) {
            return e.port == port && e.selector == selector && e.family == family;
        });
        ASSERT_NE(it, ports.end()) << "removing a port never added";
        ports.erase(it);
    }
    void spawn_incoming(const tcp_socket_ref_t& socket, bool punched) override {
        EXPECT_FALSE(punched);
        socket->detach();
        incoming.push_back(socket);
    }

    std::vector<port_entry_t> ports;
    std::vector<tcp_socket_ref_t> incoming;
};

// Holds a port without address reuse, so nobody else can bind it.
struct port_blocker_t {
    uint16_t port = 0;
    int fd = test::raw_listen(port, 1);
    ~port_blocker_t() { ::close(fd); }
};

TEST(tcp_acceptor_t, takes_the_next_free_port_and_hands_over_connections) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        port_blocker_t taken;
        owner_t owner;
        tcp_acceptor_t acceptor(&owner, taken.port, 10, tcp_acceptor_t::family_ipv4, 1, true);
        ASSERT_TRUE(acceptor.is_listening());
        EXPECT_GT(acceptor.port(), taken.port);
        EXPECT_LE(acceptor.port(), taken.port + 9);
        EXPECT_EQ(owner.ports, (std::vector<port_entry_t>{{acceptor.port(), 0, 0, 0}}));

        std::vector<int> clients;
        for (int i = 0; i < 3; ++i)
            clients.push_back(test::raw_connect(test::loopback4(), acceptor.port()));
        for (int i = 0; i < 50 && owner.incoming.size() < 3; ++i)
            fiber::sleep(10);
        ASSERT_EQ(owner.incoming.size(), 3u);
        for (auto& s : owner.incoming) {
            s->attach();
            ip_address_t ip;
            uint16_t port = 0;
            EXPECT_TRUE(s->remote_address(ip, port));
            EXPECT_EQ(ip, test::loopback4());
        }

        const uint16_t port = acceptor.port();
        acceptor.stop();
        EXPECT_FALSE(acceptor.is_listening());
        EXPECT_TRUE(owner.ports.empty()) << "the port leaves the table";
        EXPECT_LT(test::raw_connect(test::loopback4(), port), 0) << "nothing listens any more";
        for (int c : clients)
            ::close(c);
    });
}

TEST(tcp_acceptor_t, gives_up_when_every_port_is_taken) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        port_blocker_t taken;
        owner_t owner;
        tcp_acceptor_t acceptor(&owner, taken.port, 1, tcp_acceptor_t::family_ipv4, 1, true);
        EXPECT_FALSE(acceptor.is_listening());
        EXPECT_EQ(acceptor.port(), 0);
        EXPECT_TRUE(owner.ports.empty());
        acceptor.stop();
    });
}

// Two installations on one machine start from the same port: the second
// must move on (and say so) instead of sharing the first one's port, where
// the kernel would split the incoming connections between them.
TEST(tcp_acceptor_t, a_second_listener_never_shares_a_port) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        ::test::trace_capture_t trace;
        owner_t first_owner, second_owner;
        tcp_acceptor_t first(&first_owner, 0, 1, tcp_acceptor_t::family_ipv4, 1, true);
        ASSERT_TRUE(first.is_listening());
        tcp_acceptor_t second(&second_owner, first.port(), 10, tcp_acceptor_t::family_ipv4, 1,
                              true);
        ASSERT_TRUE(second.is_listening());
        EXPECT_NE(second.port(), first.port());
        const std::string taken =
            "IPv4 port " + std::to_string(first.port()) + " cannot be listened on";
        EXPECT_TRUE(trace.contains(taken)) << trace.contents();

        // Only one of them is left to bind the port again once both stop.
        const uint16_t port = first.port();
        tcp_acceptor_t alone(&second_owner, port, 1, tcp_acceptor_t::family_ipv4, 1, true);
        EXPECT_FALSE(alone.is_listening()) << "the port is still the first acceptor's";
        first.stop();
        tcp_acceptor_t again(&first_owner, port, 1, tcp_acceptor_t::family_ipv4, 1, true);
        EXPECT_TRUE(again.is_listening()) << "address reuse lets the port be bound again";
        again.stop();
        second.stop();
    });
}

TEST(tcp_acceptor_t, ipv4_and_ipv6_acceptors_share_a_port) {
    if (!test::have_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    test::run_in_fiber([](fiber::scheduler_t&) {
        owner_t owner;
        tcp_acceptor_t v4(&owner, 0, 1, tcp_acceptor_t::family_ipv4, 1, true);
        ASSERT_TRUE(v4.is_listening());
        tcp_acceptor_t v6(&owner, v4.port(), 1, tcp_acceptor_t::family_ipv6, 1, true);
        ASSERT_TRUE(v6.is_listening());
        EXPECT_EQ(v6.port(), v4.port());
        EXPECT_EQ(owner.ports,
                  (std::vector<port_entry_t>{{v4.port(), 0, 0, 0}, {v4.port(), 0, 0, 1}}));
        int c = test::raw_connect(test::loopback6(), v6.port());
        EXPECT_GE(c, 0);
        for (int i = 0; i < 50 && owner.incoming.empty(); ++i)
            fiber::sleep(10);
        EXPECT_EQ(owner.incoming.size(), 1u);
        ::close(c);
        v6.stop();
        v4.stop();
        EXPECT_TRUE(owner.ports.empty());
    });
}

}  // namespace
}  // namespace vexnet
