#include "quiver/vexnet/vexnet_service.h"

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "quiver/vexnet/rpc_handshake.h"
#include "tests/quiver/vexnet/connection_fixture.h"
#include "tests/quiver/vexnet/two_clients.h"
#include "tests/relay/relay_mgr.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/vsock_fixture.h"

namespace quiver {
namespace {

using test::address_of;
using test::client_t;
using test::listener_t;
using test::service_listener_t;
using test::stop_all;
using vexnet::test::run_in_fiber;

TEST(vexnet_service_t, acquiring_a_client_opens_one_shared_connection) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        listener_t first, second;
        vexnet_service_connection_ref_t c1, c2;
        try {
            c1 = a.service->acquire_connection(b.id, address_of(1, 1, 1), &first);
            c2 = a.service->acquire_connection(b.id, address_of(2, 2, 2), &second);
        } catch (const except_t& e) {
            ADD_FAILURE() << e.name();
        }
        ASSERT_TRUE(c1);
        EXPECT_EQ(c1.get(), c2.get()) << "one connection per client, shared";
        EXPECT_EQ(c1->listener_count(), 2u);
        EXPECT_EQ(a.service->connection_count(), 1u);
        EXPECT_TRUE(
            ::test::fiber_wait_until([&] { return b.service->connection(a.id) != nullptr; }));
        EXPECT_FALSE(a.service->is_connection_expired(b.id));
        EXPECT_EQ(a.service->get_connection_info(b.id).route_kind, 1) << "over the relay";
        a.service->release_connection(b.id, address_of(1, 1, 1));
        EXPECT_EQ(c1->listener_count(), 1u);
        stop_all(a, b);
    });
}

TEST(vexnet_service_t, refuses_ids_that_name_no_peer) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        listener_t l;
        struct row_t {
            const char* label;
            uint64_t id;
            error_code_t expected;
        } rows[] = {
            {"its own ID", a.id, invalid_client_id},
            {"ID 0", 0, invalid_client_id},
            {"an ID above 32 bits", uint64_t(b.id) | (1ull << 32), invalid_client_id},
        };
        for (const row_t& r : rows) {
            SCOPED_TRACE(r.label);
            error_code_t got = e_ok;
            try {
                (void)a.service->acquire_connection(r.id, address_of(1, 1, 1), &l);
            } catch (const except_t& e) {
                got = e.code();
            }
            EXPECT_EQ(got, r.expected);
            EXPECT_EQ(a.service->connection_count(), 0u);
        }
        // Offline: nothing is tried.
        vexnet_service_ref_t offline(new vexnet_service_t(0));
        EXPECT_THROW((void)offline->acquire_connection(b.id, address_of(1, 1, 1), &l), except_t);
        stop_all(a, b);
    });
}

// Both clients call each other first at the same moment: the smaller ID
// rejects the larger's request and keeps the connection it opened, which
// then serves the larger ID's caller too.
TEST(vexnet_service_t, two_clients_calling_each_other_keep_one_connection) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        client_t& smaller = a.id < b.id ? a : b;
        client_t& larger = a.id < b.id ? b : a;
        listener_t at_small, at_large;
        error_code_t code_small = 1, code_large = 1;
        auto call = [](client_t& from, client_t& to, listener_t* l, error_code_t* code) {
            try {
                (void)from.service->acquire_connection(to.id, address_of(1, 1, 1), l);
                *code = e_ok;
            } catch (const except_t& e) {
                *code = e.code();
            }
        };
        fiber::spawn(
            *fiber::current_scheduler(), [&] { call(smaller, larger, &at_small, &code_small); },
            "user_small");
        fiber::spawn(
            *fiber::current_scheduler(), [&] { call(larger, smaller, &at_large, &code_large); },
            "user_large");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return code_small != 1 && code_large != 1; }));
        EXPECT_EQ(code_small, e_ok) << error_name(code_small);
        EXPECT_EQ(code_large, e_ok) << error_name(code_large);
        EXPECT_EQ(smaller.service->connection_count(), 1u);
        EXPECT_EQ(larger.service->connection_count(), 1u);
        auto kept_small = smaller.service->connection(larger.id);
        auto kept_large = larger.service->connection(smaller.id);
        ASSERT_TRUE(kept_small && kept_large);
        EXPECT_FALSE(kept_small->peer_initiated()) << "the smaller ID opened it";
        EXPECT_TRUE(kept_large->peer_initiated());
        EXPECT_EQ(kept_small->listener_count(), 1u);
        EXPECT_EQ(kept_large->listener_count(), 1u) << "the larger ID's caller uses it";
        stop_all(a, b);
    });
}

