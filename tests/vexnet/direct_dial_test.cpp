// The direct set-up's dialling on loopback: the connecting side's managed
// connection tries the peer's kind-1 candidates in order, one link at a
// time, until the peer's managed connection takes one over.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

#include <gtest/gtest.h>

#include "base/text/encoding.h"
#include "tests/support/fiber_wait.h"
#include "tests/vexnet/mgr_fixture.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/peer_conn.h"

namespace vexnet {
namespace {

using ::test::fiber_wait_until;
using test::mgr_t;
using test::run_in_fiber;
using ::test::run_until_idle;

base::shared_buffer_t fingerprint_of(mgr_t& m) {
    return base::from_hex(base::string_t(m.store.values["qx.vexnet.fpr"].c_str()));
}

ip_endpoint_t local(uint16_t port) { return {1, test::loopback4(), port}; }

// A's managed connection for `peer`, started, with its set-up running.
managed_client_conn_t* managed_for(mgr_t& a, mgr_t& peer, uint8_t flag, client_conn_ref_t& hold) {
    hold = a->get_managed_conn(fingerprint_of(peer), 7, flag);
    auto* m = static_cast<managed_client_conn_t*>(hold.get());
    EXPECT_TRUE(run_until_idle());
    return m;
}

bool wait_connected(client_conn_t& c) {
    return fiber_wait_until([&] { return c.state() == client_conn_t::state_connected; });
}

TEST(direct_dial, goes_on_past_refusing_and_foreign_candidates_to_the_peer) {
    run_in_fiber([](fiber::scheduler_t&) {
        const uint16_t port_b = test::closed_port(), port_c = test::closed_port();
        mgr_t a(0, test::closed_port());
        mgr_t b(1, port_b);
        mgr_t c(2, port_c);  // listens, but knows nobody
        b->start_listening();
        c->start_listening();
        client_conn_ref_t hold_a, hold_b;
        managed_client_conn_t* at_a = managed_for(a, b, 0, hold_a);
        managed_client_conn_t* at_b = managed_for(b, a, 1, hold_b);
        direct_setup_ref_t setup = at_a->connector();
        ASSERT_TRUE(setup);
        at_a->connect_to(0, {local(test::closed_port()), local(c->local_listen_port()),
                             local(b->local_listen_port())});
        EXPECT_TRUE(wait_connected(*at_a));
        EXPECT_TRUE(wait_connected(*at_b));
        EXPECT_EQ(setup->dial_attempts(), 3u);
        EXPECT_EQ(at_a->fingerprint().size(), 0u);
        EXPECT_TRUE(c->managed_conns().empty());
        a->release_connection(hold_a);
        b->release_connection(hold_b);
    });
}

TEST(direct_dial, dials_at_most_32_of_its_first_list) {
    // Further sockets to the same peer target the shared set-up again
    // while it dials: the list it walks must stay the one it started with.
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t a(0);
        mgr_t b(1);
        client_conn_ref_t hold;
        managed_client_conn_t* at_a = managed_for(a, b, 0, hold);
        direct_setup_ref_t setup = at_a->connector();
        ASSERT_TRUE(setup);
        std::vector<ip_endpoint_t> many(1000, local(test::closed_port()));
        at_a->connect_to(0, many);
        for (int i = 0; i < 20; ++i) {
            at_a->connect_to(0, {local(test::closed_port())});
            ASSERT_TRUE(::test::run_one_pass());  // the set-up dials meanwhile
        }
        EXPECT_TRUE(fiber_wait_until(
            [&] { return setup->dial_attempts() >= direct_setup_t::max_dialled; }));
        ASSERT_TRUE(run_until_idle());
        EXPECT_EQ(setup->candidates().size(), many.size());
        EXPECT_EQ(setup->dial_attempts(), direct_setup_t::max_dialled);
        a->release_connection(hold);
    });
}

TEST(direct_dial, without_candidates_the_managed_connection_times_out) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t a(0);
        mgr_t b(1);
        a->set_direct_link_timeout(300);
        client_conn_ref_t hold = a->get_managed_conn(fingerprint_of(b), 7, 0);
        hold->subscribe(fiber::current());
        static_cast<managed_client_conn_t*>(hold.get())->connect_to(0, {});
        auto closed = ipc::test::wait_for_msg<conn::close_msg_t>(3000);
        ASSERT_TRUE(closed);
        EXPECT_EQ(static_cast<conn::close_msg_t*>(closed.get())->reason, result_timeout);
        hold->unsubscribe(fiber::current(), true);
        a->release_connection(hold);
    });
}

