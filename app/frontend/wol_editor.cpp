#include "app/frontend/wol_editor.h"

#include <memory>

#include "discovery/wol/wol_client.h"
#include "ui/account/account_manager.h"

namespace app {

void hand_wol_editor(account::account_manager_t& manager, base::config_store_t& store) {
    manager.own_wol_group_sync(std::make_unique<discovery::wol_client_t>(store));
}

std::vector<uint32_t> wol_group_t::group_ids() const {
    ipc::i_wol_allowed_list_t* editor = manager_.wol_group_sync();
    return editor ? editor->allowed() : std::vector<uint32_t>();
}

bool wol_group_t::has_group_id(uint32_t id) const {
    ipc::i_wol_allowed_list_t* editor = manager_.wol_group_sync();
    return editor && editor->is_allowed(id);
}

void wol_group_t::add_group_id(uint32_t id) {
    ipc::i_wol_allowed_list_t* editor = manager_.wol_group_sync();
    if (!editor || !editor->add_allowed(id))
        log_.info("client %u not added to the wake list: no request went to the service", id);
}

void wol_group_t::remove_group_id(uint32_t id) {
    ipc::i_wol_allowed_list_t* editor = manager_.wol_group_sync();
    if (!editor || !editor->remove_allowed(id))
        log_.info("client %u not removed from the wake list: no request went to the service", id);
}

}  // namespace app
