// Framework calls between two client processes, each with its own network
// RPC service, online at a quenlix-relay process on loopback.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quiver/vexnet/vexnet_service.h"
#include "tests/relay/relay_process.h"
#include "tests/support/child_process.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"

namespace quiver {
namespace {

using steady = std::chrono::steady_clock;

struct network_t {
    ::test::temp_dir_t state;
    // The swarms make dozens of fresh client IDs from one address a minute.
    relay::relay_process_t relay{
        state.path(), 0, {}, "127.0.0.1", {"--new-ids-per-minute", "1000"}};

    // A net_peer process with client identity `identity`; its first line
    // ("online ID") read: the ID, or 0.
    struct peer_t {
        ::test::child_process_t child;
        uint64_t id = 0;
        peer_t(const network_t& n, int identity, const std::vector<std::string>& mode,
               const std::vector<std::string>& env = {})
            : child(
                  [&] {
                      std::vector<std::string> argv{QX_NET_PEER_BINARY,
                                                    std::to_string(n.relay.port), n.relay.ca,
                                                    std::to_string(identity)};
                      argv.insert(argv.end(), mode.begin(), mode.end());
                      return argv;
                  }(),
                  [&] {
                      ::test::child_options_t o;
                      o.capture_output = true;
                      o.feed_input = true;
                      o.error_file = "/dev/null";
                      o.env = env;
                      return o;
                  }()) {
            const std::string first = child.read_line(60000);
            if (first.rfind("online ", 0) == 0)
                id = std::stoull(first.substr(7));
        }
        // The next line, skipping nothing.
        std::string line() { return child.read_line(60000); }
    };

