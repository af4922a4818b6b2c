// tests/relay/relay_mgr.h: connection managers that use an in-process
// relay: the keys that aim them at it, and the wait until they are online.
#pragma once

#include <functional>
#include <string>

#include "tests/relay/relay_fixture.h"
#include "tests/vexnet/mgr_fixture.h"
#include "vexnet/relay_conn.h"

namespace relay::test {

// The keys that aim a manager at the relay on `port`.
inline std::function<void(vexnet::test::mgr_store_t&)> use_relay(uint16_t port) {
    return [port](vexnet::test::mgr_store_t& s) {
        const std::string p = std::to_string(port);
        s.values["qx.vexnet.boot_addrs"] = "127.0.0.1:" + p;
        s.values["qx.vexnet.conn_methods"] = "direct:" + p + "!";
        s.values["qx.vexnet.ca_certs"] = shared_identity().ca_pem;
    };
}

// The relay connection is online: its client ID, 0 when it never was.
inline uint32_t wait_online(vexnet::connection_mgr_t& m) {
    uint32_t id = 0;
    (void)::test::fiber_wait_until([&] {
        vexnet::relay_conn_ref_t r = m.get_relay_conn();
        id = r->state() == vexnet::client_conn_t::state_connected ? r->client_id() : 0;
        return id != 0;
    });
    return id;
}

}  // namespace relay::test
