#include "quiver/app_module.h"

namespace app {

const quiver::id_list_t& value_chain() {
    static const quiver::id_list_t chain =
        quiver::make_class_chain({iid_value_type, quiver::iid_value});
    return chain;
}

const quiver::id_list_t& derived_value_chain() {
    static const quiver::id_list_t chain =
        quiver::make_class_chain({iid_derived_value_type, iid_value_type, quiver::iid_value});
    return chain;
}

void register_module() {
    server_time_family_t::register_factories();
    quiver::register_value_class<&value_chain>();
    quiver::register_value_class<&derived_value_chain>();
}

quiver::iface_ptr_t<i_server_time_t> cast_server_time(
    const quiver::iface_ptr_t<quiver::i_base_t>& holder) {
    return quiver::query<i_server_time_t>(holder);
}

}  // namespace app