TEST(direct_dial, the_accepting_side_dials_nothing) {
    run_in_fiber([](fiber::scheduler_t&) {
        const uint16_t port_b = test::closed_port();
        mgr_t a(0);
        mgr_t b(1, port_b);
        b->start_listening();
        client_conn_ref_t hold;
        managed_client_conn_t* at_a = managed_for(a, b, 1, hold);
        direct_setup_ref_t setup = at_a->connector();
        at_a->connect_to(0, {local(b->local_listen_port())});
        ASSERT_TRUE(run_until_idle());
        EXPECT_EQ(setup->dial_attempts(), 0u);
        EXPECT_NE(at_a->state(), client_conn_t::state_connected);
        a->release_connection(hold);
    });
}

}  // namespace
}  // namespace vexnet

namespace vexnet {
namespace {

TEST(direct_dial, quit_while_dialling_ends_the_set_up_with_quit) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t a(0);
        mgr_t b(1);
        // A listener that never answers: the dial waits on its TLS.
        uint16_t silent = 0;
        const int fd = test::raw_listen(silent);
        ASSERT_GE(fd, 0);
        base::ref_ptr_t<managed_client_conn_t> c(
            new managed_client_conn_t(a.get(), address_t::from_client_id(5), 0, a->peer_tls(),
                                      fingerprint_of(b), base::string_t("test")));
        c->subscribe(fiber::current());
        c->start();
        ASSERT_TRUE(run_until_idle());
        c->connect_to(0, {local(silent)});
        ASSERT_TRUE(run_until_idle());
        c->stop();
        auto closed = ipc::test::wait_for_msg<conn::close_msg_t>(2000);
        ASSERT_TRUE(closed);
        EXPECT_EQ(static_cast<conn::close_msg_t*>(closed.get())->reason, result_quit);
        c->unsubscribe(fiber::current(), true);
        ::close(fd);
    });
}

TEST(direct_dial, a_link_offered_after_the_take_over_is_closed) {
    run_in_fiber([](fiber::scheduler_t&) {
        const uint16_t port_b = test::closed_port();
        mgr_t a(0, test::closed_port());
        mgr_t b(1, port_b);
        b->start_listening();
        client_conn_ref_t hold_a, hold_b;
        managed_client_conn_t* at_a = managed_for(a, b, 0, hold_a);
        managed_client_conn_t* at_b = managed_for(b, a, 1, hold_b);
        at_a->connect_to(0, {local(b->local_listen_port())});
        ASSERT_TRUE(wait_connected(*at_a));
        ASSERT_TRUE(wait_connected(*at_b));
        // A second link for B's managed connection: its set-up ended.
        direct_setup_ref_t setup = at_b->connector();
        ASSERT_TRUE(setup);
        EXPECT_TRUE(setup->is_finished());
        buffered_stream_ref_t extra(new buffered_stream_t(2));
        at_b->take_stream(extra, fingerprint_of(a));
        EXPECT_TRUE(extra->is_ended()) << "refused and closed";
        ASSERT_TRUE(run_until_idle());
        EXPECT_EQ(at_b->state(), client_conn_t::state_connected) << "the first link stays";
        a->release_connection(hold_a);
        b->release_connection(hold_b);
    });
}

}  // namespace
}  // namespace vexnet

