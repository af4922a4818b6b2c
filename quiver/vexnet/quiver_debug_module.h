// quiver/vexnet/quiver_debug_module.h: the `quiver_debug` interface module:
// one diagnostic question of the network transport, whether the network
// connection to a client has expired, askable across apartments.
#pragma once

#include "quiver/module.h"
#include "quiver/vexnet/quiver_impl_module.h"

namespace quiver_debug {

constexpr quiver::iid_t iid_vexnet_connection_lifecycle{0xf8cd72d3a7e803e6ull,
                                                        0x537b4159923ecf1eull};

// Answered by the network RPC service from its connection tables, and by
// every network apartment, which asks its service.
class i_vexnet_connection_lifecycle_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_vexnet_connection_lifecycle;
    // True when there is no connection to the client, or it went unused
    // for the idle time and was asked to close.
    virtual bool is_connection_expired(const quiver::vexnet_client_id_t& client) = 0;
};

QX_METHOD(is_connection_expired_method_t, &i_vexnet_connection_lifecycle_t::is_connection_expired,
          send, 0x87b9ab9e1d39917full, 0x05079f19769c193full,
          "quiver_debug::i_vexnet_connection_lifecycle_t::is_connection_expired");

class vexnet_connection_lifecycle_proxy_t final
    : public quiver::rpc_proxy_t<i_vexnet_connection_lifecycle_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    bool is_connection_expired(const quiver::vexnet_client_id_t& client) override {
        return call<is_connection_expired_method_t>(client);
    }
};

using connection_lifecycle_family_t =
    quiver::interface_family_t<vexnet_connection_lifecycle_proxy_t, is_connection_expired_method_t>;

// Registers the proxy factory and the invoker factory; any number of
// times, from any thread.
void quiver_debug_module_register();
bool quiver_debug_module_registered();

}  // namespace quiver_debug
