// quiver/vexnet/network_apartment.h: what other layers use of the
// apartment that carries framework calls to other vexnet clients: its own
// interface (the runtime's get_vexnet_object_storage answers it) and the
// observer of its network RPC service.
#pragma once

#include <cstdint>

#include "quiver/apartment.h"
#include "quiver/vexnet/quiver_impl_module.h"
#include "quiver/vexnet/vexnet_listener_module.h"

namespace quiver {

// Told when the network RPC service is found gone: the apartment has
// cleared the network bit (flag_vexnet) of its runtime, which closed it.
// Called on the runtime's thread; never crosses an apartment.
class i_vexnet_service_observer_t : public i_base_t {
public:
    static constexpr iid_t iid{0x63496b0488824ef9ull, 0x8607c909aa5f80c6ull};
    // The runtime's flag word after the change.
    virtual void vexnet_service_flags_changed(uint32_t flags) = 0;
};

// Every operation runs on the apartment's own thread and fiber (elsewhere
// except_t thread_assertion_failure) and, but for is_vexnet_connected,
// throws rpc_apartment_closed once the runtime began to close the
// apartment.
class i_vexnet_apartment_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_vexnet_apartment;

    // Publishes a local object to the other clients under `id`, as its
    // `iid` face. False for an empty object, a proxy (only local objects
    // are published), a taken id or an unreachable service.
    virtual bool set_object(const iid_t& id, const iid_t& iid,
                            const iface_ptr_t<i_base_t>& object) = 0;
    // Withdraws this apartment's own publication; false when it has none.
    virtual bool unset_object(const iid_t& id) = 0;
    // What `client_id` published under `id`: this apartment's proxy, or
    // the object itself for this client's own. Empty when nothing is
    // published. Throws vexnet_disconnected offline, invalid_client_id for
    // client 0, and the connection's code when the client is not reached.
    virtual iface_ptr_t<i_base_t> get_object(uint64_t client_id, const iid_t& id) = 0;
    // This client's ID on vexnet; 0 offline.
    virtual uint64_t get_current_address() = 0;
    // The one listener of the online state (empty: none). Setting the
    // listener already set changes nothing.
    virtual void reset_vexnet_listener(const iface_ptr_t<i_vexnet_listener_t>& listener) = 0;
    // Offline: asks the relay connection to connect again.
    virtual void vexnet_connect() = 0;
    // Online and not closing; on a closing apartment false, no throw.
    virtual bool is_vexnet_connected() = 0;
    // How the connection to `client_id` reaches it; all empty without one.
    virtual quiver_impl::vexnet_connection_info_t get_vexnet_connection_info(
        uint64_t client_id) = 0;
    // The same for the client that owns the object behind a proxy; all
    // empty for anything that is not a proxy.
    virtual quiver_impl::vexnet_connection_info_t get_vexnet_connection_info(
        const iface_ptr_t<i_base_t>& object) = 0;
    // Observers are held (one reference each) until removed or the
    // apartment closes; one entry per object.
    virtual void register_vexnet_service_observer(
        const iface_ptr_t<i_vexnet_service_observer_t>& observer) = 0;
    virtual void remove_vexnet_service_observer(
        const iface_ptr_t<i_vexnet_service_observer_t>& observer) = 0;
};

}  // namespace quiver
