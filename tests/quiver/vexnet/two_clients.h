// tests/quiver/vexnet/two_clients.h: clients online at one in-process
// relay, each with its network RPC service, its host and a hub stand-in
// that accepts every socket and hands it to the host.
#pragma once

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "quiver/vexnet/vexnet_service.h"
#include "quiver/vexnet/vexnet_service_host.h"
#include "tests/relay/relay_mgr.h"
#include "tests/support/fiber_wait.h"
#include "tests/vexnet/vsock_fixture.h"

namespace quiver::test {

using relay::test::use_relay;
using relay::test::wait_online;

// One client: its manager online at the relay, its service with a host,
// and a hub stand-in that accepts every socket and hands it to the host.
struct client_t {
    vexnet::test::mgr_t mgr;
    uint32_t id = 0;
    vexnet_service_host_t host;
    vexnet_service_ref_t service{new vexnet_service_t(0)};
    bool stopping = false;
    bool accepting = false;
    int serving = 0;
    int served = 0;  // sockets handed over and done with
    // Serves a socket whose first record is no handshake (the hub's
    // session requests), on its fiber; unset, such a socket is closed.
    std::function<void(const fiber::msg_ref_t& first, const vexnet::any_socket_ref_t& socket,
                       const vexnet::send_queue_ref_t& queue)>
        other_first;

    // The relay road only: the rows that look at the link see kind 1.
    client_t(int identity, uint16_t relay_port)
        : mgr(identity, 0, [relay_port](vexnet::test::mgr_store_t& s) {
              use_relay(relay_port)(s);
              s.values["qx.vexnet.direct"] = "false";
          }) {}
    // A relay of another process: `prepare` names it in the store.
    client_t(int identity, const std::function<void(vexnet::test::mgr_store_t&)>& prepare)
        : mgr(identity, 0, prepare) {}
    // A test that ended early leaves no fiber pointing at this client.
    ~client_t() {
        stopping = true;
        EXPECT_TRUE(::test::fiber_wait_until([&] { return !accepting && serving == 0; }));
    }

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
        accepting = true;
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
                                if (!host.take_connection(m, s, q) && other_first)
                                    other_first(m, s, q);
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
        accepting = false;
    }
};

// Closes every connection both services hold and waits for their fibers.
inline void stop_all(client_t& a, client_t& b) {
    for (client_t* c : {&a, &b}) {
        for (uint32_t peer : {a.id, b.id})
            if (auto conn = c->service->connection(peer))
                conn->close(true);
        c->stopping = true;
    }
    EXPECT_TRUE(::test::fiber_wait_until([&] { return a.serving == 0 && b.serving == 0; }));
    EXPECT_TRUE(::test::fiber_wait_until([&] { return !a.accepting && !b.accepting; }));
    a.service->set_identity(nullptr);
    b.service->set_identity(nullptr);
}

}  // namespace quiver::test
