// discovery/discovery.h: the service's Wake-on-LAN component, which the
// hub hands the relay's wake messages and the GUI's Wake-on-LAN requests.
// A wake message (the MACs of a sleeping machine of this LAN) is served
// while qx.features.wol is on: a magic packet for each MAC to the
// broadcast destination of every local interface address. Registering
// this machine's MACs, mode and allowed wakers at the relay is not done
// here yet; GUI requests are counted and dropped. The engine's messages
// the hub forwards are in discovery/messages.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "discovery/messages.h"
#include "fiber/msg.h"

namespace base {
class config_store_t;
}
namespace fiber {
class fiber_t;
}
namespace vexnet {
class relay_conn_t;
}

namespace discovery {

class wol_service_t {
public:
    // `store` (borrowed, may be null) holds qx.features.wol; without a
    // store, or without the key in it, wakes are not served.
    wol_service_t(vexnet::relay_conn_t* relay, base::config_store_t* store);
    // A wol_wake_msg_t is served on the calling fiber; anything else is
    // dropped. Every message is counted, so tests see it.
    void handle(const fiber::msg_ref_t& message);
    uint32_t handled() const { return handled_; }
    // Magic packets sent for wake messages so far.
    uint32_t packets_sent() const { return sent_; }

private:
    bool serving() const;

    base::config_store_t* store_;
    base::logger_t logger_;
    std::atomic<uint32_t> handled_{0};
    std::atomic<uint32_t> sent_{0};
};

}  // namespace discovery
