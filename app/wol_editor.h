// app/wol_editor.h: a GUI role's account manager gets the process's editor
// of the client IDs allowed to wake this machine. The account manager may
// not know the Wake-on-LAN layer; the application, which knows both, builds
// the editor and hands it over.
#pragma once

namespace base {
class config_store_t;
}
namespace account {
class account_manager_t;
}

namespace app {

// `store` must hold qx.wol.group_sync and outlive `manager`.
void hand_wol_editor(account::account_manager_t& manager, base::config_store_t& store);

}  // namespace app
