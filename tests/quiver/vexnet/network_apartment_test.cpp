#include "quiver/vexnet/network_apartment.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quiver/runtime.h"
#include "quiver/vexnet/vexnet_apartment.h"
#include "tests/quiver/echo_module.h"
#include "tests/quiver/vexnet/echo_publisher.h"
#include "tests/quiver/vexnet/logging_listener.h"
#include "tests/quiver/vexnet/two_clients.h"

namespace quiver {
namespace {

using test::client_t;
using test::echo_key;
using test::echo_object_t;
using test::i_echo_t;
using test::with_two_clients;
using vexnet::test::run_in_fiber;
using publisher_t = test::echo_publisher_t;

// The calling fiber's network apartment, as the runtime's storage answers
// it (empty: none).
iface_ptr_t<i_vexnet_apartment_t> network_storage() {
    return query<i_vexnet_apartment_t>(get_runtime()->get_vexnet_object_storage());
}

// A client's side on the calling fiber, with the network apartment's own
// interface.
struct caller_t : test::network_caller_t {
    iface_ptr_t<i_vexnet_apartment_t> face;
    explicit caller_t(client_t& client) : network_caller_t(client), face(network_storage()) {}
};

using listener_t = test::logging_listener_t;

class observer_t final : public object_t<i_vexnet_service_observer_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_vexnet_service_observer_t::iid || id == iid_base)
            return answer(static_cast<i_vexnet_service_observer_t*>(this));
        return nullptr;
    }
    void vexnet_service_flags_changed(uint32_t flags) override { told.push_back(flags); }
    std::vector<uint32_t> told;
};

// Counts the service's requests to connect again; never connects.
class counting_identity_t final : public rpc_service_identity_t {
public:
    using rpc_service_identity_t::rpc_service_identity_t;
    bool reconnect() override {
        ++reconnects;
        return true;
    }
    int reconnects = 0;
};

template <typename T>
iface_ptr_t<i_base_t> as_base(const iface_ptr_t<T>& object) {
    return iface_ptr_t<i_base_t>(static_cast<i_base_t*>(static_cast<i_echo_t*>(object.peek())));
}

// The runtime's storage is the apartment's own interface while bit 1 is
// set; once it is cleared the storage is empty, and the closed apartment
// answers only is_vexnet_connected (false).
TEST(i_vexnet_apartment_t, the_runtime_storage_answers_it_until_the_network_bit_goes) {
    with_two_clients([](client_t& a, client_t&) {
        caller_t caller(a);
        ASSERT_NE(caller.apartment, nullptr);
        ASSERT_TRUE(caller.face);
        EXPECT_EQ(caller.face.peek(), static_cast<i_vexnet_apartment_t*>(caller.apartment));
        EXPECT_FALSE(query<i_inproc_apartment_t>(static_cast<i_rpc_apartment_t*>(caller.apartment)))
            << "the in-process face is the in-process apartment's";
        EXPECT_TRUE(caller.face->is_vexnet_connected());
        EXPECT_EQ(caller.face->get_current_address(), a.id);

        get_runtime()->set_flags(0);
        EXPECT_FALSE(network_storage());
        EXPECT_FALSE(caller.face->is_vexnet_connected());
        const std::function<void()> refused[] = {
            [&] { (void)caller.face->get_current_address(); },
            [&] { (void)caller.face->get_object(a.id, echo_key); },
            [&] { caller.face->reset_vexnet_listener(nullptr); },
            [&] { caller.face->register_vexnet_service_observer(nullptr); },
            [&] { (void)caller.face->get_vexnet_connection_info(a.id); },
        };
        for (const auto& call : refused) {
            try {
                call();
                ADD_FAILURE() << "a closed apartment answered";
            } catch (const except_t& e) {
                EXPECT_EQ(e.code(), rpc_apartment_closed) << e.name();
            }
        }
    });
}

