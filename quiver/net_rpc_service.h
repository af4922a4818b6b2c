// quiver/net_rpc_service.h: the network RPC service of the component
// framework's transports, as far as the service hub calls it: it takes no
// connection yet.
#pragma once

#include "base/log/log.h"
#include "fiber/msg.h"

namespace quiver {

class rpc_service_t {
public:
    rpc_service_t();
    // The arguments are the connection manager, the configuration store and
    // the virtual-socket acceptor, none of which it uses yet.
    void start(void* connection_mgr, void* store, void* acceptor);
    void register_send_queue(void* queue);
    // A virtual socket whose first message was no session request: not
    // taken (false).
    bool take_connection(void* socket, void* queue, const fiber::msg_ref_t& first);
    bool started() const { return started_; }

private:
    base::logger_t logger_;
    bool started_ = false;
};

}  // namespace quiver
