#include "discovery/discovery.h"

#include "base/text/string.h"

namespace discovery {

wol_service_t::wol_service_t(vexnet::relay_conn_t*, base::config_store_t*) : logger_("wol") {}

void wol_service_t::handle(const fiber::msg_ref_t& message) {
    ++handled_;
    logger_.debug("Wake-on-LAN drops %s", fiber::msg_name(message.get()).c_str());
}

}  // namespace discovery