    bool ready() const { return relay.port != 0 && !relay.ca.empty(); }
};

// B publishes; A gets the object by B's client ID and key, calls it with
// its own object, which B calls back during the call at every odd depth,
// and posts a note that B receives. B's references to A's object end with
// the calls; once A's apartment is gone the unused connection closes after
// A's (shortened) idle time.
TEST(net_peer_run, one_process_calls_an_object_another_published) {
    network_t net;
    ASSERT_TRUE(net.ready());
    network_t::peer_t b(net, 1, {"publish"});
    ASSERT_NE(b.id, 0u);
    ASSERT_EQ(b.line(), "published");
    network_t::peer_t a(net, 0, {"call", std::to_string(b.id)}, {"QX_NET_PEER_IDLE_MS=300"});
    ASSERT_NE(a.id, 0u);
    EXPECT_NE(a.id, b.id);
    const std::vector<std::string> expected = {
        "bounce 0 9",         // B's object answers
        "bounce 1 4",         // B calls A's object back during the call
        "bounce 2 9",         // and A calls B again from inside that call-back
        "bounce 3 4",         //
        "link 1",             // over the link its own connect set up (the relay)
        "callbacks 4",        // 1 + 1 + 2 calls reached A's object
        "listener released",  // B's references to it went with the calls
        "done",
        "idle closed",  // unused after the apartment closed: the link went
    };
    for (const std::string& line : expected)
        EXPECT_EQ(a.line(), line);
    EXPECT_EQ(a.child.wait_exit_for(60000), 0);
    EXPECT_EQ(b.line(), "note 7") << "the posted call reached B";
    b.child.kill(SIGKILL);
}

// Direct links allowed: A's connection starts on the relay and its socket
// moves to a direct link while A keeps calling; every call is answered
// across the move and after it, and the connection reports the direct
// link.
TEST(net_peer_run, calls_go_on_while_the_socket_moves_to_a_direct_link) {
    network_t net;
    ASSERT_TRUE(net.ready());
    const std::vector<std::string> direct = {"QX_NET_PEER_DIRECT=1"};
    network_t::peer_t b(net, 1, {"publish"}, direct);
    ASSERT_NE(b.id, 0u);
    ASSERT_EQ(b.line(), "published");
    network_t::peer_t a(net, 0, {"call", std::to_string(b.id)}, direct);
    ASSERT_NE(a.id, 0u);
    for (const char* line : {"bounce 0 9", "bounce 1 4", "bounce 2 9", "bounce 3 4", "moved",
                             "link 2", "callbacks 4", "listener released", "done"})
        EXPECT_EQ(a.line(), line);
    EXPECT_EQ(a.child.wait_exit_for(60000), 0);
    EXPECT_EQ(b.line(), "note 7");
    b.child.kill(SIGKILL);
}

// A's call waits on B, which holds every request; B's process is killed:
// the waiting call fails with the connection's end at once, long before
// the 60-second call time-out.
TEST(net_peer_run, killing_the_peer_fails_the_waiting_call_at_once) {
    network_t net;
    ASSERT_TRUE(net.ready());
    network_t::peer_t b(net, 2, {"hold"});
    ASSERT_NE(b.id, 0u);
    ASSERT_EQ(b.line(), "published");
    network_t::peer_t a(net, 3, {"wait-call", std::to_string(b.id)});
    ASSERT_NE(a.id, 0u);
    ASSERT_EQ(a.line(), "calling");
    b.child.kill(SIGKILL);
    const steady::time_point killed = steady::now();
    const std::string outcome = a.line();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - killed).count();
    EXPECT_TRUE(outcome == "failed socket_closed" || outcome == "failed rpc_e_disconnected")
        << outcome;
    // Generous for a loaded machine; the time-out it must beat is 60 s.
    EXPECT_LT(ms, 20000) << "the call waited out a time-out";
    RecordProperty("failed_after_ms", std::to_string(ms));
    EXPECT_EQ(a.child.wait_exit_for(60000), 0);
}

// A and B publish and call each other first at the same moment: both
// calls succeed with their call-backs, and the one connection left is
// the same in both processes (opened by one side, accepted by the other).
// Both processes number their sockets alike, so the two tunnels have the
// same ports crosswise: a second close of the losing tunnel reaching the
// relay late ended the kept one, and both calls failed with socket_closed.
TEST(net_peer_run, two_clients_calling_each_other_at_once_keep_one_connection) {
    network_t net;
    ASSERT_TRUE(net.ready());
    network_t::peer_t a(net, 0, {"mutual"});
    network_t::peer_t b(net, 1, {"mutual"});
    ASSERT_NE(a.id, 0u);
    ASSERT_NE(b.id, 0u);
    ASSERT_EQ(a.line(), "published");
    ASSERT_EQ(b.line(), "published");
    a.child.write_line(std::to_string(b.id));
    b.child.write_line(std::to_string(a.id));
    int incoming = 0;
    for (network_t::peer_t* p : {&a, &b}) {
        SCOPED_TRACE(p == &a ? "A" : "B");
        for (const char* line : {"bounce 0 9", "bounce 1 4", "bounce 2 9", "bounce 3 4", "link 1",
                                 "callbacks 4", "listener released"})
            EXPECT_EQ(p->line(), line);
        EXPECT_EQ(p->line(), "done");
        const std::string last = p->line();
        ASSERT_TRUE(last == "incoming 0" || last == "incoming 1") << last;
        incoming += last == "incoming 1";
    }
    EXPECT_EQ(incoming, 1) << "one side opened the connection both use";
    a.child.kill(SIGKILL);
    b.child.kill(SIGKILL);
}

// B's access list admits another client only. A stranger with a smaller
// ID than B is refused at once (a rejection from the larger ID cannot be a
// tie); one with a larger ID waits out the connect wait for a connection
// B might be opening; the client B admits gets through.
TEST(net_peer_run, a_peer_the_access_list_does_not_admit_is_rejected) {
    network_t net;
    ASSERT_TRUE(net.ready());
    // IDs rise in the order the clients come online.
    network_t::peer_t friendly(net, 7, {"mutual"});
    ASSERT_NE(friendly.id, 0u);
    ASSERT_EQ(friendly.line(), "published");
    network_t::peer_t smaller(net, 9, {"mutual"});
    ASSERT_NE(smaller.id, 0u);
    ASSERT_EQ(smaller.line(), "published");
    network_t::peer_t b(net, 8, {"publish"}, {"QX_NET_PEER_ADMIT=" + std::to_string(friendly.id)});
    ASSERT_NE(b.id, 0u);
    ASSERT_EQ(b.line(), "published");
    ASSERT_LT(smaller.id, b.id);

    smaller.child.write_line(std::to_string(b.id));
    const steady::time_point asked = steady::now();
    EXPECT_EQ(smaller.line(), "error connection_rejected");
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - asked).count();
    RecordProperty("refused_after_ms", std::to_string(ms));

    network_t::peer_t larger(net, 10, {"call", std::to_string(b.id)});
    ASSERT_GT(larger.id, b.id);
    EXPECT_EQ(larger.line(), "error rpc_e_timeout");