// Offline every look-up fails with vexnet_disconnected, client 0
// included; online client 0 and IDs above 32 bits are invalid.
TEST(i_vexnet_apartment_t, get_object_refuses_offline_first_then_invalid_ids) {
    with_two_clients([](client_t& a, client_t& b) {
        caller_t caller(a);
        ASSERT_TRUE(caller.face);
        struct row_t {
            const char* name;
            bool online;
            uint64_t client;
            error_code_t code;
        };
        const row_t rows[] = {
            {"offline, client 0", false, 0, vexnet_disconnected},
            {"offline, the peer", false, b.id, vexnet_disconnected},
            {"online, client 0", true, 0, invalid_client_id},
            {"online, beyond 32 bits", true, 0x100000000ull, invalid_client_id},
        };
        for (const row_t& row : rows) {
            SCOPED_TRACE(row.name);
            a.service->online_changed(row.online);
            ASSERT_EQ(caller.face->is_vexnet_connected(), row.online);
            try {
                (void)caller.face->get_object(row.client, echo_key);
                ADD_FAILURE() << "an object came back";
            } catch (const except_t& e) {
                EXPECT_EQ(e.code(), row.code) << e.name();
            }
            EXPECT_TRUE(caller.apartment->acquired().empty());
        }
        a.service->online_changed(true);
    });
}

// Through the interface: B's object is reached and calls A back, the
// proxy names the connection's link, and A's own objects are found
// without a connection. A proxy is not published.
TEST(i_vexnet_apartment_t, operations_reach_a_remote_peers_object) {
    with_two_clients([](client_t& a, client_t& b) {
        publisher_t publisher(b, true);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return publisher.runtime != nullptr; }));
        {
            caller_t caller(a);
            ASSERT_TRUE(caller.face);
            iface_ptr_t<i_echo_t> remote = query<i_echo_t>(caller.face->get_object(b.id, echo_key));
            ASSERT_TRUE(remote);
            iface_ptr_t<echo_object_t> mine(new echo_object_t(4));
            EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(mine.peek()), 0), 9u);
            EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(mine.peek()), 1), 4u) << "called back";
            EXPECT_FALSE(caller.face->get_object(b.id, base::guid_t{9, 9})) << "nothing there";

            const iface_ptr_t<i_base_t> proxy(static_cast<i_base_t*>(remote.peek()));
            EXPECT_EQ(caller.face->get_vexnet_connection_info(proxy).link_kind, 1)
                << "over the relay";
            EXPECT_EQ(caller.face->get_vexnet_connection_info(b.id).link_kind, 1);
            for (const iface_ptr_t<i_base_t>& local : {as_base(mine), iface_ptr_t<i_base_t>()}) {
                const quiver_impl::vexnet_connection_info_t none =
                    caller.face->get_vexnet_connection_info(local);
                EXPECT_EQ(none.link_kind, 0);
                EXPECT_TRUE(none.address.empty());
            }

            const base::guid_t own_key{0x77, 1}, proxy_key{0x77, 2};
            const size_t exports = caller.apartment->export_count();
            EXPECT_FALSE(caller.face->set_object(proxy_key, test::iid_echo, proxy))
                << "only local objects";
            EXPECT_FALSE(caller.face->set_object(proxy_key, test::iid_echo, nullptr));
            EXPECT_EQ(a.service->lookup_storage_object(proxy_key).object, 0u);
            EXPECT_EQ(caller.apartment->export_count(), exports);

            const std::set<uint64_t> used = caller.apartment->acquired();
            EXPECT_TRUE(caller.face->set_object(own_key, test::iid_echo, as_base(mine)));
            EXPECT_EQ(caller.face->get_object(a.id, own_key).peek(), as_base(mine).peek());
            EXPECT_EQ(caller.apartment->acquired(), used) << "no connection to itself";
            EXPECT_FALSE(a.service->connection(a.id));
            EXPECT_TRUE(caller.face->unset_object(own_key));
            EXPECT_FALSE(caller.face->unset_object(own_key));
            remote.clear();
        }
        publisher.stop();
    });
}

