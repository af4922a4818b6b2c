#include "quiver/vexnet/vexnet_service_object.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quiver/executor.h"
#include "quiver/message.h"
#include "quiver/runtime.h"
#include "tests/quiver/recording_apartment.h"
#include "tests/quiver/vexnet/connection_fixture.h"
#include "tests/quiver/vexnet/two_clients.h"
#include "tests/relay/relay_mgr.h"
#include "tests/support/fiber_wait.h"
#include "tests/vexnet/vsock_fixture.h"

namespace quiver {
namespace {

using test::address_of;
using test::client_t;
using test::listener_t;
using test::stop_all;
using vexnet::test::run_in_fiber;

// The service's answers, asked through the modules' proxies as another
// apartment or process asks them.
struct asker_t {
    iface_ptr_t<test::recording_apartment_t<true>> apartment{
        new test::recording_apartment_t<true>()};
    iface_ptr_t<vexnet_service_object_t> object;

    explicit asker_t(const vexnet_service_ref_t& service)
        : object(new vexnet_service_object_t(service)) {
        quiver_impl::quiver_impl_module_register();
        quiver_debug::quiver_debug_module_register();
    }
    ~asker_t() { apartment->close(); }
    template <typename I>
    iface_ptr_t<I> proxy() {
        const rpc_stub_address_t stub =
            apartment->export_interface(static_cast<I*>(object.peek()), I::iid);
        return query<I>(apartment->acquire_rpc_stub(stub, false));
    }
    bool expired(uint64_t id) {
        return proxy<quiver_debug::i_vexnet_connection_lifecycle_t>()->is_connection_expired(
            vexnet_client_id_t{id});
    }
    quiver_impl::vexnet_connection_info_t info(uint64_t id) {
        return proxy<quiver_impl::i_vexnet_connection_info_t>()->get_connection_info(
            vexnet_client_id_t{id});
    }
};

// No entry: expired, all-empty information. A connection in use: not
// expired, link kind 1 over the relay. Asked to close after the idle time
// without users: expired, until the connection goes.
TEST(vexnet_service_object_t, answers_expiry_and_information_from_the_tables) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        a.service->set_idle_timeout_ms(300);
        asker_t ask(a.service);

        EXPECT_TRUE(ask.expired(b.id)) << "no connection entry";
        const quiver_impl::vexnet_connection_info_t none = ask.info(b.id);
        EXPECT_EQ(none.link_kind, 0);
        EXPECT_FALSE(none.private_address);
        EXPECT_TRUE(none.address.empty());
        EXPECT_TRUE(none.cipher.empty());

        listener_t l;
        vexnet_service_connection_ref_t c;
        try {
            c = a.service->acquire_connection(b.id, address_of(1, 1, 1), &l);
        } catch (const except_t& e) {
            ADD_FAILURE() << e.name();
        }
        ASSERT_TRUE(c);
        EXPECT_FALSE(ask.expired(b.id)) << "in use";
        EXPECT_EQ(ask.info(b.id).link_kind, 1) << "the link its own connect set up";
        EXPECT_FALSE(ask.info(b.id).address.empty());
        EXPECT_TRUE(ask.expired(b.id + 1000)) << "another client has no entry";

        a.service->release_connection(b.id, address_of(1, 1, 1));
        c = nullptr;
        EXPECT_TRUE(::test::fiber_wait_until([&] { return ask.expired(b.id); }));
        stop_all(a, b);
    });
}

// An apartment of another process as the object sees it: the listeners it
// registers, recording what the service hands on.
class far_listener_t final : public object_t<quiver_impl::i_vexnet_connection_listener_t,
                                             quiver_impl::i_vexnet_service_listener_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == quiver_impl::i_vexnet_connection_listener_t::iid || id == iid_base)
            return answer(static_cast<quiver_impl::i_vexnet_connection_listener_t*>(this));
        if (id == quiver_impl::i_vexnet_service_listener_t::iid)
            return answer(static_cast<quiver_impl::i_vexnet_service_listener_t*>(this));
        return nullptr;
    }
    void vexnet_connection_closed(const vexnet_client_id_t& peer, int32_t) override {
        closed.push_back(peer.id);
    }
    // The client each record came from, as its address names it.
    void vexnet_connection_receive(const base::shared_buffer_t& message) override {
        iface_ptr_t<network_message_reader_t> reader(new network_message_reader_t(message));
        (void)reader->read_u8();
        rpc_address_t from;
        read_record(*reader.peek(), from);
        senders.push_back(from.client_id);
        payloads.push_back(reader->read_u32());
    }
    void vexnet_connection_rpc_address_logout(const rpc_address_logout_t&) override {}
    void vexnet_disconnected() override {}
    void vexnet_connected(const vexnet_client_id_t&) override {}

    std::vector<uint64_t> senders;
    std::vector<uint32_t> payloads;
    std::vector<uint64_t> closed;
};

