#include "account/account_client.h"

namespace account {

account_client_t::account_client_t(vexnet::relay_conn_t*, base::config_store_t*)
    : logger_("account") {}

void account_client_t::start() {
    running_ = true;
    logger_.info("account client started");
}

void account_client_t::stop() {
    if (!running_)
        return;
    running_ = false;
    logger_.info("account client stopped");
}

}  // namespace account