TEST(vexnet_service_t, a_rejected_attempt_whose_peer_never_connects_times_out) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        client_t& smaller = a.id < b.id ? a : b;
        client_t& larger = a.id < b.id ? b : a;
        // The smaller one says it opens its own connection, and never does.
        smaller.service->set_connecting(larger.id, true);
        larger.service->set_connect_wait_ms(300);
        listener_t l;
        error_code_t got = e_ok;
        try {
            (void)larger.service->acquire_connection(smaller.id, address_of(1, 1, 1), &l);
        } catch (const except_t& e) {
            got = e.code();
        }
        EXPECT_EQ(got, rpc_e_timeout) << error_name(got);
        EXPECT_EQ(larger.service->connection_count(), 0u);
        // The ID left `connecting`: a new attempt starts at once.
        smaller.service->set_connecting(larger.id, false);
        EXPECT_NO_THROW(
            (void)larger.service->acquire_connection(smaller.id, address_of(1, 1, 1), &l));
        stop_all(a, b);
    });
}

// The smaller ID rejects the larger's attempt while it opens its own
// connection and leaves that socket to the larger ID to close. Both sides
// number their ports alike, so the two tunnels of a tie have the same
// ports crosswise; a second close of the losing one that reaches the relay
// late ends the tunnel both keep.
TEST(vexnet_service_t, a_socket_rejected_in_a_tie_is_left_to_its_opener_to_close) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        client_t& smaller = a.id < b.id ? a : b;
        client_t& larger = a.id < b.id ? b : a;
        smaller.service->set_connecting(larger.id, true);
        // The hub's own ceiling for the peer's close, far beyond this test.
        smaller.service->set_connect_wait_ms(60000);
        vexnet::any_socket_ref_t socket(
            new vexnet::any_socket_t(larger.mgr.get(), vexnet::framing_varint));
        socket->connect(vexnet::address_t::from_client_id(smaller.id), {});
        ASSERT_TRUE(
            vexnet::test::wait_from<vexnet::connect_msg_t>(socket.get(), ::test::wait_ceiling_ms));
        vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(socket.get(), true));
        install_handshake_reader(*queue);
        send_handshake(*queue, larger.id, rpc_handshake_t::request);
        uint8_t answer = 0;
        fiber::timer_t deadline;
        deadline.start(::test::wait_ceiling_ms);
        while (fiber::msg_ref_t m = fiber::receive(true)) {
            if (auto h = handshake_from(queue.get(), m)) {
                answer = h->handshake_type;
                break;
            }
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &deadline))
                break;
        }
        EXPECT_EQ(answer, rpc_handshake_t::rejected);
        // A close from the rejecting side would arrive well within this.
        EXPECT_FALSE(::test::fiber_wait_until(
            [&] { return socket->state() != vexnet::any_socket_t::state_connected; }, 1000))
            << "the rejecting side closed the socket itself";
        EXPECT_EQ(smaller.served, 0);
        queue = nullptr;
        socket->close();
        EXPECT_TRUE(::test::fiber_wait_until([&] { return smaller.served == 1; }))
            << "the opener's close ends the rejecting side's wait";
        smaller.service->set_connecting(larger.id, false);
        stop_all(a, b);
    });
}

TEST(vexnet_service_t, an_unused_connection_closes_after_the_idle_time) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        a.service->set_idle_timeout_ms(300);
        ::test::trace_capture_t trace;
        listener_t l;
        vexnet_service_connection_ref_t first, again;
        try {
            first = a.service->acquire_connection(b.id, address_of(1, 1, 1), &l);
            // Released and used again before the timer: it stays.
            a.service->release_connection(b.id, address_of(1, 1, 1));
            again = a.service->acquire_connection(b.id, address_of(1, 1, 1), &l);
        } catch (const except_t& e) {
            ADD_FAILURE() << e.name();
        }
        ASSERT_TRUE(first);
        EXPECT_EQ(first.get(), again.get());
        EXPECT_TRUE(::test::fiber_wait_until([&] { return trace.contains("kept as it is"); }));
        EXPECT_EQ(a.service->connection(b.id).get(), first.get()) << "in use: kept";
        EXPECT_FALSE(a.service->is_connection_expired(b.id));
        // The last user goes: after the idle time both sides let it go.
        a.service->release_connection(b.id, address_of(1, 1, 1));
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            return a.service->is_connection_expired(b.id) && !a.service->connection(b.id) &&
                   !b.service->connection(a.id);
        }));
        EXPECT_TRUE(l.closed.empty()) << "it had no listener any more";
        stop_all(a, b);
    });
}

