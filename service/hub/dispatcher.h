// service/hub/dispatcher.h: what one served local connection keeps for its
// whole life, and the greeting's inputs. The dispatcher itself is
// service_t::dispatch (service/hub/dispatcher.cpp); its handlers take this
// state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/ipc/local_socket.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "prot/packet.h"
#include "service/hub/desktop_accounts.h"

namespace abook {
class online_monitor_t;
class online_state_source_t;
}  // namespace abook
namespace fiber {
class backoff_timer_t;
}
namespace ipc {
class ipc_socket_t;
class ipc_stream_t;
}  // namespace ipc
namespace vexnet {
class relay_conn_t;
}

namespace service {

class service_t;
struct process_identity_t;

// The state the greeting creates for one connection.
struct connection_state_t {
    connection_state_t();
    ~connection_state_t();

    base::ref_ptr_t<account_link_t> account_link;
    std::unique_ptr<abook::online_state_source_t> online_source;
    std::unique_ptr<abook::online_monitor_t> online_monitor;
    std::unique_ptr<fiber::backoff_timer_t> backoff;
    vexnet::relay_conn_t* relay = nullptr;
    // The desktop session of the process; the front ends of it receive
    // the message of the day this connection is told of.
    uint32_t desktop_session = 0;
    // Follows (or stops following) the relay connection's state; nothing
    // without a relay connection.
    void watch_connect_state(bool on);
    bool watching_connect_state = false;
    // Keys of the relay's server notifications this connection listens to.
    std::vector<uint32_t> notification_keys;
    prot::packet_ref_t account_packet;
    // The watch-list poller, when one runs.
    base::locked_ref_ptr_t<fiber::fiber_t> poller;
    // Namespace registrations under way (child fibers that answer on the
    // connection's socket).
    std::vector<fiber::fiber_ref_t> registrations;
};

}  // namespace service
