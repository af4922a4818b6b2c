// A hostile peer: client C writes framework records on its own connection
// that speak for client A (a logout of A's apartment, a release of A's
// reference) or answer a call A sent to client B. None of them may act:
// a connection's records speak only for the client at its other end.
#include <atomic>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "quiver/message.h"
#include "quiver/runtime.h"
#include "quiver/vexnet/vexnet_apartment.h"
#include "tests/quiver/echo_module.h"
#include "tests/quiver/vexnet/connection_fixture.h"
#include "tests/quiver/vexnet/echo_publisher.h"
#include "tests/quiver/vexnet/two_clients.h"
#include "tests/support/trace_capture.h"

namespace quiver {
namespace {

using test::client_t;
using test::echo_key;
using test::echo_object_t;
using test::i_echo_t;
using test::own_network_apartment;
using vexnet::test::run_in_fiber;
using publisher_t = test::echo_publisher_t;

// A look-up that names nothing: its answer tells that every record sent
// before it was read.
constexpr base::guid_t nothing_key{0x1, 0x2};

// C's connection to another client, used by hand.
struct attacker_t {
    client_t& c;
    uint64_t victim;
    test::listener_t listener;
    rpc_address_t user = test::address_of(1, 2, 3);
    vexnet_service_connection_ref_t connection;

    attacker_t(client_t& from, uint64_t to) : c(from), victim(to) {
        user.client_id = from.id;
        connection = c.service->acquire_connection(victim, user, &listener);
    }
    ~attacker_t() { c.service->release_connection(victim, user); }

    // A call record to `destination`: the body the framework's engine
    // writes, in its byte order, after the record's network prefix.
    void send(const rpc_address_t& destination,
              const std::function<void(i_message_writer_t&)>& body) {
        base::shared_buffer_t message;
        iface_ptr_t<i_write_buffer_t> message_out(new write_buffer_t(&message, 0));
        iface_ptr_t<host_message_writer_t> writer(new host_message_writer_t(message_out));
        body(*writer.peek());
        message.truncate(writer->position());
        base::shared_buffer_t record;
        iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&record, 0));
        iface_ptr_t<network_message_writer_t> prefix(new network_message_writer_t(out));
        prefix->write_u8(vexnet_service_connection_t::call);
        write_record(*prefix.peek(), destination);
        prefix->write_raw(message);
        record.truncate(prefix->position());
        connection->post(record);
    }
    void send_raw(const base::shared_buffer_t& record) { connection->post(record); }
    // Every record sent so far has been read at the victim's end.
    void sync() {
        auto answered = std::make_shared<bool>(false);
        (void)connection->begin_storage_lookup(
            nothing_key, [answered](error_code_t code, const rpc_stub_address_t& stub) {
                EXPECT_EQ(code, e_ok);
                EXPECT_EQ(stub.object, 0u);
                *answered = true;
            });
        EXPECT_TRUE(::test::fiber_wait_until([&] { return *answered; }));
    }
};

// A one-way request for a built-in method with `args` as its arguments.
void one_way(i_message_writer_t& w, const mid_t& method,
             const std::function<void(i_message_writer_t&)>& args) {
    w.write_bool(true);
    w.write_id(method);
    w.write_bool(false);
    args(w);
    w.write_bool(false);  // untraced
}

void with_three_clients(const std::function<void(client_t& a, client_t& b, client_t& c)>& body) {
    test::register_echo_module();
    register_vexnet_apartment();
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port()), c(2, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        ASSERT_TRUE(c.start());
        body(a, b, c);
        set_vexnet_apartment_service(nullptr);
        for (client_t* x : {&a, &b, &c})
            for (uint32_t peer : {a.id, b.id, c.id})
                if (auto conn = x->service->connection(peer))
                    conn->close(true);
        test::stop_all(a, b);
        c.stopping = true;
        EXPECT_TRUE(::test::fiber_wait_until([&] { return c.serving == 0 && !c.accepting; }));
        c.service->set_identity(nullptr);
    });
}

