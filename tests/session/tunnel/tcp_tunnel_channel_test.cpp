// The tunnel channel's states over every input it takes, and tunnels
// between two channels joined by an in-memory road: bytes both ways,
// closes, flow control and what a hostile peer may try.
#include "session/tunnel/tcp_tunnel_channel.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/tunnel/tcp_tunnel_conn.h"
#include "session/tunnel/tcp_tunnel_packets.h"
#include "tests/session/tunnel/tunnel_pair.h"

namespace tunnel::test {
namespace {

using state_t = tcp_tunnel_state_t;

// ---- the state table ----

struct state_row_t {
    const char* name;
    bool incoming;
    bool feature_switch;
    bool allowed;
    // R: the set S, T: another set, +/-: feature active/inactive, A: the
    // peer acknowledges S, X: it acknowledges another set, Q: the peer asks
    // for S, D: this side's profile withdraws tunnels, E: script enabled.
    const char* steps;
    state_t state;
    int requests;
    int acknowledges;
    bool server;
    int scripts;
};

const state_row_t state_rows[] = {
    {"rules_then_feature", false, true, true, "R+", state_t::requested, 1, 0, false, 0},
    {"feature_then_rules", false, true, true, "+R", state_t::requested, 1, 0, false, 0},
    {"feature_twice_asks_once", false, true, true, "R++", state_t::requested, 1, 0, false, 0},
    {"same_rules_again_silent", false, true, true, "R+R", state_t::requested, 1, 0, false, 0},
    {"changed_rules_ask_again", false, true, true, "R+T", state_t::requested, 2, 0, false, 0},
    {"acknowledge_starts_roles", false, true, true, "R+A", state_t::running, 1, 0, true, 0},
    {"foreign_acknowledge_starts_nothing", false, true, true, "R+X", state_t::requested, 1, 0,
     false, 0},
    {"feature_gone_stops_roles", false, true, true, "R+A-", state_t::rules_set, 1, 0, false, 0},
    {"change_while_running_asks_again", false, true, true, "R+AT", state_t::requested, 2, 0, false,
     0},
    {"request_on_viewing_side_ignored", false, true, true, "R+Q", state_t::requested, 1, 0, false,
     0},
    {"acknowledge_before_asking_ignored", false, true, true, "RA", state_t::rules_set, 0, 0, false,
     0},
    {"feature_gone_before_answer", false, true, true, "R+-", state_t::rules_set, 1, 0, false, 0},
    {"switched_off", false, false, true, "R+A", state_t::disabled, 0, 0, false, 0},
    {"script_runs_once_roles_stand", false, true, true, "ER+A", state_t::running, 1, 0, true, 1},
    {"script_waits_for_acknowledge", false, true, true, "ER+X", state_t::requested, 1, 0, false, 0},
    {"served_request", true, true, true, "Q", state_t::serving, 0, 1, true, 0},
    {"second_request_restarts", true, true, true, "QQ", state_t::serving, 0, 2, true, 0},
    {"request_without_permission", true, true, false, "Q", state_t::waiting, 0, 0, false, 0},
    {"withdrawn_permission_stops", true, true, true, "QD", state_t::waiting, 0, 1, false, 0},
    {"rules_on_controlled_side_ignored", true, true, true, "R", state_t::waiting, 0, 0, false, 0},
    {"acknowledge_on_controlled_side", true, true, true, "A", state_t::waiting, 0, 0, false, 0},
    {"controlled_side_never_runs_script", true, true, true, "EQ", state_t::serving, 0, 1, true, 0},
    {"controlled_side_switched_off", true, false, true, "Q", state_t::disabled, 0, 0, false, 0},
};

tcp_tunnel_set_t turned(const tcp_tunnel_set_t& set) {
    return make_set(set.connect_map(), set.listen_map());
}

class channel_states_test : public ::testing::TestWithParam<state_row_t> {};

TEST_P(channel_states_test, follows_the_table) {
    const state_row_t& row = GetParam();
    in_fiber([&] {
        side_t side;
        side.channel = std::make_unique<tcp_tunnel_channel_t>(row.feature_switch, row.incoming,
                                                              side, &side.script);
        side.channel->set_allowed(row.allowed);
        // A listen port of the viewer (the controlled side listens where
        // the viewer connects: the request's maps are already turned).
        const uint16_t port = free_port();
        const tcp_tunnel_set_t s = make_set({{port, {"127.0.0.1", 7}}}, {});
        const tcp_tunnel_set_t t = make_set({{uint16_t(port + 1), {"127.0.0.1", 7}}}, {});
        tcp_tunnel_script_t script;
        for (const char* c = row.steps; *c; ++c) {
            switch (*c) {
            case 'R': side.channel->set_rules(s, script); break;
            case 'T': side.channel->set_rules(t, script); break;
            case '+': side.channel->on_feature_state(tcp_tunnel_channel_t::active_bits); break;
            case '-': side.channel->on_feature_state(8); break;
            // The peer writes from its own side: the maps turn in transit.
            case 'A':
                side.inbox.push_back(round_trip(tcp_tun_set_pkt_t(1, turned(s))));
                side.deliver();
                break;
            case 'X':
                side.inbox.push_back(round_trip(tcp_tun_set_pkt_t(1, turned(t))));
                side.deliver();
                break;
            case 'Q':
                side.inbox.push_back(round_trip(tcp_tun_set_pkt_t(0, s)));
                side.deliver();
                break;
            case 'D': side.channel->set_allowed(false); break;
            case 'E': script = tcp_tunnel_script_t(5, "", true, "echo up", true); break;
            }
        }
        EXPECT_EQ(side.channel->state(), row.state);
        int requests = 0;
        int acknowledges = 0;
        for (const auto& p : side.sent_of<tcp_tun_set_pkt_t>()) {
            (p->kind == 0 ? requests : acknowledges)++;
            // The acknowledge carries the set as received, so the viewer
            // reads back its own orientation.
            if (p->kind == 1) {
                EXPECT_TRUE(p->set.equals(s));
            }
        }
        EXPECT_EQ(requests, row.requests);
        EXPECT_EQ(acknowledges, row.acknowledges);
        for (uint8_t c : side.channels)
            EXPECT_EQ(c, 3);
        const bool has_role = side.channel->has_server() || side.channel->has_client();
        EXPECT_EQ(has_role, row.server);
        EXPECT_EQ(int(side.script.runs.size()), row.scripts);
        if (row.scripts && !side.script.runs.empty()) {
            EXPECT_EQ(side.script.runs[0], "echo up");
        }
        side.channel.reset();
    });
}

INSTANTIATE_TEST_SUITE_P(rows, channel_states_test, ::testing::ValuesIn(state_rows),
                         [](const ::testing::TestParamInfo<state_row_t>& p) {
                             return std::string(p.param.name);
                         });

// ---- tunnels between two channels ----

// Sends `bytes` through a new connection to `port` and reads the echo.
bool echoes(uint16_t port, const std::vector<uint8_t>& bytes) {
    fd_t c(connect_loopback(port));
    if (c.fd < 0)
        return false;
    std::thread writer([&] { (void)write_all(c.fd, bytes.data(), bytes.size()); });
    const std::vector<uint8_t> back = read_n(c.fd, bytes.size());
    writer.join();
    return back == bytes;
}

struct running_pair_t : pair_t {
    // a listens on `forward` toward b's echo; b listens on `backward`
    // toward a's echo.
    // `probe`: connect to both ports until they answer (those connections
    // go through too); else only let the roles set up their listeners.
    void start(uint16_t echo_b, uint16_t echo_a, tcp_tunnel_script_t script = {},
               bool probe = true) {
        make();
        forward = free_port();
        backward = free_port();
        set = make_set({{forward, {"127.0.0.1", echo_b}}}, {{backward, {"127.0.0.1", echo_a}}});
        a.channel->set_rules(set, script);
        a.channel->on_feature_state(tcp_tunnel_channel_t::active_bits);
        ASSERT_TRUE(run_until([&] { return a.channel->state() == state_t::running; }));
        ASSERT_TRUE(a.channel->has_server() && a.channel->has_client());
        ASSERT_TRUE(b.channel->has_server() && b.channel->has_client());
        if (!probe) {
            ASSERT_TRUE(::test::run_until_idle());
            return;
        }
        // The listeners stand once a connect works.
        ASSERT_TRUE(run_until([&] {
            fd_t first(connect_loopback(forward));
            fd_t probe2(connect_loopback(backward));
            return first.fd >= 0 && probe2.fd >= 0;
        }));
    }
    // Runs `client` on a thread while the road and fibers run.
    bool with_client(const std::function<bool()>& client) {
        std::atomic<int> outcome{-1};
        std::thread t([&] { outcome = client() ? 1 : 0; });
        const bool ran = run_until([&] { return outcome >= 0; }, 120000);
        t.join();
        return ran && outcome == 1;
    }
    uint16_t forward = 0;
    uint16_t backward = 0;
    tcp_tunnel_set_t set;
};

TEST(tcp_tunnel_pair_test, many_connections_echo_both_ways_equal) {
    echo_server_t echo_a;
    echo_server_t echo_b;
    in_fiber([&] {
        running_pair_t pair;
        pair.start(echo_b.port(), echo_a.port());
        EXPECT_TRUE(pair.with_client([&] {
            std::vector<std::thread> clients;
            std::atomic<int> good{0};
            for (int i = 0; i < 24; ++i)
                clients.emplace_back([&, i] {
                    const uint16_t port = i % 2 ? pair.forward : pair.backward;
                    if (echoes(port, pattern(300000 + size_t(i) * 977, uint32_t(i))))
                        ++good;
                });
            for (std::thread& t : clients)
                t.join();
            return good == 24;
        }));
        EXPECT_GE(echo_a.accepted(), 12);
        EXPECT_GE(echo_b.accepted(), 12);
        // Ids of one side share their high half and count up.
        std::vector<uint64_t> ids;
        for (const auto& p : pair.a.sent_of<tcp_tun_connect_pkt_t>())
            ids.push_back(p->connection_id);
        // The probes of start() came through as well.
        ASSERT_GE(ids.size(), 12u);
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(ids[i], (uint64_t(pair.a.channel->id_prefix()) << 32) | (i + 1));
        for (uint8_t c : pair.a.channels)
            EXPECT_TRUE(c == 2 || c == 3);
        pair.finish();
    });
}

TEST(tcp_tunnel_pair_test, a_close_on_either_end_closes_the_other) {
    in_fiber([&] {
        // b's target is a listener the test itself accepts from.
        uint16_t target_port = 0;
        fd_t target(nonblocking(listen_loopback(target_port)));
        running_pair_t pair;
        pair.start(target_port, free_port(), {}, false);
        for (bool close_viewer_end : {true, false}) {
            SCOPED_TRACE(close_viewer_end ? "viewer's end closes" : "far end closes");
            fd_t client(connect_loopback(pair.forward));
            ASSERT_GE(client.fd, 0);
            fd_t far(-1);
            ASSERT_TRUE(pair.run_until([&] {
                far.fd = ::accept4(target.fd, nullptr, nullptr, SOCK_CLOEXEC);
                return far.fd >= 0;
            }));
            const int closing = close_viewer_end ? client.fd : far.fd;
            const int other = close_viewer_end ? far.fd : client.fd;
            ::shutdown(closing, SHUT_RDWR);
            std::atomic<bool> ended{false};
            std::thread t([&] { ended = reads_end(other); });
            EXPECT_TRUE(pair.run_until([&] { return ended.load(); }));
            ::shutdown(other, SHUT_RDWR);
            t.join();
        }
        pair.finish();
    });
}

TEST(tcp_tunnel_pair_test, bytes_sent_before_a_close_all_arrive) {
    uint16_t sink_port = 0;
    fd_t sink(listen_loopback(sink_port));
    in_fiber([&] {
        running_pair_t pair;
        pair.start(sink_port, free_port(), {}, false);
        const std::vector<uint8_t> bytes = pattern(3 << 20, 9);
        std::atomic<bool> done{false};
        std::vector<uint8_t> got;
        std::thread t([&] {
            fd_t c(connect_loopback(pair.forward));
            (void)write_all(c.fd, bytes.data(), bytes.size());
            ::shutdown(c.fd, SHUT_WR);
            fd_t far(::accept4(sink.fd, nullptr, nullptr, SOCK_CLOEXEC));
            got = read_n(far.fd, bytes.size() + 1);
            done = true;
        });
        EXPECT_TRUE(pair.run_until([&] { return done.load(); }, 120000));
        t.join();
        EXPECT_TRUE(got == bytes) << got.size();
        pair.finish();
    });
}

TEST(tcp_tunnel_pair_test, script_runs_once_the_tunnels_stand) {
    echo_server_t echo;
    in_fiber([&] {
        running_pair_t pair;
        pair.start(echo.port(), echo.port(), tcp_tunnel_script_t(9, "", true, "run me", false));
        ASSERT_EQ(pair.a.script.runs.size(), 1u);
        EXPECT_EQ(pair.a.script.runs[0], "run me");
        EXPECT_FALSE(pair.a.script.last_in_terminal);
        EXPECT_TRUE(pair.b.script.runs.empty());
        pair.finish();
        EXPECT_GE(pair.a.script.stops, 1);
    });
}

TEST(tcp_tunnel_pair_test, listens_on_the_family_of_the_target) {
    in_fiber([&] {
        pair_t pair;
        pair.make();
        const uint16_t v4 = free_port();
        const uint16_t v6 = free_port();
        const uint16_t named = free_port();
        pair.a.channel->set_rules(
            make_set(
                {{v4, {"10.1.2.3", 80}}, {v6, {"fe80::1", 80}}, {named, {"example.invalid", 80}}},
                {}),
            {});
        pair.a.channel->on_feature_state(tcp_tunnel_channel_t::active_bits);
        ASSERT_TRUE(pair.run_until([&] {
            fd_t a(connect_loopback(v4)), b(connect_loopback(v6, "::1")),
                c(connect_loopback(named));
            return a.fd >= 0 && b.fd >= 0 && c.fd >= 0;
        }));
        fd_t wrong4(connect_loopback(v6));
        fd_t wrong6(connect_loopback(v4, "::1"));
        EXPECT_LT(wrong4.fd, 0);
        EXPECT_LT(wrong6.fd, 0);
        pair.finish();
    });
}

// ---- a hostile or odd peer, played by hand against the controlled side ----

struct served_t {
    // b serves a set whose connect map (b's) allows `allowed` and listens
    // on `listen` (b's listen map) when given.
    void start(tcp_tunnel_port_map_t b_listen, tcp_tunnel_port_map_t b_connect) {
        side.channel = std::make_unique<tcp_tunnel_channel_t>(true, true, side, nullptr);
        side.channel->set_allowed(true);
        // The request's maps turn round in transit: the viewer's connect map
        // is b's listen map.
        side.inbox.push_back(
            round_trip(tcp_tun_set_pkt_t(0, make_set(std::move(b_connect), std::move(b_listen)))));
        side.deliver();
        ASSERT_EQ(side.channel->state(), state_t::serving);
    }
    void peer(const prot::packet_t& packet) {
        side.inbox.push_back(round_trip(packet));
        side.deliver();
    }
    bool run_until(const std::function<bool()>& done, uint32_t ceiling_ms = 30000) {
        const uint64_t deadline = base::monotonic_ms() + ceiling_ms;
        for (uint32_t passes = 0; !done(); ++passes) {
            if (base::monotonic_ms() >= deadline || !::test::run_one_pass())
                return false;
            if (passes >= 16) {
                const timespec moment{0, 200000};
                nanosleep(&moment, nullptr);
            }
        }
        return true;
    }
    // The peer asks for a connection to the listener `target` on `port`;
    // the far end as the listener accepts it (-1 on the ceiling).
    int open_far(int target, uint16_t port, uint64_t id) {
        peer(tcp_tun_connect_pkt_t("127.0.0.1", port, id));
        int far = -1;
        (void)run_until([&] {
            far = ::accept4(target, nullptr, nullptr, SOCK_CLOEXEC);
            return far >= 0;
        });
        return far;
    }
    size_t closes_for(uint64_t id) const {
        size_t n = 0;
        for (const auto& p : side.sent_of<tcp_tun_close_pkt_t>())
            n += p->connection_id == id;
        return n;
    }
    side_t side;
};

constexpr uint64_t peer_id(uint32_t n) { return (uint64_t(0xabcd0001) << 32) | n; }

TEST(tcp_tunnel_hostile_test, connect_requests_outside_the_rules_are_closed) {
    echo_server_t echo;
    in_fiber([&] {
        served_t b;
        b.start({}, {{1, {"", echo.port()}}});
        struct row_t {
            const char* host;
            uint16_t port;
            bool allowed;
        } rows[] = {
            {"127.0.0.1", echo.port(), false},  // the rule's host is empty, not this
            {"", uint16_t(echo.port() + 1), false},
            {"localhost", echo.port(), false},
            {"", echo.port(), true},  // empty host: 127.0.0.1
        };
        uint32_t n = 0;
        for (const row_t& row : rows) {
            SCOPED_TRACE(std::string(row.host) + ":" + std::to_string(row.port));
            const uint64_t id = peer_id(++n);
            b.peer(tcp_tun_connect_pkt_t(row.host, row.port, id));
            if (row.allowed) {
                EXPECT_TRUE(b.run_until([&] { return echo.accepted() == 1; }));
                EXPECT_EQ(b.closes_for(id), 0u);
            } else {
                EXPECT_TRUE(b.run_until([&] { return b.closes_for(id) == 1; }));
            }
        }
        EXPECT_EQ(echo.accepted(), 1);
        b.side.channel.reset();
    });
}

TEST(tcp_tunnel_hostile_test, data_out_of_sequence_ends_the_connection) {
    uint16_t target_port = 0;
    fd_t target(nonblocking(listen_loopback(target_port)));
    in_fiber([&] {
        served_t b;
        b.start({}, {{1, {"127.0.0.1", target_port}}});
        const uint64_t id = peer_id(1);
        fd_t far(b.open_far(target.fd, target_port, id));
        ASSERT_GE(far.fd, 0);
        const uint8_t bytes[] = {1, 2, 3};
        b.peer(tcp_tun_data_pkt_t(id, base::shared_buffer_t::from_bytes(bytes, 3), 3));
        b.peer(tcp_tun_data_pkt_t(id, base::shared_buffer_t::from_bytes(bytes, 3), 5));
        ASSERT_TRUE(b.run_until([&] { return b.closes_for(id) == 1; }));
        EXPECT_EQ(read_n(far.fd, 3), std::vector<uint8_t>(bytes, bytes + 3));
        EXPECT_TRUE(reads_end(far.fd));
        b.side.channel.reset();
    });
}

TEST(tcp_tunnel_hostile_test, a_repeated_id_leaves_the_running_connection_alone) {
    echo_server_t echo;
    in_fiber([&] {
        served_t b;
        b.start({}, {{1, {"127.0.0.1", echo.port()}}});
        const uint64_t id = peer_id(7);
        b.peer(tcp_tun_connect_pkt_t("127.0.0.1", echo.port(), id));
        ASSERT_TRUE(b.run_until([&] { return echo.accepted() == 1; }));
        b.peer(tcp_tun_connect_pkt_t("127.0.0.1", echo.port(), id));
        const uint8_t bytes[] = {'h', 'i'};
        b.peer(tcp_tun_data_pkt_t(id, base::shared_buffer_t::from_bytes(bytes, 2), 0));
        // The first connection still echoes under the id.
        ASSERT_TRUE(b.run_until([&] { return !b.side.sent_of<tcp_tun_data_pkt_t>().empty(); }));
        const auto data = b.side.sent_of<tcp_tun_data_pkt_t>();
        EXPECT_EQ(data[0]->connection_id, id);
        EXPECT_EQ(b.closes_for(id), 0u);
        EXPECT_EQ(echo.accepted(), 1);
        b.side.channel.reset();
    });
}

TEST(tcp_tunnel_hostile_test, a_peer_choosing_our_prefix_gets_a_new_one) {
    echo_server_t echo;
    in_fiber([&] {
        served_t b;
        b.start({}, {{1, {"127.0.0.1", echo.port()}}});
        const uint32_t own = b.side.channel->id_prefix();
        b.peer(tcp_tun_connect_pkt_t("127.0.0.1", echo.port(), (uint64_t(own) << 32) | 1));
        ASSERT_TRUE(b.run_until([&] { return echo.accepted() == 1; }));
        EXPECT_NE(b.side.channel->id_prefix(), own);
        EXPECT_NE(b.side.channel->id_prefix(), 0u);
        b.side.channel.reset();
    });
}

TEST(tcp_tunnel_hostile_test, privileged_ports_never_listen_on_the_controlled_side) {
    in_fiber([&] {
        served_t b;
        const uint16_t high = free_port();
        b.start({{80, {"127.0.0.1", 1}}, {high, {"127.0.0.1", 1}}}, {});
        ASSERT_TRUE(b.run_until([&] {
            fd_t c(connect_loopback(high));
            return c.fd >= 0;
        }));
        if (::geteuid() == 0) {
            fd_t c(connect_loopback(80));
            EXPECT_LT(c.fd, 0);
        }
        b.side.channel.reset();
    });
}

TEST(tcp_tunnel_hostile_test, live_connections_are_capped) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 4096) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 4096)
        GTEST_SKIP() << "too few descriptors for the cap";
    // A target that takes connections into its backlog and never reads.
    uint16_t target_port = 0;
    fd_t target(listen_loopback(target_port, 4096));
    in_fiber([&] {
        served_t b;
        b.start({}, {{1, {"127.0.0.1", target_port}}});
        const uint32_t requests = 1500;
        for (uint32_t i = 1; i <= requests; ++i)
            b.peer(tcp_tun_connect_pkt_t("127.0.0.1", target_port, peer_id(i)));
        const size_t refused = requests - tcp_tunnel_conn_table_t::max_live;
        ASSERT_TRUE(
            b.run_until([&] { return b.side.sent_of<tcp_tun_close_pkt_t>().size() >= refused; }));
        // The first ones run, the rest were refused.
        EXPECT_EQ(b.closes_for(peer_id(1)), 0u);
        EXPECT_EQ(b.closes_for(peer_id(requests)), 1u);
        // Ended connections leave the table: room again.
        for (uint32_t i = 1; i <= 10; ++i)
            b.peer(tcp_tun_close_pkt_t(peer_id(i)));
        ASSERT_TRUE(::test::run_until_idle());
        const size_t before = b.side.sent_of<tcp_tun_close_pkt_t>().size();
        for (uint32_t i = 0; i < 10; ++i)
            b.peer(tcp_tun_connect_pkt_t("127.0.0.1", target_port, peer_id(requests + 1 + i)));
        ASSERT_TRUE(::test::run_until_idle());
        EXPECT_EQ(b.side.sent_of<tcp_tun_close_pkt_t>().size(), before);
        EXPECT_EQ(b.closes_for(peer_id(requests + 10)), 0u);
        b.side.channel.reset();
    });
}

