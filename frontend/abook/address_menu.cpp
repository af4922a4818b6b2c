#include "frontend/abook/address_menu.h"

#include "base/config/config_binding.h"
#include "base/config/config_store.h"

namespace abook {

namespace {

constexpr const char* key = "qx.ui.address_menu_defaults";
constexpr int32_t user_layer = 7;

}  // namespace

uint32_t address_menu_default(base::config_store_t& store, const base::string_t& address) {
    base::config_list_t list(store, user_layer, key);
    base::string_t value;
    if (!list.get(address, value))
        return address_menu_none;
    uint32_t number = 0;
    if (base::string_to_u32(value, number))
        return number == address_menu_files ? address_menu_files : address_menu_connect;
    return value == base::string_t("files") ? address_menu_files : address_menu_connect;
}

bool set_address_menu_default(base::config_store_t& store, const base::string_t& address,
                              uint32_t action) {
    // An address with ":" or ";" would split into other entries on reload.
    if (!base::config_list_t::is_valid_name(address))
        return false;
    base::config_list_t list(store, user_layer, key);
    if (action == address_menu_files)
        return list.set(address, "2");
    list.remove(address);
    return true;
}

}  // namespace abook
