// ipc/config_handover.h: a GUI process's side of the client configuration
// the service hands over when a channel connects (0x62) and pushes later:
// installed in the process's store when that store keeps an overlay, then
// confirmed (0x63). The service holds a new channel back until it hears the
// confirmation, so every channel of a GUI process to the service takes it.
#pragma once

#include <atomic>

#include "base/log/log.h"
#include "ipc/account_manager_packets.h"

namespace base {
class config_store_t;
}

namespace ipc {

class ipc_channel_t;

// Lays a handed-over configuration (the service checked every entry) over
// `store`'s layers; false when there is none or the store keeps no
// overlay. Every GUI process installs through this.
bool install_client_config(base::config_store_t* store, ipc_pkt_62_t& packet);

class config_handover_t {
public:
    // `store` (borrowed, may be null: nothing is installed) must outlive
    // the subscription.
    config_handover_t(base::config_store_t* store, const char* channel_name);

    // Subscribe before the channel starts; one channel at a time.
    void subscribe(ipc_channel_t& channel);
    void unsubscribe(ipc_channel_t& channel);

    void on_config(ipc_pkt_62_t& packet);
    // Configurations installed through this object.
    uint32_t installed() const { return installed_.load(); }

private:
    base::logger_t log_;
    base::config_store_t* store_;
    std::atomic<ipc_channel_t*> channel_{nullptr};
    std::atomic<uint32_t> installed_{0};
};

}  // namespace ipc