// An idle wait outlives neither its connection nor the service: nothing
// sleeps out the idle time for a connection that is gone.
TEST(vexnet_service_t, an_idle_wait_ends_with_its_connection_or_the_service) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        listener_t l;
        for (const bool by_stop : {false, true}) {
            SCOPED_TRACE(by_stop ? "service stops" : "connection closes");
            try {
                (void)a.service->acquire_connection(b.id, address_of(1, 1, 1), &l);
                a.service->release_connection(b.id, address_of(1, 1, 1));
            } catch (const except_t& e) {
                ADD_FAILURE() << e.name();
            }
            EXPECT_EQ(a.service->idle_wait_count(), 1u) << "the default idle time runs";
            if (by_stop)
                a.service->kill_event();
            else if (auto c = a.service->connection(b.id))
                c->close(true);
            EXPECT_TRUE(
                ::test::fiber_wait_until([&] { return a.service->idle_wait_count() == 0; }));
            EXPECT_TRUE(::test::fiber_wait_until([&] { return !b.service->connection(a.id); }));
        }
        stop_all(a, b);
    });
}

// A registered client hears every connection and the online state; a
// user whose apartment is gone is released at the sweep, and the
// connection it left unused closes after the idle time.
TEST(vexnet_service_t, registered_clients_hear_every_connection_and_the_sweep_drops_the_dead) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        a.service->set_idle_timeout_ms(300);
        ::test::trace_capture_t trace;
        service_listener_t apartment, second;
        listener_t hears, hears_second, user;
        const rpc_address_t at = address_of(7, 7, 7);
        EXPECT_EQ(a.service->register_client(at, &apartment, &hears), a.id);
        EXPECT_EQ(a.service->register_client(at, &second, &hears_second), a.id);
        EXPECT_TRUE(trace.contains("first listener stays"));
        EXPECT_TRUE(trace.contains("first connection listener stays"));
        EXPECT_EQ(a.service->client_count(), 1u);

        vexnet_service_connection_ref_t c;
        try {
            c = a.service->acquire_connection(b.id, address_of(1, 1, 1), &user);
        } catch (const except_t& e) {
            ADD_FAILURE() << e.name();
        }
        ASSERT_TRUE(c);
        EXPECT_EQ(c->listener_count(), 2u) << "the user and the registered client";
        EXPECT_EQ(a.service->user_count(b.id), 1u);

        a.service->online_changed(false);
        a.service->online_changed(true);
        EXPECT_EQ(apartment.online, (std::vector<uint64_t>{0, a.id}));
        EXPECT_TRUE(second.online.empty()) << "the second registration was refused";

        // A sweep with everyone alive changes nothing.
        a.service->on_rpc_address_logout(rpc_address_logout_t());
        EXPECT_EQ(a.service->user_count(b.id), 1u);
        EXPECT_EQ(a.service->client_count(), 1u);

        user.alive = false;
        a.service->on_rpc_address_logout(rpc_address_logout_t());
        EXPECT_EQ(a.service->user_count(b.id), 0u);
        EXPECT_EQ(c->listener_count(), 1u) << "the registered client still hears it";
        EXPECT_EQ(a.service->client_count(), 1u);
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            return !a.service->connection(b.id) && !b.service->connection(a.id);
        })) << "unused, it closed after the idle time";
        EXPECT_TRUE(user.closed.empty()) << "the gone user is told nothing";

        apartment.alive = false;
        hears.alive = false;
        a.service->on_rpc_address_logout(rpc_address_logout_t());
        EXPECT_EQ(a.service->client_count(), 0u);
        EXPECT_FALSE(a.service->stop_requested()) << "no quit was asked";
        stop_all(a, b);
    });
}

}  // namespace
}  // namespace quiver
