// telemetry/config/vxcl_service.h: the service's component "vxcl" that
// owns the signed client configuration. It fetches it from the relay each
// time the main relay connection comes up, takes the copies the relay
// pushes, checks every entry's signature with qx.vxcl.pubkey, merges the
// result with what it holds, caches it in system.conf
// (qx.vxcl.cached_config.v1), installs it as the store's overlay and
// announces it, so that the hub hands it to every GUI process.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "fiber/msg.h"
#include "prot/packet.h"
#include "quiver/msg_publisher.h"
#include "vexnet/relay_config.h"

namespace base {
class config_store_t;
}
namespace vexnet {
class config_overlay_t;
class relay_conn_t;
}  // namespace vexnet

namespace telemetry {

// A fetch, posted to the component's own fiber.
class update_vxcl_msg_t : public fiber::msg_impl_t<update_vxcl_msg_t> {
public:
    static constexpr const char* class_name = "update_vxcl_msg_t";
};

// A configuration was installed: the configuration, the time it arrived
// (microseconds since the epoch; 0 when handed to a connecting process) and
// the number of received entries that passed the check and kept a setting.
// Posted on to every IPC connection.
class config_available_msg_t : public fiber::msg_impl_t<config_available_msg_t> {
public:
    static constexpr const char* class_name = "config_available_msg_t";
    config_available_msg_t(prot::packet_t* configuration, uint64_t when, uint32_t number)
        : config(configuration), stamp(when), value(number) {}
    void* field(uint32_t index) override;

    base::locked_ref_ptr_t<prot::packet_t> config;
    uint64_t stamp;
    uint32_t value;
};

class vxcl_service_t : public quiver::msg_publisher_t {
public:
    // `store` reads the key and writes the cache; `overlay` is the same
    // store's overlay. Both and `relay` (may be null) outlive the component.
    vxcl_service_t(base::config_store_t* store, vexnet::config_overlay_t* overlay,
                   vexnet::relay_conn_t* relay);
    ~vxcl_service_t() override;

    // Asks for a fetch from any fiber of the scheduler; nothing before the
    // component started, nothing without a configured key.
    void request_update();
    // The installed configuration (null when none).
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> current() const;

    // The steps of one received configuration, in order; public for the
    // tests. verify: entries that fail are emptied, protected settings
    // dropped; the count of entries still holding a setting.
    uint32_t verify(vexnet::relay_pkt_3d_t& received) const;
    // Received entries first (an emptied one removes the held entry of
    // its id and goes itself), then the held entries no received entry
    // names.
    void merge(vexnet::relay_pkt_3d_t& received) const;
    // The cache text in system.conf; empty for a configuration without
    // entries.
    void write_cache(const vexnet::relay_pkt_3d_t& merged) const;
    // verify, merge, write_cache, install, announce.
    void apply(const base::ref_ptr_t<vexnet::relay_pkt_3d_t>& received);

protected:
    void on_fiber_start() override;
    void on_stop() override;
    void on_message(const fiber::msg_ref_t& message) override;

private:
    void fetch();
    base::string_t public_key() const;

    base::config_store_t* store_;
    vexnet::config_overlay_t* overlay_;
    vexnet::relay_conn_t* relay_;
    bool subscribed_ = false;
};

}  // namespace telemetry
