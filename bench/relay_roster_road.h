// bench/relay_roster_road.h: what the address-book benchmarks on the relay
// road share: a settings store that brings a service online at the test
// relay, and the wait for a roster sender's answer.
#pragma once

#include <cstdint>
#include <string>

#include "base/crypto/crypto.h"
#include "fiber/fiber.h"
#include "tests/relay/relay_fixture.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/conn_msgs.h"

namespace bench_hub {

// A settings store that brings the service online at `relay`.
inline void online_at(vexnet::test::connector_store_t& store, relay::test::relay_runner_t& relay) {
    const std::string port = std::to_string(relay.port());
    store.values["qx.vexnet.boot_addrs"] = "127.0.0.1:" + port;
    store.values["qx.vexnet.conn_methods"] = "direct:" + port + "!";
    store.values["qx.vexnet.ca_certs"] =
        base::certificate_to_pem_text(relay::test::shared_identity().ca.get()).c_str();
}

// True when the relay answers request `id` with success.
inline bool sender_answered(uint32_t id) {
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m || m->is<vexnet::conn::request_error_msg_t>())
            return false;
        if (m->is<vexnet::conn::request_success_msg_t>())
            return static_cast<vexnet::conn::request_success_msg_t*>(m.get())->request_id == id;
    }
}

}  // namespace bench_hub
