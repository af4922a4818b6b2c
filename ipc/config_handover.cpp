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

bool install_client_config(base::config_store_t* store, ipc_pkt_62_t& packet) {
    const base::ref_ptr_t<vexnet::relay_pkt_3d_t> config = packet.config.load();
    auto* overlay = dynamic_cast<vexnet::config_overlay_t*>(store);
    if (!config || !overlay)
        return false;
    overlay->apply(config);
    return true;
}

void config_handover_t::on_config(ipc_pkt_62_t& packet) {
    if (install_client_config(store_, packet)) {
        installed_.fetch_add(1);
        log_.debug("client configuration installed");
    }
    if (ipc_channel_t* channel = channel_.load())
        channel->send(ipc_pkt_63_t());
}

}  // namespace ipc
