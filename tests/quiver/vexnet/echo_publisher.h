// tests/quiver/vexnet/echo_publisher.h: a client's side that publishes an
// echo object to other clients through its network apartment.
#pragma once

#include <atomic>
#include <functional>

#include "quiver/runtime.h"
#include "quiver/vexnet/vexnet_apartment.h"
#include "tests/quiver/echo_module.h"
#include "tests/quiver/vexnet/two_clients.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/fiber_wait.h"

namespace quiver::test {

constexpr base::guid_t echo_key{0x5151, 0x7272};

// The network apartment of the calling fiber's runtime.
inline vexnet_apartment_t* own_network_apartment() {
    iface_ptr_t<i_rpc_apartment_provider_t> provider =
        query<i_rpc_apartment_provider_t>(get_runtime());
    iface_ptr_t<i_rpc_apartment_t> apartment =
        provider ? provider->get_rpc_apartment(apartment_vexnet) : iface_ptr_t<i_rpc_apartment_t>();
    return dynamic_cast<vexnet_apartment_t*>(apartment.peek());
}

// A client's side on the calling fiber: a runtime with the network
// apartment, which the client's service carries.
struct network_caller_t {
    runtime_guard_t guard;
    vexnet_apartment_t* apartment;
    explicit network_caller_t(client_t& client)
        : guard((set_vexnet_apartment_service(client.service), flag_vexnet)),
          apartment(own_network_apartment()) {}
};

// Two clients online at an in-process relay, on one fiber, for `body`.
inline void with_two_clients(const std::function<void(client_t& a, client_t& b)>& body) {
    register_echo_module();
    register_vexnet_apartment();
    relay::test::relay_runner_t relay;
    vexnet::test::run_in_fiber([&](fiber::scheduler_t&) {
        client_t a(0, relay.port()), b(1, relay.port());
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        body(a, b);
        set_vexnet_apartment_service(nullptr);
        stop_all(a, b);
    });
}

// A fiber with a network apartment that publishes an echo object under
// echo_key and serves until told to quit, or only holds its apartment
// without serving until stopped.
struct echo_publisher_t {
    client_t& client;
    bool serve = true;
    iface_ptr_t<echo_object_t> object{new echo_object_t(9)};
    iface_ptr_t<i_runtime_t> runtime;
    vexnet_apartment_t* apartment = nullptr;
    std::atomic<bool> release{false};
    bool done = false;
    fiber::fiber_ref_t fiber;

    echo_publisher_t(client_t& c, bool serving) : client(c), serve(serving) {
        fiber = fiber::spawn_child(
            *fiber::current_scheduler(), [this] { main(); }, "publisher");
    }
    void main() {
        set_vexnet_apartment_service(client.service);
        {
            runtime_guard_t guard(flag_vexnet);
            runtime = get_runtime();
            apartment = own_network_apartment();
            iface_ptr_t<i_export_table_t> exports = query<i_export_table_t>(
                iface_ptr_t<i_rpc_apartment_t>(static_cast<i_rpc_apartment_t*>(apartment)));
            const rpc_stub_address_t stub =
                exports->export_interface(static_cast<i_echo_t*>(object.peek()), iid_echo);
            client.service->set_storage_object(
                echo_key, stub, iface_ptr_t<i_base_t>(static_cast<i_echo_t*>(object.peek())));
            if (serve)
                runtime->run();
            else  // a closed link may tell the fiber to quit meanwhile: it holds on
                while (!release.load())
                    (void)::test::fiber_wait_until([&] { return release.load(); });
            client.service->unset_storage_object(echo_key);
            runtime.clear();
            apartment = nullptr;
        }
        done = true;
    }
    void stop() {
        release = true;
        if (runtime && serve)
            runtime->quit();
        fiber::join(fiber.get());
    }
};

}  // namespace quiver::test