// kind, the address, a 32-bit payload.
base::shared_buffer_t record_of(uint8_t kind, const rpc_address_t& address, uint32_t payload) {
    base::shared_buffer_t record;
    iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&record, 0));
    iface_ptr_t<network_message_writer_t> writer(new network_message_writer_t(out));
    writer->write_u8(kind);
    write_record(*writer.peek(), address);
    writer->write_u32(payload);
    record.truncate(writer->position());
    return record;
}

// A's object serves an apartment of another process (thread 7 of process
// 7): it registers under A's client ID, looks up and calls B's objects
// through the connection object, hears B's records with B named as their
// sender, and only call records of its own leave on the connection. When
// the pair with that process ends, A's service drops it and B hears of
// the apartment's end.
TEST(vexnet_service_object_t, serves_an_apartment_of_another_process) {
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        quiver_impl::quiver_impl_module_register();
        iface_ptr_t<fiber_reactor_t> reactor(new fiber_reactor_t());
        std::optional<runtime_guard_t> runtime;
        runtime.emplace(0, iface_ptr_t<i_executor_t>(reactor.peek()));
        iface_ptr_t<vexnet_service_object_t> object(new vexnet_service_object_t(a.service));
        iface_ptr_t<far_listener_t> far(new far_listener_t());
        const auto pump_until = [&](const std::function<bool()>& done) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!done() && std::chrono::steady_clock::now() < until)
                (void)reactor->run_once(5);
            return done();
        };
        const rpc_address_t far_address = address_of(7, 7, 7);
        const iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t> as_listener(
            static_cast<quiver_impl::i_vexnet_connection_listener_t*>(far.peek()));
        EXPECT_EQ(object
                      ->register_client(
                          far_address,
                          iface_ptr_t<quiver_impl::i_vexnet_service_listener_t>(
                              static_cast<quiver_impl::i_vexnet_service_listener_t*>(far.peek())),
                          as_listener)
                      .id,
                  a.id);
        EXPECT_EQ(object->remote_client_count(), 1u);
        EXPECT_EQ(a.service->client_count(), 1u);

        // B's side: one object published, and a listener at an address.
        b.service->set_storage_object(base::guid_t{3, 4}, [&] {
            rpc_stub_address_t stub;
            stub.owner = address_of(3, 3, 3, b.id);
            stub.object = 77;
            return stub;
        }());
        listener_t at_b;
        b.service->register_client(address_of(3, 3, 3, b.id), nullptr, &at_b);

        iface_ptr_t<quiver_impl::i_vexnet_connection_t> c;
        try {
            c = object->acquire_connection(vexnet_client_id_t{b.id}, far_address, as_listener);
        } catch (const except_t& e) {
            ADD_FAILURE() << e.name();
        }
        ASSERT_TRUE(c);
        EXPECT_EQ(a.service->user_count(b.id), 1u);
        EXPECT_EQ(c->get_storage_object(base::guid_t{3, 4}).object, 77u)
            << "the look-up waits on this fiber";
        EXPECT_EQ(c->get_storage_object(base::guid_t{3, 5}).object, 0u);

        // Records other than calls stay on this side; the call after them
        // arrives.
        const rpc_address_t b_address = address_of(3, 3, 3, b.id);
        {
            // A logout in A's name of an apartment that is not gone.
            base::shared_buffer_t forged;
            iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&forged, 0));
            iface_ptr_t<network_message_writer_t> writer(new network_message_writer_t(out));
            writer->write_u8(vexnet_service_connection_t::address_logout);
            write_record(*writer.peek(),
                         rpc_address_logout_t{address_of(5, 5, 5, a.id), rpc_e_disconnected});
            forged.truncate(writer->position());
            c->post(forged);
        }
        c->post(record_of(vexnet_service_connection_t::close_request, b_address, 2));
        c->post(record_of(vexnet_service_connection_t::call, b_address, 3));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return !at_b.received.empty(); }));
        EXPECT_EQ(at_b.received.size(), 1u);
        EXPECT_TRUE(at_b.logouts.empty()) << "a forged logout reached the peer";

        // B's call to the apartment reaches it, naming B.
        rpc_address_t to_far = far_address;
        to_far.client_id = a.id;
        b.service->connection(a.id)->post(record_of(vexnet_service_connection_t::call, to_far, 9));
        EXPECT_TRUE(pump_until([&] { return !far->senders.empty(); }));
        EXPECT_EQ(far->senders, std::vector<uint64_t>{b.id});
        EXPECT_EQ(far->payloads, std::vector<uint32_t>{9});

        // The pair with process 7 ended: A's service forgets the apartment
        // and its use of the connection; B hears of its end.
        object->on_rpc_address_logout(rpc_address_logout_t{far_address, process_crashed});
        EXPECT_EQ(object->remote_client_count(), 0u);
        EXPECT_EQ(a.service->client_count(), 0u);
        EXPECT_EQ(a.service->user_count(b.id), 0u);
        EXPECT_TRUE(::test::fiber_wait_until([&] { return !at_b.logouts.empty(); }));
        ASSERT_FALSE(at_b.logouts.empty());
        EXPECT_EQ(at_b.logouts[0].address.process_id, 7u);
        EXPECT_EQ(at_b.logouts[0].address.client_id, a.id);

        c.clear();
        object->shut_down();
        object.clear();
        runtime.reset();
        stop_all(a, b);
    });
}

