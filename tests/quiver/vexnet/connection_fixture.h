// tests/quiver/vexnet/connection_fixture.h: two connection objects over a
// real virtual-socket pair, each served on a fiber of its own, with fake
// services and recording listeners.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "quiver/vexnet/vexnet_service_connection.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/vexnet/vsock_fixture.h"

namespace quiver::test {

struct fake_service_t : i_vexnet_service_callback_t, i_vexnet_storage_lookup_t {
    void close_requested(uint64_t id) override {
        events.push_back("close_requested " + std::to_string(id));
    }
    void close_withdrawn(uint64_t id) override {
        events.push_back("close_withdrawn " + std::to_string(id));
    }
    rpc_stub_address_t lookup_storage_object(const base::guid_t& id) override {
        auto it = published.find(id);
        return it == published.end() ? rpc_stub_address_t() : it->second;
    }
    std::map<base::guid_t, rpc_stub_address_t> published;
    std::vector<std::string> events;
};

struct listener_t : i_vexnet_connection_listener_t {
    void vexnet_connection_receive(uint64_t, const base::shared_buffer_t& message) override {
        received.emplace_back(message.data(), message.data() + message.size());
    }
    void vexnet_connection_rpc_address_logout(const rpc_address_logout_t& record) override {
        logouts.push_back(record);
    }
    void vexnet_connection_closed(uint64_t id, error_code_t code) override {
        closed.emplace_back(id, code);
    }
    bool is_alive() const override { return alive; }

    std::vector<std::vector<uint8_t>> received;
    std::vector<rpc_address_logout_t> logouts;
    std::vector<std::pair<uint64_t, error_code_t>> closed;
    bool alive = true;
};

struct service_listener_t : i_vexnet_service_listener_t {
    void vexnet_connected(uint64_t id) override { online.push_back(id); }
    void vexnet_disconnected() override { online.push_back(0); }
    bool is_alive() const override { return alive; }

    std::vector<uint64_t> online;  // 0: went offline
    bool alive = true;
};

inline rpc_address_t address_of(uint32_t thread, uint32_t process, uint32_t fiber_number,
                                uint64_t client = 0) {
    rpc_address_t a;
    a.thread_id = thread;
    a.process_id = process;
    a.fiber = fiber_number;
    a.client_id = client;
    return a;
}

// One end: its service, its connection, and how its fiber ended.
struct side_t {
    explicit side_t(uint64_t id) : own_id(id) {}
    uint64_t own_id = 0;
    fake_service_t service;
    vexnet_service_connection_ref_t conn;
    bool ended = false;
    bool script_done = false;
    error_code_t script_code = e_ok;
    std::function<void(vexnet_service_connection_t&)> script;
};

// Client 5 (A, connecting) and client 9 (B, accepting) over one socket.
struct linked_t {
    vexnet::test::vsock_pair_t pair;
    side_t a{5};
    side_t b{9};
    bool opened = false;

    linked_t() { opened = pair.open(pair.b_address()); }

    // Serves `side` on a new fiber; the socket's messages go there from
    // now on.
    void start(side_t& side, const vexnet::any_socket_ref_t& socket, uint64_t peer, bool incoming) {
        fiber::spawn(
            *fiber::current_scheduler(),
            [&side, socket, peer, incoming] {
                socket->set_owner(fiber::current());
                vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(socket.get(), true));
                side.conn = new vexnet_service_connection_t(0, side.own_id, peer, &side.service,
                                                            &side.service, socket, queue, incoming);
                if (side.script) {
                    try {
                        side.script(*side.conn);
                    } catch (const except_t& e) {
                        side.script_code = e.code();
                    }
                }
                side.script_done = true;
                side.conn->run();
                // The queue belongs to this fiber: it goes here.
                side.conn->attach(nullptr, nullptr);
                side.ended = true;
            },
            "side");
    }
    void start_a() { start(a, pair.client, b.own_id, false); }
    void start_b() { start(b, pair.server, a.own_id, true); }

    // Ends both loops still running and waits for their fibers.
    void stop() {
        for (side_t* s : {&a, &b})
            if (s->conn && !s->ended)
                s->conn->close(true);
        EXPECT_TRUE(
            ::test::fiber_wait_until([&] { return (!a.conn || a.ended) && (!b.conn || b.ended); }));
    }
};

}  // namespace quiver::test
