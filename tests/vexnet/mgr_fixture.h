// tests/vexnet/mgr_fixture.h: connection managers for tests: an in-memory
// store with the manager's keys (recording the layer of every write), one
// client identity per binary reused through the store, and loopback-only
// listening on a port the test picks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "tests/support/fiber_wait.h"
#include "tests/vexnet/connector_store.h"
#include "tests/vexnet/net_fixture.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/tls_holders.h"

namespace vexnet::test {

// The manager's keys; writes remember their layer.
class mgr_store_t : public connector_store_t {
public:
    mgr_store_t() {
        values["qx.vexnet.cli_ciphers"] = "ECDHE+AESGCM:ECDHE+CHACHA20";
        values["qx.vexnet.svr_ciphers"] = "ECDHE+AESGCM:ECDHE+CHACHA20";
        values["qx.vexnet.listen_port"] = "0";
        values["qx.vexnet.listen_socket"] = "2";
        values["qx.vexnet.pkey"] = "";
        values["qx.vexnet.cert"] = "";
        values["qx.vexnet.fpr"] = "";
        values["qx.vexnet.ca_certs"] = "";
        values["qx.vexnet.direct"] = "true";
        // No relay answers here unless a test says otherwise.
        values["qx.vexnet.boot_addrs"] = "127.0.0.1:1";
        values["qx.vexnet.conn_methods"] = "direct:1!";
    }
    bool set_text(int32_t layer, const base::string_t& key, const base::string_t& text) override {
        layers[key.c_str()] = layer;
        return connector_store_t::set_text(layer, key, text);
    }
    std::map<std::string, int32_t> layers;
};

// A stored identity, made once per binary (RSA key generation is slow).
struct stored_identity_t {
    std::string key_pem;
    std::string cert_pem;
};
inline const stored_identity_t& stored_identity(int n) {
    // Viewers on several threads ask at once: one makes each identity.
    static std::mutex made;
    static stored_identity_t* ids[12] = {};
    std::lock_guard<std::mutex> lock(made);
    if (n < 0 || n >= int(sizeof ids / sizeof ids[0]))
        abort();
    if (!ids[n]) {
        tls_private_key_t key;
        tls_certificate_t cert;
        if (!key.make_self_signed(cert, "Quenlix Client", 2048))
            abort();
        ids[n] = new stored_identity_t{base::private_key_to_pem_text(key.get()).c_str(),
                                       base::certificate_to_pem_text(cert.get()).c_str()};
    }
    return *ids[n];
}

// One manager on the current fiber's scheduler, with identity `n` and
// loopback listening on `listen_port` (0: no listening).
struct mgr_t {
    mgr_store_t store;
    std::unique_ptr<connection_mgr_t> mgr;

    // `prepare` adds keys (a relay to use) before the manager starts.
    explicit mgr_t(int identity = 0, uint16_t listen_port = 0,
                   const std::function<void(mgr_store_t&)>& prepare = {}) {
        store.values["qx.vexnet.pkey"] = stored_identity(identity).key_pem;
        store.values["qx.vexnet.cert"] = stored_identity(identity).cert_pem;
        if (listen_port)
            store.values["qx.vexnet.listen_port"] = std::to_string(listen_port);
        else
            store.values["qx.vexnet.listen_socket"] = "0";
        if (prepare)
            prepare(store);
        mgr.reset(new connection_mgr_t(store, "", "test", "quenlix/test"));
        mgr->set_loopback_only(true);
    }
    connection_mgr_t* operator->() { return mgr.get(); }
    connection_mgr_t* get() { return mgr.get(); }
};

}  // namespace vexnet::test
