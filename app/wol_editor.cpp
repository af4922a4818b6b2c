#include "app/wol_editor.h"

#include <memory>

#include "account/gui/account_manager.h"
#include "discovery/wol/wol_client.h"

namespace app {

void hand_wol_editor(account::account_manager_t& manager, base::config_store_t& store) {
    manager.own_wol_group_sync(std::make_unique<discovery::wol_client_t>(store));
}

}  // namespace app
