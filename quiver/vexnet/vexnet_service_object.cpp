#include "quiver/vexnet/vexnet_service_object.h"

namespace quiver {

vexnet_service_object_t::vexnet_service_object_t(const vexnet_service_ref_t& service)
    : service_(service) {}

i_base_t* vexnet_service_object_t::query_interface(const iid_t& id) {
    if (id == quiver_debug::i_vexnet_connection_lifecycle_t::iid || id == iid_base)
        return answer(static_cast<quiver_debug::i_vexnet_connection_lifecycle_t*>(this));
    if (id == quiver_impl::i_vexnet_connection_info_t::iid)
        return answer(static_cast<quiver_impl::i_vexnet_connection_info_t*>(this));
    return nullptr;
}

bool vexnet_service_object_t::is_connection_expired(const vexnet_client_id_t& client) {
    return !service_ || service_->is_connection_expired(client.id);
}

quiver_impl::vexnet_connection_info_t vexnet_service_object_t::get_connection_info(
    const vexnet_client_id_t& peer) {
    if (!service_)
        return {};
    return to_module_record(service_->get_connection_info(peer.id));
}

quiver_impl::vexnet_connection_info_t to_module_record(const vexnet_connection_info_t& info) {
    quiver_impl::vexnet_connection_info_t record;
    if (info.route_kind == 1 || info.route_kind == 2)
        record.link_kind = info.route_kind;
    record.address = info.peer;
    if (record.link_kind == 0)
        return record;  // no active link: nothing private, no cipher
    record.private_address = info.route_flag != 0;
    record.cipher = info.route;
    return record;
}

}  // namespace quiver
