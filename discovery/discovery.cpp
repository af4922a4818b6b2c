#include "discovery/discovery.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/config/config_store.h"
#include "base/text/string.h"
#include "discovery/wol/wol.h"
#include "vexnet/relay_ntf_msgs.h"

namespace discovery {

wol_service_t::wol_service_t(vexnet::relay_conn_t*, base::config_store_t* store)
    : store_(store), logger_("wol") {}

bool wol_service_t::serving() const {
    base::string_t text;
    if (!store_ || !store_->get_from(base::config_store_t::all_layers, "qx.features.wol", text,
                                     nullptr, nullptr))
        return false;
    bool on = false;
    if (!base::string_to_bool(text, on)) {
        logger_.error("qx.features.wol is not a flag: '%s'", text.c_str());
        return false;
    }
    return on;
}

void wol_service_t::handle(const fiber::msg_ref_t& message) {
    ++handled_;
    auto* wake = fiber::msg_as<vexnet::relay_ntf::wol_wake_msg_t>(message);
    if (!wake) {
        logger_.debug("Wake-on-LAN drops %s", fiber::msg_name(message.get()).c_str());
        return;
    }
    if (!serving()) {
        logger_.info("a wake request of the relay is not served: Wake-on-LAN is off");
        return;
    }
    // Each MAC costs a datagram per local destination: a repeated MAC is
    // sent once and a long list is cut, whatever the relay asks.
    std::vector<std::array<uint8_t, 6>> macs;
    for (const std::array<uint8_t, 6>& mac : wake->macs) {
        if (std::find(macs.begin(), macs.end(), mac) != macs.end())
            continue;
        if (macs.size() == max_wake_macs) {
            logger_.warning("a wake request names more than %zu MACs: the rest are not woken",
                            max_wake_macs);
            break;
        }
        macs.push_back(mac);
    }
    for (const std::array<uint8_t, 6>& bytes : macs) {
        const vexnet::mac_address_t mac = vexnet::mac_address_t::from_bytes(bytes.data());
        const uint32_t sent = wol_wake(mac);
        sent_ += sent;
        logger_.info("wake of %s: %u magic packets", mac.to_string().c_str(), sent);
    }
}

}  // namespace discovery
