#include "quiver/vexnet/vexnet_service.h"

#include "quiver/vexnet/rpc_handshake.h"

namespace quiver {

vexnet_service_t::vexnet_service_t(uint32_t flags) : flags_(flags), logger_("quiver_vexnet") {
    logger_.set_verbose((flags_ & 0x80) != 0);
}

vexnet_service_t::~vexnet_service_t() { logger_.verbose("network RPC service released"); }

void vexnet_service_t::set_identity(std::unique_ptr<rpc_service_identity_t> identity) {
    identity_ = std::move(identity);
    own_client_id_ = 0;
    if (identity_ && identity_->is_online())
        own_client_id_ = identity_->own_client_id();
}

vexnet_service_t::verdict_t vexnet_service_t::judge_request(uint32_t socket_id,
                                                            const base::string_t& alias,
                                                            uint64_t claimed_id) {
    // Only what the relay or the link's certificate proves names the
    // peer: a claimed ID would let any client receive calls meant for
    // another, and win its tie-breaks.
    if (socket_id == 0)
        return verdict_t::reject_unproven;
    if (claimed_id != socket_id)
        return verdict_t::reject_claim;
    if (own_client_id_ == 0)
        return verdict_t::reject_offline;
    if (admits_ && !admits_(socket_id, alias))
        return verdict_t::reject_access;
    const bool known = connecting_.count(socket_id) || connections_.count(socket_id);
    // Of two clients that connect to each other at once, the smaller ID
    // keeps the connection it opened.
    if (known && own_client_id_ < socket_id)
        return verdict_t::reject_tie;
    if (!connections_.count(socket_id) && connections_.size() >= max_connections)
        return verdict_t::reject_full;
    return verdict_t::accept;
}

bool vexnet_service_t::register_connection(uint64_t client_id,
                                           const vexnet_service_connection_ref_t& c) {
    if (connections_.count(client_id)) {
        logger_.error("a second connection to %llu is closed", (unsigned long long)client_id);
        return false;
    }
    connecting_.erase(client_id);
    connections_[client_id] = c;
    logger_.verbose("connection to %llu registered", (unsigned long long)client_id);
    return true;
}

void vexnet_service_t::unregister_connection(uint64_t client_id,
                                             const vexnet_service_connection_t* c) {
    auto it = connections_.find(client_id);
    if (it == connections_.end() || it->second.get() != c)
        return;
    connections_.erase(it);
    closing_.erase(client_id);
}

vexnet_service_connection_ref_t vexnet_service_t::connection(uint64_t client_id) const {
    auto it = connections_.find(client_id);
    return it == connections_.end() ? nullptr : it->second;
}

void vexnet_service_t::set_connecting(uint64_t client_id, bool on) {
    if (on)
        connecting_.insert(client_id);
    else
        connecting_.erase(client_id);
}

bool vexnet_service_t::set_storage_object(const base::guid_t& id, const rpc_stub_address_t& stub) {
    return objects_.emplace(id, stub).second;
}

bool vexnet_service_t::unset_storage_object(const base::guid_t& id) {
    return objects_.erase(id) != 0;
}

bool vexnet_service_t::is_connection_expired(uint64_t client_id) const {
    return !connections_.count(client_id) || closing_.count(client_id);
}

vexnet_connection_info_t vexnet_service_t::get_connection_info(uint64_t client_id) const {
    auto it = connections_.find(client_id);
    return it == connections_.end() ? vexnet_connection_info_t()
                                    : it->second->get_connection_info();
}

void vexnet_service_t::online_changed(bool online) {
    if (online) {
        own_client_id_ = identity_ ? identity_->own_client_id() : 0;
        logger_.info("online on vexnet as %llu", (unsigned long long)own_client_id_);
    } else {
        own_client_id_ = 0;
        logger_.error("offline on vexnet");
    }
}

void vexnet_service_t::close_requested(uint64_t client_id) {
    auto it = connections_.find(client_id);
    if (it == connections_.end()) {
        logger_.error("close request of %llu without a connection", (unsigned long long)client_id);
        return;
    }
    vexnet_service_connection_ref_t c = it->second;
    if (c->listener_count()) {
        logger_.verbose("%llu asked to close; still in use", (unsigned long long)client_id);
        c->reject_close();
        return;
    }
    logger_.verbose("%llu asked to close", (unsigned long long)client_id);
    connections_.erase(it);
    closing_.erase(client_id);
    c->close(true);
}

void vexnet_service_t::close_withdrawn(uint64_t client_id) { closing_.erase(client_id); }

rpc_stub_address_t vexnet_service_t::lookup_storage_object(const base::guid_t& id) {
    auto it = objects_.find(id);
    if (it == objects_.end())
        return rpc_stub_address_t();
    rpc_stub_address_t stub = it->second;
    stub.owner.client_id = own_client_id_;
    return stub;
}

}  // namespace quiver