// The listener and the observers are held once each: setting the same
// listener again or registering an observer twice adds nothing, an
// unknown observer's removal changes nothing, and the apartment's close
// releases what it held.
TEST(i_vexnet_apartment_t, listener_and_observers_are_held_once) {
    with_two_clients([](client_t& a, client_t&) {
        iface_ptr_t<listener_t> first(new listener_t()), second(new listener_t());
        iface_ptr_t<observer_t> one(new observer_t()), other(new observer_t());
        const auto as_listener = [](const iface_ptr_t<listener_t>& l) {
            return iface_ptr_t<i_vexnet_listener_t>(l.peek());
        };
        const auto as_observer = [](const iface_ptr_t<observer_t>& o) {
            return iface_ptr_t<i_vexnet_service_observer_t>(o.peek());
        };
        caller_t caller(a);
        ASSERT_TRUE(caller.face);
        i_vexnet_apartment_t& face = *caller.face.peek();

        face.reset_vexnet_listener(as_listener(first));
        EXPECT_EQ(first->ref_count(), 2u);
        face.reset_vexnet_listener(as_listener(first));
        EXPECT_EQ(first->ref_count(), 2u) << "the same listener again";
        face.reset_vexnet_listener(as_listener(second));
        EXPECT_EQ(first->ref_count(), 1u) << "replaced";
        EXPECT_EQ(second->ref_count(), 2u);
        face.reset_vexnet_listener(nullptr);
        EXPECT_EQ(second->ref_count(), 1u) << "removed";

        face.register_vexnet_service_observer(as_observer(one));
        face.register_vexnet_service_observer(as_observer(one));
        EXPECT_EQ(caller.apartment->service_observer_count(), 1u);
        EXPECT_EQ(one->ref_count(), 2u);
        face.remove_vexnet_service_observer(as_observer(other));
        EXPECT_EQ(caller.apartment->service_observer_count(), 1u);
        EXPECT_EQ(other->ref_count(), 1u);
        face.remove_vexnet_service_observer(as_observer(one));
        EXPECT_EQ(caller.apartment->service_observer_count(), 0u);
        EXPECT_EQ(one->ref_count(), 1u);

        face.reset_vexnet_listener(as_listener(first));
        face.register_vexnet_service_observer(as_observer(one));
        face.register_vexnet_service_observer(as_observer(other));
        get_runtime()->set_flags(0);
        EXPECT_EQ(first->ref_count(), 1u) << "the closed apartment let go";
        EXPECT_EQ(one->ref_count(), 1u);
        EXPECT_EQ(other->ref_count(), 1u);
        EXPECT_TRUE(one->told.empty()) << "the runtime's own change is no service end";
    });
}

