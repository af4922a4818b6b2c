// account/account_client.h: stand-in for the service's account client: the
// operations the service hub calls, with a log line each.
#pragma once

#include "base/log/log.h"

namespace base {
class config_store_t;
}
namespace vexnet {
class relay_conn_t;
}

namespace account {

class account_client_t {
public:
    account_client_t(vexnet::relay_conn_t* relay, base::config_store_t* store);
    void start();
    void stop();
    bool running() const { return running_; }

private:
    base::logger_t logger_;
    bool running_ = false;
};

}  // namespace account
