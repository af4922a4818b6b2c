#include "quiver/vexnet/rpc_service_identity.h"

#include "vexnet/relay_ntf_msgs.h"

namespace quiver {

rpc_service_identity_t::rpc_service_identity_t(uint32_t flags, online_callback_t* callback,
                                               vexnet::connection_mgr_t* manager,
                                               base::config_store_t& store,
                                               const vexnet::relay_conn_ref_t& relay,
                                               vexnet::any_socket_t* acceptor)
    : logger_("quiver_vexnet_identity"),
      callback_(callback),
      manager_(manager),
      client_id_(store, client_id_key),
      relay_(relay),
      acceptor_(acceptor) {
    logger_.set_verbose((flags & 0x80) != 0);
    if (relay_)
        relay_->watch_connect_state();
}

rpc_service_identity_t::~rpc_service_identity_t() {
    vexnet::relay_conn_ref_t relay;
    {
        base::spinlock_guard_t guard(relay_lock_);
        relay.swap(relay_);
    }
    if (relay)
        relay->unwatch_connect_state();
    logger_.verbose("identity released");
}

bool rpc_service_identity_t::reconnect() {
    if (online_)
        return true;
    vexnet::relay_conn_ref_t relay;
    {
        base::spinlock_guard_t guard(relay_lock_);
        relay = relay_;
    }
    if (!relay)
        return false;
    relay->request_reconnect();
    return true;
}

bool rpc_service_identity_t::handle_message(const fiber::msg_ref_t& message) {
    auto* changed = fiber::msg_as<vexnet::relay_ntf::connect_state_changed_msg_t>(message.get());
    if (!changed)
        return false;
    const bool online = changed->state.kind == vexnet::connector_state_t::connected;
    if (online != online_) {
        online_ = online;
        logger_.verbose("relay connection %s", online ? "online" : "offline");
        if (callback_)
            callback_->online_changed(online);
    }
    return true;
}

uint32_t rpc_service_identity_t::own_client_id() { return *client_id_.load_u32(); }

}  // namespace quiver
