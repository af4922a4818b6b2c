// tests/relay/relay_conn_fixture.h: a service-side main relay connection
// aimed at an in-process relay, and the steps its tests share.
#pragma once

#include <functional>
#include <string>

#include "fiber/fiber.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_services.h"

namespace relay::test {

// Everything a relay connection needs, aimed at one relay port.
struct conn_fixture_t {
    vexnet::test::connector_store_t store;
    vexnet::proxy_finder_t finder;
    base::ref_ptr_t<vexnet::relay_conn_t> conn;

    explicit conn_fixture_t(uint16_t port) {
        const std::string p = std::to_string(port);
        store.values["qx.vexnet.boot_addrs"] = "127.0.0.1:" + p;
        store.values["qx.vexnet.conn_methods"] = "direct:" + p + "!";
        connect_trusting(shared_identity().ca);
    }
    // For a quenlix-relay process: a new connection that trusts the CA it
    // printed (escaped PEM).
    void trust_relay_ca(const std::string& escaped_pem) {
        connect_trusting(
            vexnet::tls_certificate_t::from_pem(base::string_t(escaped_pem.c_str()).unescape()));
    }
    void connect_trusting(const vexnet::tls_certificate_t& ca) {
        vexnet::tls_context_ref_t tls(new vexnet::tls_context_t());
        tls->set_credentials(client_identity(0).key, client_identity(0).certificate);
        tls->add_trusted(ca);
        conn = new vexnet::relay_conn_t(nullptr, store, tls, finder, "hello", "peer");
        // Tests never reach the system bus.
        conn->set_network_monitor(false);
        for (base::backoff_t* b :
             {&conn->connector().backoffs().first, &conn->connector().backoffs().second}) {
            b->set_initial(20);
            b->set_maximum(40);
            b->set_jitter(0);
            b->reset();
        }
    }
    std::string value(const char* key) { return store.values[key]; }

    // Joins the connection's fiber when a failed assertion leaves the
    // test's fiber early, so the scheduler can end.
    struct stop_guard_t {
        vexnet::relay_conn_t* conn;
        ~stop_guard_t() {
            conn->stop();
            conn->unsubscribe(fiber::current(), true);
        }
    };
    stop_guard_t stop_on_exit() { return {conn.get()}; }
};

// The next user_data_msg_t within `ms`; null when none.
inline base::ref_ptr_t<vexnet::relay_ntf::user_data_msg_t> next_user_data(uint32_t ms) {
    fiber::msg_ref_t m = ipc::test::wait_for_msg<vexnet::relay_ntf::user_data_msg_t>(ms);
    return static_cast<vexnet::relay_ntf::user_data_msg_t*>(m.get());
}

// Subscribes the calling fiber, starts the connection and waits for it to
// come online: the first user data, null when it never did.
inline base::ref_ptr_t<vexnet::relay_ntf::user_data_msg_t> go_online(conn_fixture_t& f) {
    f.conn->subscribe(fiber::current());
    f.conn->start();
    return next_user_data(5000);
}

// Runs `body` with the client ID on a fiber once `f`'s connection is
// online, and stops the connection afterwards.
inline void while_online(conn_fixture_t& f, const std::function<void(uint32_t)>& body) {
    run_in_fiber([&] {
        auto guard = f.stop_on_exit();
        auto online = go_online(f);
        ASSERT_TRUE(online) << "never online";
        body(online->client_id);
    });
}

// A second client on the relay that took `alias`; its client ID.
inline uint32_t register_peer(uint16_t port, test_client_t& peer, const std::string& alias) {
    if (!peer.connect(port, client_identity(1)))
        return 0;
    if (!peer.send(alias_request_pkt_t(1, alias)))
        return 0;
    vexnet::relay_pkt_05_t answer;
    if (!peer.expect(answer) || answer.result != vexnet_success)
        return 0;
    return peer.welcome.client_id;
}

}  // namespace relay::test
