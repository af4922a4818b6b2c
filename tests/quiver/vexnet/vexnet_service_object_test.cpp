#include "quiver/vexnet/vexnet_service_object.h"

#include <gtest/gtest.h>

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
