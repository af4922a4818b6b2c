// quiver/vexnet/vexnet_service_object.h: the network RPC service as a
// framework object, for the questions other apartments and processes ask
// of it: whether a client's connection expired and how a connection
// reaches its peer.
#pragma once

#include "quiver/object.h"
#include "quiver/vexnet/quiver_debug_module.h"
#include "quiver/vexnet/quiver_impl_module.h"
#include "quiver/vexnet/vexnet_service.h"

namespace quiver {

// Used on the service's thread only, like the service it answers for
// (export it from an apartment of that thread).
class vexnet_service_object_t final : public object_t<quiver_debug::i_vexnet_connection_lifecycle_t,
                                                      quiver_impl::i_vexnet_connection_info_t> {
public:
    explicit vexnet_service_object_t(const vexnet_service_ref_t& service);

    i_base_t* query_interface(const iid_t& id) override;
    bool is_connection_expired(const vexnet_client_id_t& client) override;
    // The all-empty record for a client without a connection.
    quiver_impl::vexnet_connection_info_t get_connection_info(
        const vexnet_client_id_t& peer) override;

private:
    vexnet_service_ref_t service_;
};

// A connection's description in the module's record form. A link kind the
// framework does not know is answered as 0 (none).
quiver_impl::vexnet_connection_info_t to_module_record(const vexnet_connection_info_t& info);

}  // namespace quiver
