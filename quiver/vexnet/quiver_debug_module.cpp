#include "quiver/vexnet/quiver_debug_module.h"

#include <atomic>

#include "quiver/registries.h"

namespace quiver_debug {

namespace {
std::atomic<bool> registered{false};
}

void quiver_debug_module_register() {
    quiver::name_registry_t& names = quiver::get_id_name_registry();
    names.set_iid_name(iid_vexnet_connection_lifecycle,
                       base::string_t("quiver_debug::i_vexnet_connection_lifecycle_t"));
    names.set_mid_name(is_connection_expired_method_t::mid,
                       base::string_t(is_connection_expired_method_t::name));
    connection_lifecycle_family_t::register_factories();
    registered.store(true);
}

bool quiver_debug_module_registered() { return registered.load(); }

}  // namespace quiver_debug
