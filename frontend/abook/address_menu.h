// frontend/abook/address_menu.h: what a plain activation of an address does
// in the main window and the address-book window: open a session or open
// the file manager. Kept per address in the user's layer of the store,
// in "qx.ui.address_menu_defaults" ("address:2" entries joined by ";").
// Each call reads the setting anew, so another process's write is seen at
// the next call. Any thread (the store locks).
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace base {
class config_store_t;
}

namespace abook {

enum address_menu_action_t : uint32_t {
    address_menu_none = 0,
    address_menu_connect = 1,
    address_menu_files = 2,
};

// address_menu_none when nothing is stored for `address`; address_menu_files
// for a stored 2 (decimal or "#" hexadecimal) or "files"; any other stored
// value reads as address_menu_connect.
uint32_t address_menu_default(base::config_store_t& store, const base::string_t& address);
// Only address_menu_files is stored; any other action removes the entry.
// An address the list form cannot hold (empty, or holding ":" or ";") is
// never stored: false, the setting unchanged.
bool set_address_menu_default(base::config_store_t& store, const base::string_t& address,
                              uint32_t action);

}  // namespace abook
