#include "quiver/vexnet/quiver_impl_module.h"

#include <atomic>

#include "quiver/registries.h"

namespace quiver_impl {

namespace {
std::atomic<bool> registered{false};

// The core's buffer streams under a message reader and writer.
constexpr iid_t iid_read_stream{0xc4e00ff4ff164c9dull, 0xe7335e2bfdc0eba5ull};
constexpr iid_t iid_write_stream{0x1ded0d3b8125378dull, 0x88b8d4655e17dfeaull};

template <typename Method>
constexpr module_id_t method_id() {
    return {Method::mid, Method::name, true};
}
}  // namespace

const std::array<module_id_t, 37>& module_ids() {
    static constexpr std::array<module_id_t, 37> ids = {{
        {iid_vexnet_service, "quiver_impl::i_vexnet_service_t", false},
        {iid_vexnet_service_connection, "quiver_impl::i_vexnet_service_connection_t", false},
        {iid_vexnet_connection, "quiver_impl::i_vexnet_connection_t", false},
        {iid_vexnet_connect_future, "quiver_impl::i_vexnet_connect_future_t", false},
        {iid_vexnet_connection_listener, "quiver_impl::i_vexnet_connection_listener_t", false},
        {iid_vexnet_service_listener, "quiver_impl::i_vexnet_service_listener_t", false},
        {iid_vexnet_socket_info, "quiver_impl::i_vexnet_socket_info_t", false},
        {iid_vexnet_connection_info, "quiver_impl::i_vexnet_connection_info_t", false},
        method_id<connection_closed_method_t>(),
        method_id<connection_receive_method_t>(),
        method_id<connection_logout_method_t>(),
        method_id<get_storage_object_method_t>(),
        method_id<post_method_t>(),
        method_id<add_listener_method_t>(),
        method_id<remove_listener_method_t>(),
        method_id<set_listeners_method_t>(),
        method_id<close_method_t>(),
        method_id<reject_close_method_t>(),
        method_id<vexnet_disconnected_method_t>(),
        method_id<vexnet_connected_method_t>(),
        method_id<register_client_method_t>(),
        method_id<set_storage_object_method_t>(),
        method_id<unset_storage_object_method_t>(),
        method_id<get_object_method_t>(),
        method_id<acquire_connection_method_t>(),
        method_id<release_connection_method_t>(),
        method_id<vexnet_reconnect_method_t>(),
        method_id<future_callback_method_t>(),
        method_id<socket_info_method_t>(),
        method_id<connection_info_method_t>(),
        {quiver::iid_rpc_trace_host, "quiver::i_rpc_trace_host_t", false},
        {quiver::iid_apartment_flags, "quiver::i_apartment_flags_t", false},
        {quiver::iid_rpc_address_logout, "quiver::i_rpc_address_logout_t", false},
        {iid_read_stream, "quiver::i_read_stream_t", false},
        {iid_write_stream, "quiver::i_write_stream_t", false},
        {iid_vexnet_storage_lookup, "quiver_impl::i_vexnet_storage_lookup_t", false},
        {iid_vexnet_connection_events, "quiver_impl::i_vexnet_connection_events_t", false},
    }};
    return ids;
}

void quiver_impl_module_register() {
    quiver::name_registry_t& names = quiver::get_id_name_registry();
    for (const module_id_t& entry : module_ids()) {
        if (entry.method)
            names.set_mid_name(entry.id, base::string_t(entry.name));
        else
            names.set_iid_name(entry.id, base::string_t(entry.name));
    }
    connection_listener_family_t::register_factories();
    connection_family_t::register_factories();
    service_connection_family_t::register_factories();
    service_listener_family_t::register_factories();
    service_family_t::register_factories();
    connect_future_family_t::register_factories();
    socket_info_family_t::register_factories();
    connection_info_family_t::register_factories();
    registered.store(true);
}

bool quiver_impl_module_registered() { return registered.load(); }

}  // namespace quiver_impl