    friendly.child.write_line(std::to_string(b.id));
    EXPECT_EQ(friendly.line(), "bounce 0 9");
    for (network_t::peer_t* p : {&friendly, &smaller, &b})
        p->child.kill(SIGKILL);
}

// B holds at most 64 network RPC connections. Six processes of up to
// eleven clients each connect to it in turn and hold on: the 65th client
// is refused (after the connect wait, as B has the smaller ID) while B
// keeps serving the others; once one process's clients went, a newcomer
// gets through again. Every client here comes from one address, so B
// takes more than its usual 8 from one address.
TEST(net_peer_run, the_65th_connection_to_a_service_is_refused) {
    network_t net;
    ASSERT_TRUE(net.ready());
    network_t::peer_t b(net, 11, {"publish"}, {"QX_NET_PEER_ADDRESS_LIMIT=100"});
    ASSERT_NE(b.id, 0u);
    ASSERT_EQ(b.line(), "published");
    std::vector<std::unique_ptr<network_t::peer_t>> swarms;
    int connected = 0;
    std::vector<std::string> refusals;
    for (int count : {11, 11, 11, 11, 11, 10}) {
        swarms.push_back(std::make_unique<network_t::peer_t>(
            net, 0,
            std::vector<std::string>{"swarm", std::to_string(b.id), std::to_string(count)}));
        ASSERT_NE(swarms.back()->id, 0u);
        for (int i = 0; i < count; ++i) {
            const std::string line = swarms.back()->line();
            if (line == "connected")
                ++connected;
            else
                refusals.push_back(line);
        }
        ASSERT_EQ(swarms.back()->line(), "held");
    }
    EXPECT_EQ(connected, 64);
    EXPECT_EQ(refusals, std::vector<std::string>{"error rpc_e_timeout"});
    // B's service still answers on the connections it holds.
    swarms.front()->child.kill(SIGKILL);
    network_t::peer_t late(net, 0, {"swarm", std::to_string(b.id), "1"}, {"QX_NET_PEER_RETRY=1"});
    EXPECT_EQ(late.line(), "connected") << "a slot freed by the clients that went";
    for (auto& s : swarms)
        s->child.kill(SIGKILL);
    late.child.kill(SIGKILL);
    b.child.kill(SIGKILL);
}

// Client IDs cost only a certificate: nine clients of one process, from
// one address, reach B; the ninth is refused while the first eight are
// served, and a client from the same address gets in once one left.
TEST(net_peer_run, one_address_gets_at_most_8_connections) {
    network_t net;
    ASSERT_TRUE(net.ready());
    network_t::peer_t b(net, 11, {"publish"});
    ASSERT_NE(b.id, 0u);
    ASSERT_EQ(b.line(), "published");
    auto swarm = std::make_unique<network_t::peer_t>(
        net, 0, std::vector<std::string>{"swarm", std::to_string(b.id), "9"});
    ASSERT_NE(swarm->id, 0u);
    int connected = 0;
    std::vector<std::string> refusals;
    for (int i = 0; i < 9; ++i) {
        const std::string line = swarm->line();
        if (line == "connected")
            ++connected;
        else
            refusals.push_back(line);
    }
    ASSERT_EQ(swarm->line(), "held");
    EXPECT_EQ(connected, int(vexnet_service_t::max_connections_per_address));
    EXPECT_EQ(refusals, std::vector<std::string>{"error rpc_e_timeout"});
    swarm->child.kill(SIGKILL);
    network_t::peer_t late(net, 0, {"swarm", std::to_string(b.id), "1"}, {"QX_NET_PEER_RETRY=1"});
    EXPECT_EQ(late.line(), "connected") << "a place freed by the clients that went";
    late.child.kill(SIGKILL);
    b.child.kill(SIGKILL);
}

