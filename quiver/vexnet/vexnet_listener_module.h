// quiver/vexnet/vexnet_listener_module.h: the `quiver` interface module:
// the network listener, which a user of a network apartment sets to hear
// when this client joins and leaves vexnet, with its proxy, invokers and
// factories, so that the listener may live in another apartment or
// process of the installation.
#pragma once

#include "quiver/module.h"
#include "quiver/vexnet/quiver_impl_module.h"

namespace quiver {

// Both calls are synchronous: the apartment that tells waits until the
// listener has run (a proxy whose apartment is gone throws
// rpc_e_disconnected).
class i_vexnet_listener_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_vexnet_listener;
    // Online on vexnet as `own`.
    virtual void vexnet_connected(const vexnet_client_id_t& own) = 0;
    // Offline: calls to other clients fail until the next connected.
    virtual void vexnet_disconnected() = 0;
};

QX_METHOD(listener_connected_method_t, &i_vexnet_listener_t::vexnet_connected, send,
          0xed9c5452d0af0be1ull, 0x8d1bd84074e30cfdull,
          "quiver::i_vexnet_listener_t::vexnet_connected");
QX_METHOD(listener_disconnected_method_t, &i_vexnet_listener_t::vexnet_disconnected, send,
          0xcecb71ae78161a7aull, 0xdbe77f3ca80e4876ull,
          "quiver::i_vexnet_listener_t::vexnet_disconnected");
static_assert(listener_connected_method_t::mid.first == mid_vexnet_connected.first &&
              listener_connected_method_t::mid.second == mid_vexnet_connected.second);
static_assert(listener_disconnected_method_t::mid.first == mid_vexnet_disconnected.first &&
              listener_disconnected_method_t::mid.second == mid_vexnet_disconnected.second);

class vexnet_listener_proxy_t final : public rpc_proxy_t<i_vexnet_listener_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void vexnet_connected(const vexnet_client_id_t& own) override {
        call<listener_connected_method_t>(own);
    }
    void vexnet_disconnected() override { call<listener_disconnected_method_t>(); }
};

using vexnet_listener_family_t =
    interface_family_t<vexnet_listener_proxy_t, listener_connected_method_t,
                       listener_disconnected_method_t>;

// Names the listener's IDs for traces and registers its proxy factory and
// both invoker factories; any number of times, from any thread.
void quiver_module_register();
bool quiver_module_registered();

}  // namespace quiver
