#include "quiver/net_rpc_service.h"

#include "base/text/string.h"

namespace quiver {

rpc_service_t::rpc_service_t() : logger_("rpc_service") {}

void rpc_service_t::start(void*, void*, void*) {
    started_ = true;
    logger_.info("network RPC service started (it serves no calls yet)");
}

void rpc_service_t::register_send_queue(void*) {}

bool rpc_service_t::take_connection(void*, void*, const fiber::msg_ref_t& first) {
    logger_.info("a connection whose first message is %s is not taken",
                 fiber::msg_name(first.get()).c_str());
    return false;
}

}  // namespace quiver
