#include "quiver/vexnet/vexnet_listener_module.h"

#include <atomic>

#include "quiver/registries.h"

namespace quiver {

namespace {
std::atomic<bool> registered{false};
}

void quiver_module_register() {
    name_registry_t& names = get_id_name_registry();
    names.set_iid_name(iid_vexnet_listener, base::string_t("quiver::i_vexnet_listener_t"));
    names.set_mid_name(listener_connected_method_t::mid,
                       base::string_t(listener_connected_method_t::name));
    names.set_mid_name(listener_disconnected_method_t::mid,
                       base::string_t(listener_disconnected_method_t::name));
    vexnet_listener_family_t::register_factories();
    registered.store(true);
}

bool quiver_module_registered() { return registered.load(); }

}  // namespace quiver
