// quiver/vexnet/rpc_service_identity.h: who this client is on vexnet for
// the network RPC service: its client ID (read from the configuration at
// every use), whether the relay connection is online, and the relay
// connection's reconnect.
#pragma once

#include <cstdint>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/threads/lock.h"
#include "fiber/msg.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/relay_conn.h"

namespace vexnet {
class any_socket_t;
class connection_mgr_t;
}  // namespace vexnet

namespace quiver {

// What the identity tells its owner.
class online_callback_t {
public:
    virtual void online_changed(bool online) = 0;

protected:
    ~online_callback_t() = default;
};

// Built and used on the service's fiber, which it subscribes to the relay
// connection's state messages for its life.
class rpc_service_identity_t {
public:
    // The key the relay connection stores the client ID under.
    static constexpr const char* client_id_key = "qx.vexnet.id";

    // `callback`, `manager`, `store` and `acceptor` are borrowed. Bit 7 of
    // `flags` makes the logger verbose. `relay` is the manager's relay
    // connection (null: never online, no reconnect).
    rpc_service_identity_t(uint32_t flags, online_callback_t* callback,
                           vexnet::connection_mgr_t* manager, base::config_store_t& store,
                           const vexnet::relay_conn_ref_t& relay, vexnet::any_socket_t* acceptor);
    rpc_service_identity_t(const rpc_service_identity_t&) = delete;
    rpc_service_identity_t& operator=(const rpc_service_identity_t&) = delete;
    virtual ~rpc_service_identity_t();

    // True at once while online; otherwise asks the relay connection to
    // connect again (false without one).
    virtual bool reconnect();
    // Takes the relay connection's connect-state message (true), anything
    // else is not its (false). Only the connected state (4) is online;
    // the callback hears changes only.
    virtual bool handle_message(const fiber::msg_ref_t& message);
    virtual vexnet::connection_mgr_t* connection_manager() const { return manager_; }
    virtual vexnet::any_socket_t* acceptor() const { return acceptor_; }
    virtual bool is_online() const { return online_; }
    // "qx.vexnet.id" over every layer, decimal or "#" and hex digits. A
    // missing key ends the process (every installation has one once the
    // relay answered); other text is logged and throws
    // base::strconv_exception_t.
    virtual uint32_t own_client_id();

private:
    base::logger_t logger_;
    online_callback_t* callback_;
    vexnet::connection_mgr_t* manager_;
    base::config_value_t client_id_;
    mutable base::spinlock_t relay_lock_;
    vexnet::relay_conn_ref_t relay_;
    vexnet::any_socket_t* acceptor_;
    bool online_ = false;
};

}  // namespace quiver
