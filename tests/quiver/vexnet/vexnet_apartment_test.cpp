#include "quiver/vexnet/vexnet_apartment.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quiver/runtime.h"
#include "tests/quiver/echo_module.h"
#include "tests/quiver/vexnet/echo_publisher.h"
#include "tests/quiver/vexnet/two_clients.h"
#include "tests/support/trace_capture.h"

namespace quiver {
namespace {

using test::client_t;
using test::echo_key;
using test::echo_object_t;
using test::i_echo_t;
using test::network_caller_t;
using test::own_network_apartment;
using test::with_two_clients;
using vexnet::test::run_in_fiber;
using publisher_t = test::echo_publisher_t;

TEST(vexnet_apartment_t, calls_reach_the_other_clients_object_and_call_back) {
    with_two_clients([](client_t& a, client_t& b) {
        publisher_t publisher(b, true);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.runtime != nullptr; }));
        {
            network_caller_t caller(a);
            ASSERT_NE(caller.apartment, nullptr);
            EXPECT_EQ(caller.apartment->get_rpc_address().client_id, a.id);
            iface_ptr_t<i_echo_t> remote =
                query<i_echo_t>(caller.apartment->get_remote_object(b.id, echo_key));
            ASSERT_TRUE(remote);
            EXPECT_EQ(proxy_address(iface_ptr_t<i_base_t>(remote.peek())).client_id, b.id);
            iface_ptr_t<echo_object_t> mine(new echo_object_t(4));
            // Depth 0 answers at B; every further level is a call back
            // across the link during the call.
            const struct {
                uint32_t depth;
                uint64_t value;
            } rows[] = {{0, 9}, {1, 4}, {2, 9}, {5, 4}};
            for (const auto& row : rows)
                EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(mine.peek()), row.depth), row.value)
                    << "depth " << row.depth;
            EXPECT_GT(mine->bounces.load(), 0);
            remote->note(7);
            EXPECT_TRUE(
                ::test::fiber_wait_until([&] { return publisher.object->notes.size() == 1; }));
            EXPECT_EQ(publisher.object->notes, std::vector<uint32_t>{7});
            try {
                remote->fail(true);
                ADD_FAILURE() << "a failing method failed nothing";
            } catch (const except_t& e) {
                EXPECT_EQ(e.code(), object_storage_error) << e.name();
            }
            EXPECT_EQ(caller.apartment->acquired().count(b.id), 1u);
            remote.clear();
            mine.clear();
        }
        EXPECT_TRUE(::test::fiber_wait_until([&] { return a.service->user_count(b.id) == 0; }))
            << "the closed apartment left the connection";
        publisher.stop();
        EXPECT_TRUE(publisher.done);
    });
}

// A burst of posted calls leaves in a few writes, sent by the
// connection's fiber after the caller's: every one arrives, in order, and
// a synchronous call after them is answered after the last.
TEST(vexnet_apartment_t, a_burst_of_posted_calls_arrives_whole_and_in_order) {
    with_two_clients([](client_t& a, client_t& b) {
        publisher_t publisher(b, true);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.runtime != nullptr; }));
        {
            network_caller_t caller(a);
            ASSERT_NE(caller.apartment, nullptr);
            iface_ptr_t<i_echo_t> remote =
                query<i_echo_t>(caller.apartment->get_remote_object(b.id, echo_key));
            ASSERT_TRUE(remote);
            // Below the peer apartment's bound of unread messages.
            constexpr uint32_t burst = 500;
            std::vector<uint32_t> sent;
            for (uint32_t i = 0; i < burst; ++i) {
                remote->note(i);
                sent.push_back(i);
            }
            EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(), 0), 9u);
            EXPECT_EQ(publisher.object->notes, sent) << "the call was answered before the notes";
            remote.clear();
        }
        publisher.stop();
    });
}

