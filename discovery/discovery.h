// discovery/discovery.h: stand-ins for local discovery and Wake-on-LAN:
// the operations the service hub calls, with a log line each. The engine's
// messages the hub forwards are in discovery/messages.h.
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

struct identity_t {
    bool has_client_id = false;
    uint32_t client_id = 0;
    base::string_t name = "-";
    base::string_t user_name = "-";
    base::shared_buffer_t picture;
};

class discovery_service_t {
public:
    discovery_service_t(fiber::fiber_t* owner, base::config_store_t* store, bool is_system);
    void enable();
    void disable();
    void set_identity(const identity_t& identity);
    void set_key(const base::shared_buffer_t& key);
    void set_connected(bool connected);
    // 0: a peer list can be sent. Without an engine the stand-in stays
    // in state 1 with no peers unless told otherwise (set_found).
    uint32_t state() const { return state_; }
    std::vector<abook::abook_entry_t> peers() const { return peers_; }
    // What an engine would report: its state and the peers it found.
    void set_found(uint32_t state, std::vector<abook::abook_entry_t> peers);

private:
    base::logger_t logger_;
    uint32_t state_ = 1;
    std::vector<abook::abook_entry_t> peers_;
};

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
