#include "quiver/vexnet/vexnet_service.h"

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "quiver/vexnet/vexnet_service_host.h"
#include "tests/quiver/vexnet/connection_fixture.h"
#include "tests/relay/relay_mgr.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/vsock_fixture.h"

namespace quiver {
namespace {

using relay::test::use_relay;
using relay::test::wait_online;
using test::address_of;
using test::listener_t;
using vexnet::test::run_in_fiber;

// One client: its manager online at the relay, its service with a host,
// and a hub stand-in that accepts every socket and hands it to the host.
struct client_t {
    vexnet::test::mgr_t mgr;
    uint32_t id = 0;
    vexnet_service_host_t host;
    vexnet_service_ref_t service{new vexnet_service_t(0)};
    bool stopping = false;
    int serving = 0;
    int served = 0;  // sockets handed over and done with

    client_t(int identity, uint16_t relay_port) : mgr(identity, 0, use_relay(relay_port)) {}

    // Inside a fiber.
    bool start() {
        id = wait_online(*mgr.get());
        if (!id)
            return false;
        service->set_identity(std::make_unique<rpc_service_identity_t>(
            0, service.get(), mgr.get(), mgr.store, nullptr, nullptr));
        service->online_changed(true);
        service->set_connect_wait_ms(3000);
        host.adopt_service(service);
        fiber::spawn(
            *fiber::current_scheduler(), [this] { accept_loop(); }, "acceptor");
        return true;
    }

    void accept_loop() {
        vexnet::any_socket_ref_t listener(new vexnet::any_socket_t(mgr.get(), vexnet::framing_raw));
        listener->listen();
        while (!stopping) {
            if (!vexnet::test::wait_from<vexnet::accept_msg_t>(listener.get(), 200))
                continue;
            ++serving;
            fiber::spawn(
                *fiber::current_scheduler(),
                [this, listener] {
                    vexnet::any_socket_ref_t s(
                        new vexnet::any_socket_t(mgr.get(), vexnet::framing_varint));
                    vexnet::send_queue_ref_t q(new vexnet::send_queue_t(s.get(), true));
                    host.install_rpc_hooks(*q);
                    if (s->accept(*listener)) {
                        fiber::timer_t t;
                        t.start(10000);
                        while (fiber::msg_ref_t m = fiber::receive(true)) {
                            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &t))
                                break;
                            if (fiber::msg_as_from<fiber::base_msg_t<void*>>(m, q.get())) {
                                (void)host.take_connection(m, s, q);
                                break;
                            }
                        }
                    }
                    q = nullptr;
                    s->close();
                    --serving;
                    ++served;
                },
                "hub");
        }
        listener->close();
    }
};

// Closes every connection both services hold and waits for their fibers.
void stop_all(client_t& a, client_t& b) {
    for (client_t* c : {&a, &b}) {
        for (uint32_t peer : {a.id, b.id})
            if (auto conn = c->service->connection(peer))
                conn->close(true);
        c->stopping = true;
    }
    EXPECT_TRUE(::test::fiber_wait_until([&] { return a.serving == 0 && b.serving == 0; }));
    (void)::test::fiber_wait_until([&] { return false; }, 400);  // the acceptors' last pass
    a.service->set_identity(nullptr);
    b.service->set_identity(nullptr);
}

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

// Both clients call each other first: the larger ID's request reaches
// the smaller while that one opens its own connection, is rejected, and
// its caller is served by the connection the smaller ID opened.
TEST(vexnet_service_t, two_clients_calling_each_other_keep_one_connection) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        client_t& smaller = a.id < b.id ? a : b;
        client_t& larger = a.id < b.id ? b : a;
        // The smaller one's own attempt is under way.
        smaller.service->set_connecting(larger.id, true);
        listener_t at_small, at_large;
        error_code_t code_large = 1;
        fiber::spawn(
            *fiber::current_scheduler(),
            [&] {
                try {
                    (void)larger.service->acquire_connection(smaller.id, address_of(1, 1, 1),
                                                             &at_large);
                    code_large = e_ok;
                } catch (const except_t& e) {
                    code_large = e.code();
                }
            },
            "user");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return smaller.served == 1; }))
            << "the larger ID's request was answered";
        EXPECT_EQ(smaller.service->connection_count(), 0u) << "and rejected";
        smaller.service->set_connecting(larger.id, false);
        vexnet_service_connection_ref_t kept_small;
        try {
            kept_small =
                smaller.service->acquire_connection(larger.id, address_of(1, 1, 1), &at_small);
        } catch (const except_t& e) {
            ADD_FAILURE() << e.name();
        }
        ASSERT_TRUE(::test::fiber_wait_until([&] { return code_large != 1; }));
        EXPECT_EQ(code_large, e_ok) << error_name(code_large);
        EXPECT_EQ(smaller.service->connection_count(), 1u);
        EXPECT_EQ(larger.service->connection_count(), 1u);
        auto kept_large = larger.service->connection(smaller.id);
        ASSERT_TRUE(kept_small && kept_large);
        EXPECT_FALSE(kept_small->peer_initiated()) << "the smaller ID opened it";
        EXPECT_TRUE(kept_large->peer_initiated());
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

}  // namespace
}  // namespace quiver