namespace vexnet {
namespace {

ip_endpoint_t public_at(uint16_t port) { return {2, test::loopback4(), port}; }

bool wait_not_listening(direct_setup_t& s) {
    return fiber_wait_until([&] { return !s.punch_listening(); });
}

// The end of a raw connection's stream, with no byte before.
bool ends_without_a_byte(int fd) {
    ssize_t n = -1;
    (void)fiber_wait_until([&] {
        char byte;
        n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    });
    return n == 0;
}

TEST(direct_punch, both_sides_punching_from_their_ports_meet_in_one_link) {
    run_in_fiber([](fiber::scheduler_t&) {
        // Neither listens: only the two "relay link" ports are left.
        mgr_t a(0);
        mgr_t b(1);
        const uint16_t port_a = test::closed_port(), port_b = test::closed_port();
        client_conn_ref_t hold_a, hold_b;
        managed_client_conn_t* at_a = managed_for(a, b, 0, hold_a);
        managed_client_conn_t* at_b = managed_for(b, a, 1, hold_b);
        direct_setup_ref_t setup_a = at_a->connector(), setup_b = at_b->connector();
        ASSERT_TRUE(setup_a && setup_b);
        at_b->connect_to(port_b, {public_at(port_a)});
        at_a->connect_to(port_a, {public_at(port_b)});
        EXPECT_TRUE(wait_connected(*at_a));
        EXPECT_TRUE(wait_connected(*at_b));
        EXPECT_EQ(setup_a->dial_attempts(), 0u);
        EXPECT_GE(setup_a->punch_attempts() + setup_b->punch_attempts(), 1u);
        EXPECT_TRUE(wait_not_listening(*setup_a)) << "A's punch listener stays open";
        EXPECT_TRUE(wait_not_listening(*setup_b)) << "B's punch listener stays open";
        a->release_connection(hold_a);
        b->release_connection(hold_b);
    });
}

TEST(direct_punch, a_dialled_link_that_comes_up_leaves_no_punched_one) {
    run_in_fiber([](fiber::scheduler_t&) {
        // B listens and punches at once; A dials B's listener first.
        const uint16_t port_b = test::closed_port();
        mgr_t a(0, test::closed_port());
        mgr_t b(1, port_b);
        b->start_listening();
        const uint16_t punch_a = test::closed_port(), punch_b = test::closed_port();
        client_conn_ref_t hold_a, hold_b;
        managed_client_conn_t* at_a = managed_for(a, b, 0, hold_a);
        managed_client_conn_t* at_b = managed_for(b, a, 1, hold_b);
        direct_setup_ref_t setup_a = at_a->connector(), setup_b = at_b->connector();
        at_b->connect_to(punch_b, {public_at(punch_a)});
        at_a->connect_to(punch_a, {local(b->local_listen_port()), public_at(punch_b)});
        ASSERT_TRUE(wait_connected(*at_a));
        ASSERT_TRUE(wait_connected(*at_b));
        EXPECT_EQ(setup_a->dial_attempts(), 1u);
        EXPECT_EQ(setup_a->punch_attempts(), 0u) << "A punched after its dialled link came up";
        EXPECT_TRUE(wait_not_listening(*setup_b));
        // A late punched link would replace the dialled one meanwhile.
        ::test::fiber_pause_ms(200);
        EXPECT_EQ(at_a->state(), client_conn_t::state_connected) << "the dialled link stays";
        EXPECT_EQ(at_b->state(), client_conn_t::state_connected);
        a->release_connection(hold_a);
        b->release_connection(hold_b);
    });
}

TEST(direct_punch, the_punch_port_takes_only_the_peer_and_closes_with_the_set_up) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t a(0);
        mgr_t b(1);
        const uint16_t port = test::closed_port();
        client_conn_ref_t hold;
        // The accepting side punches at once; its peer never answers.
        managed_client_conn_t* at_a = managed_for(a, b, 1, hold);
        direct_setup_ref_t setup = at_a->connector();
        at_a->connect_to(port, {public_at(test::closed_port())});
        ASSERT_TRUE(fiber_wait_until([&] { return setup->punch_listening(); }));
        const int stranger = test::raw_connect(test::loopback4(), port);
        ASSERT_GE(stranger, 0);
        EXPECT_TRUE(ends_without_a_byte(stranger)) << "a stranger reached the TLS side";
        ::close(stranger);
        EXPECT_NE(at_a->state(), client_conn_t::state_connected);
        at_a->stop();
        EXPECT_TRUE(wait_not_listening(*setup));
        const int late = test::raw_connect(test::loopback4(), port);
        EXPECT_LT(late, 0) << "the punch port still listens after the set-up";
        if (late >= 0)
            ::close(late);
        a->release_connection(hold);
    });
}

}  // namespace
}  // namespace vexnet
