// ipc/config_handover.cpp
#include "ipc/config_handover.h"

#include "base/config/config_store.h"
#include "ipc/channel.h"
#include "prot/dispatch.h"
#include "vexnet/config_overlay.h"

namespace ipc {

config_handover_t::config_handover_t(base::config_store_t* store, const char* channel_name)
    : log_(channel_name), store_(store) {}

void config_handover_t::subscribe(ipc_channel_t& channel) {
    channel_ = &channel;
    channel.subscribe(base::prot::make_packet_handler(this, &config_handover_t::on_config));
}

void config_handover_t::unsubscribe(ipc_channel_t& channel) {
    channel.unsubscribe(base::prot::make_packet_handler(this, &config_handover_t::on_config));
    channel_ = nullptr;
}

void config_handover_t::on_config(ipc_pkt_62_t& packet) {
    // The service checked every entry; this process lays it over its own
    // layers, as the service did.
    const base::ref_ptr_t<vexnet::relay_pkt_3d_t> config = packet.config.load();
    if (auto* overlay = dynamic_cast<vexnet::config_overlay_t*>(store_); overlay && config) {
        overlay->apply(config);
        installed_.fetch_add(1);
        log_.debug("client configuration installed: %zu entries", config->entries.size());
    }
    if (ipc_channel_t* channel = channel_.load())
        channel->send(ipc_pkt_63_t());
}

}  // namespace ipc
