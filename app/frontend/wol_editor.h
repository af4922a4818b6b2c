// app/frontend/wol_editor.h: a GUI role's account manager gets the process's editor
// of the client IDs allowed to wake this machine. The account manager may
// not know the Wake-on-LAN layer; the application, which knows both, builds
// the editor and hands it over. The settings window's Wake-on-LAN page
// edits the list through the manager's editor.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "ui/settings/wol_page.h"

namespace base {
class config_store_t;
}
namespace account {
class account_manager_t;
}

namespace app {

// `store` must hold qx.wol.group_sync and outlive `manager`.
void hand_wol_editor(account::account_manager_t& manager, base::config_store_t& store);

// The Wake-on-LAN page's group over the editor `manager` owns at the time
// of each call: a change goes to the service, which asks the relay and
// stores the list it accepted (the page follows the stored key). Without
// an editor the list is empty and a change is logged and dropped. Any
// thread; `manager` borrowed for the object's life.
class wol_group_t final : public settings::i_wol_group_t {
public:
    explicit wol_group_t(account::account_manager_t& manager) : manager_(manager) {}

    std::vector<uint32_t> group_ids() const override;
    bool has_group_id(uint32_t id) const override;
    void add_group_id(uint32_t id) override;
    void remove_group_id(uint32_t id) override;

private:
    account::account_manager_t& manager_;
    base::logger_t log_{"wol_group"};
};

}  // namespace app