// Records for remote peers through the object: only for a registered
// apartment of another process, naming it; only such records are
// withdrawn through it; and they go with their apartment.
TEST(vexnet_service_object_t, takes_records_only_from_its_apartments) {
    run_in_fiber([&](fiber::scheduler_t&) {
        quiver_impl::quiver_impl_module_register();
        vexnet_service_ref_t service(new vexnet_service_t(0));
        iface_ptr_t<fiber_reactor_t> reactor(new fiber_reactor_t());
        std::optional<runtime_guard_t> runtime;
        runtime.emplace(0, iface_ptr_t<i_executor_t>(reactor.peek()));
        iface_ptr_t<vexnet_service_object_t> object(new vexnet_service_object_t(service));
        const auto entry_of = [](const rpc_address_t& owner, uint64_t handle) {
            quiver_impl::storage_object_t entry;
            entry.ref.owner = owner;
            entry.ref.object = handle;
            return entry;
        };
        const rpc_address_t far_address = address_of(7, 7, 7);
        const base::guid_t far_key{1, 1}, stray_key{1, 2}, own_key{1, 3};
        EXPECT_FALSE(object->set_storage_object(far_key, entry_of(far_address, 77)))
            << "before its apartment registered";
        iface_ptr_t<far_listener_t> far(new far_listener_t());
        (void)object->register_client(
            far_address,
            iface_ptr_t<quiver_impl::i_vexnet_service_listener_t>(
                static_cast<quiver_impl::i_vexnet_service_listener_t*>(far.peek())),
            iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>(
                static_cast<quiver_impl::i_vexnet_connection_listener_t*>(far.peek())));
        EXPECT_TRUE(object->set_storage_object(far_key, entry_of(far_address, 77)));
        EXPECT_EQ(service->lookup_storage_object(far_key).object, 77u);
        EXPECT_FALSE(object->set_storage_object(stray_key, entry_of(address_of(8, 8, 8), 78)))
            << "an apartment that is no client";
        EXPECT_EQ(service->lookup_storage_object(stray_key).object, 0u);

        ASSERT_TRUE(service->set_storage_object(own_key, [] {
            rpc_stub_address_t stub;
            stub.owner = address_of(2, 2, 2);
            stub.object = 79;
            return stub;
        }()));
        EXPECT_FALSE(object->unset_storage_object(own_key)) << "the service process's record";
        EXPECT_EQ(service->lookup_storage_object(own_key).object, 79u);

        object->on_rpc_address_logout(rpc_address_logout_t{far_address, process_crashed});
        EXPECT_EQ(service->lookup_storage_object(far_key).object, 0u) << "went with its apartment";
        EXPECT_EQ(service->lookup_storage_object(own_key).object, 79u);
        EXPECT_FALSE(object->unset_storage_object(far_key));

        object->shut_down();
        object.clear();
        runtime.reset();
    });
}

// A service that went (null) answers like one without connections.
TEST(vexnet_service_object_t, without_a_service_every_connection_is_expired) {
    asker_t ask(nullptr);
    EXPECT_TRUE(ask.expired(5));
    EXPECT_EQ(ask.info(5).link_kind, 0);
}

// Link kinds the framework does not know are answered as none.
TEST(vexnet_service_object_t, module_record_of_a_description) {
    struct case_t {
        int32_t kind;
        uint8_t flag;
        int32_t link_kind;
        bool private_address;
        const char* cipher;
    };
    const case_t cases[] = {
        {0, 1, 0, false, ""}, {1, 0, 1, false, "c"}, {2, 1, 2, true, "c"},
        {7, 1, 0, false, ""}, {-1, 1, 0, false, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.kind);
        vexnet_connection_info_t info;
        info.route_kind = c.kind;
        info.route_flag = c.flag;
        info.peer = "p";
        info.route = "c";
        const quiver_impl::vexnet_connection_info_t record = to_module_record(info);
        EXPECT_EQ(record.link_kind, c.link_kind);
        EXPECT_EQ(record.private_address, c.private_address);
        EXPECT_EQ(record.address, "p");
        EXPECT_EQ(record.cipher, c.cipher);
    }
}

}  // namespace
}  // namespace quiver