TEST(tcp_tunnel_hostile_test, a_local_side_that_never_reads_is_closed_at_the_limit) {
    uint16_t target_port = 0;
    fd_t target(nonblocking(listen_loopback(target_port)));
    in_fiber([&] {
        served_t b;
        b.start({}, {{1, {"127.0.0.1", target_port}}});
        const uint64_t id = peer_id(1);
        fd_t far(b.open_far(target.fd, target_port, id));
        ASSERT_GE(far.fd, 0);
        const base::shared_buffer_t chunk =
            base::shared_buffer_t::from_bytes(pattern(20000, 1).data(), 20000);
        uint32_t seq = 0;
        // 40 MiB offered; the socket buffers hold a few MiB at most.
        while (b.closes_for(id) == 0 && seq < 2100) {
            b.peer(tcp_tun_data_pkt_t(id, chunk, seq++));
            if (seq % 64 == 0) {
                ASSERT_TRUE(::test::run_one_pass());
            }
        }
        ASSERT_TRUE(b.run_until([&] { return b.closes_for(id) == 1; }));
        EXPECT_LT(seq, 2100u);
        b.side.channel.reset();
    });
}

TEST(tcp_tunnel_pair_test, a_full_queue_stops_local_reads_and_not_writes) {
    echo_server_t echo;
    in_fiber([&] {
        served_t b;
        b.start({}, {{1, {"127.0.0.1", echo.port()}}});
        const uint64_t id = peer_id(1);
        b.peer(tcp_tun_connect_pkt_t("127.0.0.1", echo.port(), id));
        ASSERT_TRUE(b.run_until([&] { return echo.accepted() == 1; }));
        b.side.level = 2;
        b.side.channel->on_block_limit(2);
        const uint8_t bytes[] = {'a', 'b', 'c'};
        b.peer(tcp_tun_data_pkt_t(id, base::shared_buffer_t::from_bytes(bytes, 3), 0));
        // The echo comes back to the socket, but nothing is read from it
        // while the queue is full.
        ASSERT_TRUE(b.run_until([&] { return echo.echoed() == 3; }));
        ASSERT_TRUE(::test::run_until_idle());
        EXPECT_TRUE(b.side.sent_of<tcp_tun_data_pkt_t>().empty());
        b.side.level = 3;
        b.side.channel->on_block_limit(3);
        ASSERT_TRUE(b.run_until([&] { return !b.side.sent_of<tcp_tun_data_pkt_t>().empty(); }));
        const auto data = b.side.sent_of<tcp_tun_data_pkt_t>();
        EXPECT_EQ(data[0]->connection_id, id);
        EXPECT_EQ(data[0]->sequence, 0u);
        b.side.channel.reset();
    });
}