// Look-ups through processes. A floods B with 10,000 look-up requests at
// once: B answers every one and keeps the link. A caller firing 10,000
// look-ups over its connection has at most 256 open; the rest are refused
// at once, the open ones all answered, and the bound is free again after.
TEST(net_peer_run, ten_thousand_look_ups_are_answered_or_refused_within_bounds) {
    network_t net;
    ASSERT_TRUE(net.ready());
    network_t::peer_t b(net, 1, {"publish"});
    ASSERT_NE(b.id, 0u);
    ASSERT_EQ(b.line(), "published");
    {
        network_t::peer_t flood(net, 2, {"flood", std::to_string(b.id), "10000"});
        ASSERT_NE(flood.id, 0u);
        EXPECT_EQ(flood.line(), "accepted answers 10000");
        EXPECT_EQ(flood.line(), "open");
        flood.child.kill(SIGKILL);
    }
    network_t::peer_t asker(net, 3, {"lookups", std::to_string(b.id), "10000"});
    ASSERT_NE(asker.id, 0u);
    EXPECT_EQ(asker.line(), "open 256 refused 9744 answered 256");
    EXPECT_EQ(asker.line(), "open 256 refused 9744 answered 256") << "the bound is free again";
    EXPECT_EQ(asker.child.wait_exit_for(60000), 0);
}

// B (identity `b_identity`, in `b_mode`) publishes its object; S serves the
// network RPC service of an installation of the run's own; H, a process of
// that installation without a service of its own, runs `h_mode` toward B.
struct through_service_t {
    void start(const network_t& net, int b_identity, const char* b_mode, const char* h_mode) {
        b = std::make_unique<network_t::peer_t>(net, b_identity, std::vector<std::string>{b_mode});
        ASSERT_NE(b->id, 0u);
        ASSERT_EQ(b->line(), "published");
        s = std::make_unique<network_t::peer_t>(net, 0, std::vector<std::string>{"serve"},
                                                std::vector<std::string>{installation});
        ASSERT_NE(s->id, 0u);
        ASSERT_EQ(s->line(), "serving");
        ::test::child_options_t options;
        options.capture_output = true;
        options.error_file = "/dev/null";
        options.env = {installation};
        h = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{QX_NET_PEER_BINARY, "-", "-", "-", h_mode,
                                     std::to_string(b->id)},
            options);
    }

    ::test::name_scope_t scope{"qxnp"};
    const std::string installation = "QX_NET_PEER_SCOPE=" + scope.text();
    std::unique_ptr<network_t::peer_t> b, s;
    std::unique_ptr<::test::child_process_t> h;
};

// A process without a network RPC service of its own (H) reaches another
// client through the service that a process of its installation (S)
// published: H's apartment gets S's client ID, gets B's object by B's ID,
// calls it, and B calls H's listener back through S during the calls.
// When H ends, S drops it as a client.
TEST(net_peer_run, a_process_without_a_service_calls_through_another_process_service) {
    network_t net;
    ASSERT_TRUE(net.ready());
    through_service_t run;
    ASSERT_NO_FATAL_FAILURE(run.start(net, 1, "publish", "remote-call"));
    network_t::peer_t& b = *run.b;
    network_t::peer_t& s = *run.s;
    ::test::child_process_t& h = *run.h;
    EXPECT_EQ(h.read_line(60000), "online " + std::to_string(s.id)) << "the service's client ID";
    for (const char* line : {
             "bounce 0 9",  // B's object answers
             "bounce 1 4",  // B calls H's object back during the call, through S
             "bounce 2 9",  //
             "bounce 3 4",  //
             "link 1",      // S's connection to B, on the relay
             "expired 0",   //
             "callbacks 4",
             "listener released",  // B's references to H's object went
             "done",
         })
        EXPECT_EQ(h.read_line(60000), line);
    EXPECT_EQ(h.wait_exit_for(60000), 0);
    EXPECT_EQ(s.line(), "clients 1");
    EXPECT_EQ(s.line(), "clients 0") << "H's end reached S";
    EXPECT_EQ(b.line(), "note 7") << "the posted call reached B";
    s.child.kill(SIGKILL);
    b.child.kill(SIGKILL);
}