// A holds B's echo object; C writes to B, in A's name, what would drop
// A's reference. B keeps serving A after each.
TEST(vexnet_sender_check, a_peer_cannot_drop_another_clients_references) {
    with_three_clients([](client_t& a, client_t& b, client_t& c) {
        publisher_t publisher(b, true);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.runtime != nullptr; }));
        set_vexnet_apartment_service(a.service);
        runtime_guard_t guard(flag_vexnet);
        vexnet_apartment_t* own = own_network_apartment();
        ASSERT_NE(own, nullptr);
        iface_ptr_t<i_echo_t> remote = query<i_echo_t>(own->get_remote_object(b.id, echo_key));
        ASSERT_TRUE(remote);
        ASSERT_EQ(remote->bounce(nullptr, 0), 9u);
        const rpc_address_t a_address = own->get_rpc_address();
        const rpc_address_t b_address = proxy_address(iface_ptr_t<i_base_t>(remote.peek()));
        iface_ptr_t<i_proxy_control_t> control = query<i_proxy_control_t>(remote);
        ASSERT_TRUE(control);
        const rpc_ref_t a_ref{test::iid_echo, control->get_stub_address().object, a_address};

        attacker_t attacker(c, b.id);
        // Each forged record leaves the line that says it was refused.
        const struct {
            const char* label;
            const char* refused;
            std::function<void()> forge;
        } rows[] = {
            {"an address logout record naming A", "sent the logout of an address of client",
             [&] {
                 base::shared_buffer_t record;
                 iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&record, 0));
                 iface_ptr_t<network_message_writer_t> w(new network_message_writer_t(out));
                 w->write_u8(vexnet_service_connection_t::address_logout);
                 write_record(*w.peek(), rpc_address_logout_t{a_address, rpc_e_disconnected});
                 record.truncate(w->position());
                 attacker.send_raw(record);
             }},
            {"an rpc_addr_logout request naming A", "rpc_addr_logout names",
             [&] {
                 attacker.send(b_address, [&](i_message_writer_t& w) {
                     one_way(w, mid_rpc_addr_logout,
                             [&](i_message_writer_t& args) { write_record(args, a_address); });
                 });
             }},
            {"a request whose reply goes to A", "a request's reply address names",
             [&] {
                 attacker.send(b_address, [&](i_message_writer_t& w) {
                     w.write_bool(true);
                     w.write_id(mid_rpc_query_interface);
                     w.write_bool(true);
                     w.write_u64(77);
                     write_record(w, a_address);
                     w.write_u64(a_ref.object);
                     w.write_id(test::iid_echo);
                     write_record(w, a_address);
                     w.write_bool(false);
                 });
             }},
            {"an rpc_release of A's reference", "rpc_release names",
             [&] {
                 attacker.send(b_address, [&](i_message_writer_t& w) {
                     one_way(w, mid_rpc_release, [&](i_message_writer_t& args) {
                         write_record(args, a_ref);
                         args.write_u32(1000);
                     });
                 });
             }},
        };
        ::test::trace_capture_t trace;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.label);
            const size_t refusals = trace.count(row.refused);
            row.forge();
            attacker.sync();
            // B's apartment has read what arrived before the look-up.
            ASSERT_TRUE(
                ::test::fiber_wait_until([&] { return publisher.apartment->queued() == 0; }));
            EXPECT_EQ(trace.count(row.refused), refusals + 1);
            EXPECT_TRUE(query_service(iface_ptr_t<i_base_t>(remote.peek())));
            try {
                EXPECT_EQ(remote->bounce(nullptr, 0), 9u);
            } catch (const except_t& e) {
                ADD_FAILURE() << "B no longer serves A: " << e.name();
            }
        }
        remote.clear();
        guard.release();
        publisher.stop();
    });
}

// A waits for B's reply; C answers A's call numbers in B's stead. The
// call keeps waiting for B and ends only when A's link to B goes.
TEST(vexnet_sender_check, a_reply_to_a_call_sent_to_another_client_is_dropped) {
    with_three_clients([](client_t& a, client_t& b, client_t& c) {
        publisher_t publisher(b, false);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.apartment != nullptr; }));
        set_vexnet_apartment_service(a.service);
        runtime_guard_t guard(flag_vexnet);
        vexnet_apartment_t* own = own_network_apartment();
        ASSERT_NE(own, nullptr);
        iface_ptr_t<i_echo_t> remote = query<i_echo_t>(own->get_remote_object(b.id, echo_key));
        ASSERT_TRUE(remote);
        const rpc_address_t a_address = own->get_rpc_address();
        constexpr uint32_t forged_code = 0x4711;
        bool forged = false;
        fiber::fiber_ref_t forger = fiber::spawn_child(
            *fiber::current_scheduler(),
            [&] {
                ASSERT_TRUE(
                    ::test::fiber_wait_until([&] { return publisher.apartment->queued() > 0; }));
                attacker_t attacker(c, a.id);
                // Call numbers are counters: the waiting call is among the
                // first.
                for (uint64_t call_id = 1; call_id <= 64; ++call_id)
                    attacker.send(a_address, [&](i_message_writer_t& w) {
                        w.write_bool(false);
                        w.write_u64(call_id);
                        w.write_bool(true);
                        w.write_u32(forged_code);
                    });
                attacker.sync();
                EXPECT_TRUE(::test::fiber_wait_until([&] { return own->queued() == 0; }));
                forged = true;
                if (auto link = a.service->connection(b.id))
                    link->close(true);
            },
            "forger");
        error_code_t code = e_ok;
        try {
            (void)remote->bounce(nullptr, 0);
        } catch (const except_t& e) {
            code = e.code();
        }
        fiber::join(forger.get());
        EXPECT_TRUE(forged);
        EXPECT_NE(code, error_code_t(forged_code)) << "C's reply completed A's call to B";
        EXPECT_TRUE(code == socket_closed || code == rpc_e_disconnected) << std::hex << code;
        remote.clear();
        guard.release();
        publisher.stop();
    });
}

}  // namespace
}  // namespace quiver