// A local program that writes without pause into a connection whose queue
// is slow: the connection stops reading at the queue's own level, before
// the queue's notice came round, so the queue never holds more than its
// mark and one read; everything still arrives once the queue drains.
TEST(tcp_tunnel_pair_test, a_writer_that_never_pauses_stops_at_the_queue_level) {
    constexpr uint64_t mark = 1u << 20;
    constexpr size_t total = 24u << 20;
    uint16_t target_port = 0;
    fd_t target(nonblocking(listen_loopback(target_port)));
    in_fiber([&] {
        served_t b;
        b.side.hold_above = mark;
        b.start({}, {{1, {"127.0.0.1", target_port}}});
        const uint64_t id = peer_id(1);
        fd_t far(b.open_far(target.fd, target_port, id));
        ASSERT_GE(far.fd, 0);
        ::fcntl(far.fd, F_SETFL, ::fcntl(far.fd, F_GETFL) & ~O_NONBLOCK);
        std::thread writer([&] {
            const std::vector<uint8_t> chunk = pattern(1u << 18, 7);
            for (size_t sent = 0; sent < total && write_all(far.fd, chunk.data(), chunk.size());)
                sent += chunk.size();
        });
        // The slow reader: takes the queued bytes only once the level fell,
        // then gives the notice that lets reading go on.
        uint64_t taken = 0;
        while (taken < total) {
            ASSERT_TRUE(b.run_until(
                [&] { return b.side.level == 2 || taken + b.side.unsent == total; }, 60000))
                << "taken " << taken;
            taken += b.side.unsent;
            b.side.unsent = 0;
            b.side.level = 11;
            b.side.channel->on_block_limit(11);
        }
        writer.join();
        EXPECT_EQ(taken, total);
        EXPECT_LE(b.side.peak_unsent, mark + 20000) << "reads went on past the queue's level";
        b.side.channel.reset();
    });
}

}  // namespace
}  // namespace tunnel::test