// B's apartment is made while B is offline: once B comes online its
// address names B, and A's calls to the object it published (exported
// before B had an ID) reach it and call A back.
TEST(vexnet_apartment_t, an_apartment_made_offline_takes_the_client_id_when_online) {
    test::register_echo_module();
    register_vexnet_apartment();
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        publisher_t publisher(b, true);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.runtime != nullptr; }));
        EXPECT_EQ(publisher.apartment->get_rpc_address().client_id, 0u) << "offline";
        ASSERT_TRUE(b.start());
        EXPECT_EQ(publisher.apartment->get_rpc_address().client_id, b.id);
        {
            network_caller_t caller(a);
            ASSERT_NE(caller.apartment, nullptr);
            // A call B never receives fails here instead of after a minute.
            caller.apartment->set_call_timeout(20000);
            iface_ptr_t<i_echo_t> remote =
                query<i_echo_t>(caller.apartment->get_remote_object(b.id, echo_key));
            ASSERT_TRUE(remote);
            iface_ptr_t<echo_object_t> mine(new echo_object_t(4));
            try {
                EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(mine.peek()), 0), 9u);
                EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(mine.peek()), 1), 4u)
                    << "B called A back";
            } catch (const except_t& e) {
                ADD_FAILURE() << "the call failed: " << e.name();
            }
            remote.clear();
        }
        publisher.stop();
        set_vexnet_apartment_service(nullptr);
        test::stop_all(a, b);
    });
}

// The apartment's named objects are the service's records for remote
// peers: what it publishes is answered to their look-ups under its own
// address, a key taken stays with its first object, only its own records
// are its to withdraw, and its end withdraws what it left published. An
// export that is not published is not kept.
TEST(vexnet_apartment_t, set_object_publishes_for_remote_peers) {
    with_two_clients([](client_t&, client_t& b) {
        const base::guid_t mine{0x1, 1}, taken{0x1, 2}, left{0x1, 3};
        iface_ptr_t<echo_object_t> first(new echo_object_t(1)), second(new echo_object_t(2));
        const auto as_base = [](const iface_ptr_t<echo_object_t>& o) {
            return iface_ptr_t<i_base_t>(static_cast<i_echo_t*>(o.peek()));
        };
        rpc_stub_address_t someone;
        someone.owner.client_id = b.id;
        someone.owner.thread_id = 77;
        someone.object = 5;
        ASSERT_TRUE(b.service->set_storage_object(taken, someone));
        {
            network_caller_t own(b);
            ASSERT_NE(own.apartment, nullptr);
            vexnet_apartment_t& apartment = *own.apartment;
            const size_t exports = apartment.export_count();
            EXPECT_TRUE(apartment.set_object(mine, test::iid_echo, as_base(first)));
            const rpc_stub_address_t answered = b.service->lookup_storage_object(mine);
            EXPECT_EQ(answered.owner, apartment.get_rpc_address()) << "names this apartment";
            EXPECT_NE(answered.object, 0u);
            EXPECT_EQ(apartment.get_object(mine).peek(), as_base(first).peek());

            EXPECT_FALSE(apartment.set_object(mine, test::iid_echo, as_base(second))) << "taken";
            EXPECT_FALSE(apartment.set_object(taken, test::iid_echo, as_base(second)))
                << "another's record";
            EXPECT_EQ(apartment.export_count(), exports + 1) << "refused exports are not kept";
            EXPECT_FALSE(apartment.unset_object(taken)) << "not this apartment's";
            EXPECT_EQ(b.service->lookup_storage_object(taken).object, someone.object);

            EXPECT_TRUE(apartment.unset_object(mine));
            EXPECT_EQ(b.service->lookup_storage_object(mine).object, 0u);
            EXPECT_EQ(apartment.export_count(), exports);
            EXPECT_FALSE(apartment.unset_object(mine)) << "withdrawn already";

            EXPECT_TRUE(apartment.set_object(left, test::iid_echo, as_base(second)));
        }
        EXPECT_EQ(b.service->lookup_storage_object(left).object, 0u) << "went with its apartment";
        EXPECT_EQ(b.service->lookup_storage_object(taken).object, someone.object);
        EXPECT_EQ(first->ref_count(), 1u) << "released";
        EXPECT_EQ(second->ref_count(), 1u);
    });
}