// A process without a service of its own (H) publishes its object through
// the service of a process of its installation (S); another client (A)
// gets it by S's client ID and key and calls it, with call-backs, through
// S. Once H is gone, S no longer offers its object.
TEST(net_peer_run, a_process_without_a_service_publishes_through_another_process_service) {
    network_t net;
    ASSERT_TRUE(net.ready());
    ::test::name_scope_t scope{"qxnp"};
    const std::string installation = "QX_NET_PEER_SCOPE=" + scope.text();
    network_t::peer_t s(net, 0, {"serve"}, {installation});
    ASSERT_NE(s.id, 0u);
    ASSERT_EQ(s.line(), "serving");
    ::test::child_options_t options;
    options.capture_output = true;
    options.error_file = "/dev/null";
    options.env = {installation};
    ::test::child_process_t h({QX_NET_PEER_BINARY, "-", "-", "-", "remote-publish"}, options);
    EXPECT_EQ(h.read_line(60000), "online " + std::to_string(s.id)) << "the service's client ID";
    ASSERT_EQ(h.read_line(60000), "published");
    EXPECT_EQ(s.line(), "clients 1");
    {
        network_t::peer_t a(net, 1, {"call", std::to_string(s.id)});
        ASSERT_NE(a.id, 0u);
        for (const char* line : {
                 "bounce 0 9",  // H's object answers, through S
                 "bounce 1 4",  // H calls A's object back during the call
                 "bounce 2 9",  //
                 "bounce 3 4",  //
                 "link 1",      //
                 "callbacks 4",
                 "listener released",  // H's references to A's object went
                 "done",
             })
            EXPECT_EQ(a.line(), line);
        EXPECT_EQ(a.child.wait_exit_for(60000), 0);
    }
    EXPECT_EQ(h.read_line(60000), "note 7") << "the posted call reached H";
    h.kill(SIGKILL);
    EXPECT_EQ(s.line(), "clients 0") << "H's end reached S";
    network_t::peer_t late(net, 2, {"call", std::to_string(s.id)});
    ASSERT_NE(late.id, 0u);
    EXPECT_EQ(late.line(), "error nothing published") << "H's record went with it";
    EXPECT_EQ(late.child.wait_exit_for(60000), 1);
    s.child.kill(SIGKILL);
}

// H's call waits on B, which holds every request; the service process S
// that carries it is killed: H's call fails at once with S's end, long
// before the network call time-out, and H's runtime then clears its
// network bit.
TEST(net_peer_run, killing_the_service_process_fails_a_waiting_call_through_it) {
    network_t net;
    ASSERT_TRUE(net.ready());
    through_service_t run;
    ASSERT_NO_FATAL_FAILURE(run.start(net, 2, "hold", "remote-wait-call"));
    network_t::peer_t& b = *run.b;
    network_t::peer_t& s = *run.s;
    ::test::child_process_t& h = *run.h;
    EXPECT_EQ(h.read_line(60000), "online " + std::to_string(s.id));
    ASSERT_EQ(h.read_line(60000), "calling");
    EXPECT_EQ(s.line(), "clients 1");
    const auto killed = steady::now();
    s.child.kill(SIGKILL);
    const std::string outcome = h.read_line(60000);
    const auto waited = steady::now() - killed;
    EXPECT_TRUE(outcome == "failed process_crashed" || outcome == "failed rpc_e_disconnected")
        << outcome;
    EXPECT_LT(waited, std::chrono::seconds(10)) << "not the 60-second call time-out";
    EXPECT_EQ(h.read_line(60000), "network off") << "the runtime dropped the network bit";
    EXPECT_EQ(h.wait_exit_for(60000), 0);
    b.child.kill(SIGKILL);
}

// A client whose handshake names another client than the one its socket
// proves is rejected and its socket closed; the same request naming its
// own ID is accepted.
TEST(net_peer_run, a_handshake_claiming_another_client_is_rejected) {
    network_t net;
    ASSERT_TRUE(net.ready());
    network_t::peer_t b(net, 4, {"publish"});
    ASSERT_NE(b.id, 0u);
    ASSERT_EQ(b.line(), "published");
    network_t::peer_t victim(net, 5, {"publish"});
    ASSERT_NE(victim.id, 0u);
    struct case_t {
        const char* name;
        std::string claim;
        const char* answer;
        const char* socket;
    };
    const case_t cases[] = {
        {"another online client's ID", std::to_string(victim.id), "answer 3", "closed"},
        {"ID 0", "0", "answer 3", "closed"},
        {"an ID beyond 32 bits", "4294967297", "answer 3", "closed"},
        {"its own ID", "self", "answer 2", nullptr},
    };
    int identity = 6;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        network_t::peer_t forger(net, identity++, {"forge", std::to_string(b.id), c.claim});
        ASSERT_NE(forger.id, 0u);
        EXPECT_EQ(forger.line(), c.answer);
        if (c.socket) {
            EXPECT_EQ(forger.line(), c.socket);
        }
        forger.child.kill(SIGKILL);
    }
    b.child.kill(SIGKILL);
    victim.child.kill(SIGKILL);
}

}  // namespace
}  // namespace quiver
