// discovery/discovery.h: the stand-in for Wake-on-LAN the service hub
// hands discovery's lists and the wake requests to; it counts and drops
// them. The engine's messages the hub forwards are in discovery/messages.h.
#pragma once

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
    wol_service_t(vexnet::relay_conn_t* relay, base::config_store_t* store);
    // A list_updated_msg_t or a wake request; counted, so tests see it.
    void handle(const fiber::msg_ref_t& message);
    uint32_t handled() const { return handled_; }

private:
    base::logger_t logger_;
    uint32_t handled_ = 0;
};

}  // namespace discovery