TEST(vexnet_apartment_t, look_ups_that_name_nothing_fail_cleanly) {
    with_two_clients([](client_t& a, client_t& b) {
        publisher_t publisher(b, true);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.runtime != nullptr; }));
        {
            network_caller_t caller(a);
            ASSERT_NE(caller.apartment, nullptr);
            EXPECT_FALSE(caller.apartment->get_remote_object(b.id, base::guid_t{1, 2}))
                << "an unknown key";
            const struct {
                uint64_t client;
                error_code_t code;
            } rows[] = {{0, invalid_client_id}, {0xffffffffull + 1, invalid_client_id}};
            for (const auto& row : rows) {
                try {
                    (void)caller.apartment->get_remote_object(row.client, echo_key);
                    ADD_FAILURE() << "client " << row.client << " gave an object";
                } catch (const except_t& e) {
                    EXPECT_EQ(e.code(), row.code) << row.client << ": " << e.name();
                }
            }
            // The connection still serves after the refusals.
            EXPECT_TRUE(query<i_echo_t>(caller.apartment->get_remote_object(b.id, echo_key)));
        }
        publisher.stop();
    });
}

TEST(vexnet_apartment_t, a_peer_that_goes_fails_the_waiting_call_and_the_next) {
    with_two_clients([](client_t& a, client_t& b) {
        // B publishes but serves nothing: A's call waits for its reply.
        publisher_t publisher(b, false);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.apartment != nullptr; }));
        network_caller_t caller(a);
        ASSERT_NE(caller.apartment, nullptr);
        iface_ptr_t<i_echo_t> remote =
            query<i_echo_t>(caller.apartment->get_remote_object(b.id, echo_key));
        ASSERT_TRUE(remote);
        error_code_t waiting_code = e_ok;
        bool waiting_done = false;
        fiber::fiber_ref_t closer = fiber::spawn_child(
            *fiber::current_scheduler(),
            [&] {
                // Once B holds the request, A's link to B ends.
                EXPECT_TRUE(
                    ::test::fiber_wait_until([&] { return publisher.apartment->queued() > 0; }));
                if (auto c = a.service->connection(b.id))
                    c->close(true);
            },
            "closer");
        try {
            (void)remote->bounce(nullptr, 0);
        } catch (const except_t& e) {
            waiting_code = e.code();
        }
        waiting_done = true;
        fiber::join(closer.get());
        EXPECT_TRUE(waiting_done);
        EXPECT_TRUE(waiting_code == socket_closed || waiting_code == rpc_e_disconnected)
            << std::hex << waiting_code;
        EXPECT_FALSE(query_service(iface_ptr_t<i_base_t>(remote.peek())))
            << "the proxy lost its apartment";
        try {
            remote->note(1);
            (void)remote->bounce(nullptr, 0);
            ADD_FAILURE() << "a call through a gone link succeeded";
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), rpc_e_disconnected) << e.name();
        }
        remote.clear();
        publisher.stop();
    });
}

}  // namespace
}  // namespace quiver

