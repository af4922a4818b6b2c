#include "discovery/discovery.h"

#include "base/text/string.h"

namespace discovery {

discovery_service_t::discovery_service_t(fiber::fiber_t*, base::config_store_t*, bool)
    : logger_("discovery") {
    logger_.info("local discovery is not built: no peers will be found");
}

void discovery_service_t::enable() { logger_.debug("discovery enabled"); }

void discovery_service_t::disable() { logger_.debug("discovery disabled"); }

void discovery_service_t::set_identity(const identity_t& identity) {
    logger_.debug("discovery identity: client %u", identity.client_id);
}

void discovery_service_t::set_key(const base::shared_buffer_t& key) {
    logger_.debug("discovery key of %u bytes", key.size());
}

void discovery_service_t::set_connected(bool connected) {
    logger_.debug("discovery: network %s", connected ? "up" : "down");
}

void discovery_service_t::set_found(uint32_t state, std::vector<abook::abook_entry_t> peers) {
    state_ = state;
    peers_ = std::move(peers);
    logger_.debug("discovery in state %u with %zu peers", state_, peers_.size());
}

wol_service_t::wol_service_t(vexnet::relay_conn_t*, base::config_store_t*) : logger_("wol") {}

void wol_service_t::handle(const fiber::msg_ref_t& message) {
    ++handled_;
    logger_.debug("Wake-on-LAN drops %s", fiber::msg_name(message.get()).c_str());
}

}  // namespace discovery