// B's apartment is made offline; its listener hears B come online, go
// offline and come back, whether the service tells on the apartment's
// fiber or on another. Offline, vexnet_connect asks the service to
// connect again; online it asks nothing.
TEST(i_vexnet_apartment_t, the_listener_hears_the_service_go_online_and_offline) {
    test::register_echo_module();
    register_vexnet_apartment();
    relay::test::relay_runner_t relay;
    run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        {
            caller_t caller(b);
            ASSERT_TRUE(caller.face);
            iface_ptr_t<listener_t> listener(new listener_t());
            caller.face->reset_vexnet_listener(iface_ptr_t<i_vexnet_listener_t>(listener.peek()));
            EXPECT_FALSE(caller.face->is_vexnet_connected());
            EXPECT_EQ(caller.face->get_current_address(), 0u);

            ASSERT_TRUE(b.start());  // tells on this fiber
            const std::string online = "online " + std::to_string(b.id) + ";";
            EXPECT_EQ(listener->log, online);
            EXPECT_TRUE(caller.face->is_vexnet_connected());
            EXPECT_EQ(caller.face->get_current_address(), b.id);

            auto* identity = new counting_identity_t(0, b.service.get(), b.mgr.get(), b.mgr.store,
                                                     nullptr, nullptr);
            b.service->set_identity(std::unique_ptr<rpc_service_identity_t>(identity));
            const auto told_elsewhere = [&](bool up, const std::string& expected) {
                fiber::fiber_ref_t teller = fiber::spawn_child(
                    *fiber::current_scheduler(), [&] { b.service->online_changed(up); }, "teller");
                fiber::join(teller.get());
                EXPECT_TRUE(::test::fiber_wait_until([&] {
                    caller.apartment->receive_and_invoke();
                    return listener->log == expected;
                })) << listener->log;
            };
            told_elsewhere(false, online + "offline;");
            EXPECT_FALSE(caller.face->is_vexnet_connected());
            EXPECT_EQ(caller.face->get_current_address(), 0u);
            EXPECT_EQ(caller.apartment->get_rpc_address().client_id, b.id)
                << "the address keeps the ID its peers know";
            caller.face->vexnet_connect();
            EXPECT_EQ(identity->reconnects, 1);

            told_elsewhere(true, online + "offline;" + online);
            EXPECT_TRUE(caller.face->is_vexnet_connected());
            caller.face->vexnet_connect();
            EXPECT_EQ(identity->reconnects, 1) << "online: nothing asked";
        }
        set_vexnet_apartment_service(nullptr);
        test::stop_all(a, b);
    });
}

// A listener that lives in another fiber's runtime, published in the
// in-process storage, served until stopped.
struct listener_host_t {
    static constexpr base::guid_t key{0x11570, 1};
    iface_ptr_t<listener_t> listener{new listener_t()};
    iface_ptr_t<i_runtime_t> runtime;
    fiber::fiber_ref_t fiber;
    listener_host_t() {
        fiber = fiber::spawn_child(
            *fiber::current_scheduler(), [this] { main(); }, "listener");
    }
    void main() {
        runtime_guard_t guard(0);
        iface_ptr_t<i_inproc_apartment_t> storage =
            query<i_inproc_apartment_t>(get_runtime()->get_inproc_object_storage());
        (void)storage->set_object(
            key, iid_vexnet_listener,
            iface_ptr_t<i_base_t>(static_cast<i_vexnet_listener_t*>(listener.peek())));
        runtime = get_runtime();
        runtime->run();
        (void)storage->unset_object(key);
        runtime.clear();
    }
    void stop() {
        runtime->quit();
        fiber::join(fiber.get());
    }
};

// The listener is told through its proxy, synchronously: each notice has
// reached it when the service's call returns.
TEST(i_vexnet_apartment_t, a_listener_in_another_apartment_is_told_through_its_proxy) {
    with_two_clients([](client_t& a, client_t&) {
        listener_host_t host;
        ASSERT_TRUE(::test::fiber_wait_until([&] { return host.runtime != nullptr; }));
        {
            caller_t caller(a);
            ASSERT_TRUE(caller.face);
            iface_ptr_t<i_vexnet_listener_t> proxy = query<i_vexnet_listener_t>(
                query<i_inproc_apartment_t>(get_runtime()->get_inproc_object_storage())
                    ->get_object(listener_host_t::key));
            ASSERT_TRUE(proxy);
            ASSERT_TRUE(query<i_proxy_control_t>(proxy)) << "a proxy, not the object";
            caller.face->reset_vexnet_listener(proxy);
            a.service->online_changed(false);
            EXPECT_EQ(host.listener->log, "offline;");
            a.service->online_changed(true);
            EXPECT_EQ(host.listener->log, "offline;online " + std::to_string(a.id) + ";");
            caller.face->reset_vexnet_listener(nullptr);
        }
        host.stop();
    });
}

}  // namespace
}  // namespace quiver