namespace quiver {
namespace {

// The apartment asks its service: no connection yet is expired with
// all-empty information; once the apartment uses the connection it is
// live over the relay link; another thread may not ask.
TEST(vexnet_apartment_t, answers_expiry_and_connection_information_on_its_thread) {
    with_two_clients([](client_t& a, client_t& b) {
        publisher_t publisher(b, true);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.runtime != nullptr; }));
        {
            network_caller_t caller(a);
            ASSERT_NE(caller.apartment, nullptr);
            EXPECT_TRUE(caller.apartment->is_connection_expired(b.id));
            EXPECT_EQ(caller.apartment->get_vexnet_connection_info(b.id).link_kind, 0);
            EXPECT_TRUE(caller.apartment->get_vexnet_connection_info(b.id).address.empty());
            iface_ptr_t<i_echo_t> remote =
                query<i_echo_t>(caller.apartment->get_remote_object(b.id, echo_key));
            ASSERT_TRUE(remote);
            EXPECT_FALSE(caller.apartment->is_connection_expired(b.id));
            EXPECT_EQ(caller.apartment->get_vexnet_connection_info(b.id).link_kind, 1);

            error_code_t elsewhere = e_ok;
            std::thread other([&] {
                try {
                    (void)caller.apartment->is_connection_expired(b.id);
                } catch (const except_t& e) {
                    elsewhere = e.code();
                }
            });
            other.join();
            EXPECT_EQ(elsewhere, thread_assertion_failure);
            remote.clear();
        }
        publisher.stop();
    });
}

}  // namespace
}  // namespace quiver

namespace quiver {
namespace {

// B's proxy of A's object lives only for B's call: once A's apartment has
// read B's release, A's object is held by its owner alone, its export gone.
TEST(vexnet_apartment_t, a_peer_returns_its_counts_on_an_object_it_was_passed) {
    with_two_clients([](client_t& a, client_t& b) {
        publisher_t publisher(b, true);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.runtime != nullptr; }));
        {
            network_caller_t caller(a);
            iface_ptr_t<i_echo_t> remote =
                query<i_echo_t>(caller.apartment->get_remote_object(b.id, echo_key));
            ASSERT_TRUE(remote);
            iface_ptr_t<echo_object_t> mine(new echo_object_t(4));
            for (uint32_t depth : {1u, 3u}) {
                EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(mine.peek()), depth), 4u);
                EXPECT_GT(mine->ref_count(), 1u) << "exported, B's count on the way back";
                EXPECT_TRUE(::test::fiber_wait_until([&] {
                    caller.apartment->receive_and_invoke();
                    return mine->ref_count() == 1;
                })) << "depth "
                    << depth << ": still " << mine->ref_count();
            }
        }
        publisher.stop();
    });
}

}  // namespace
}  // namespace quiver

namespace quiver {
namespace {

// B holds its apartment without reading while A posts more notes than it
// may keep unread: B keeps the bound, fails the connection that brings
// more with resource_error, and both sides lose it; A's proxy then fails
// cleanly.
TEST(vexnet_apartment_t, a_peer_sending_faster_than_the_apartment_reads_loses_its_connection) {
    ::test::trace_capture_t trace;
    with_two_clients([](client_t& a, client_t& b) {
        publisher_t publisher(b, false);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.apartment != nullptr; }));
        network_caller_t caller(a);
        ASSERT_NE(caller.apartment, nullptr);
        iface_ptr_t<i_echo_t> remote =
            query<i_echo_t>(caller.apartment->get_remote_object(b.id, echo_key));
        ASSERT_TRUE(remote);
        const size_t bound = vexnet_apartment_t::max_queued_messages;
        try {
            for (uint32_t i = 0; i < bound + 100; ++i)
                remote->note(i);
        } catch (const except_t&) {
            // The link may go while A still posts.
        }
        EXPECT_TRUE(::test::fiber_wait_until([&] { return !b.service->connection(a.id); }))
            << "B failed the connection";
        EXPECT_TRUE(::test::fiber_wait_until([&] { return !a.service->connection(b.id); }))
            << "A learnt of the end";
        EXPECT_EQ(publisher.apartment->queued(), bound);
        EXPECT_THROW((void)remote->bounce(nullptr, 0), except_t);
        remote.clear();
        publisher.stop();
    });
    EXPECT_TRUE(trace.contains("messages unread"));
}

}  // namespace
}  // namespace quiver
