#include "app/roles/service_hooks.h"

#include <mutex>

#include "app/config/config.h"
#include "app/config/paths.h"
#include "service/admission/permission_profile.h"
#include "service/admission/profile_store.h"
#include "service/platform/trace_files.h"

namespace app {

void register_permission_conversions() {
    static std::once_flag once;
    std::call_once(once, [] {
        config_hooks_t hooks;
        hooks.table_conversion = [](config_store_t& store, int32_t layer) {
            service::migrate_legacy_permissions(store, layer);
        };
        hooks.settings_conversion = [](config_store_t& store) {
            service::permission_profile_store_t profiles(&store);
            profiles.migrate_layout();
        };
        config_register_hooks(hooks);
    });
}

void set_service_trace_folders(const role_paths_t& paths) {
    service::set_trace_folders(paths.global_folder, paths.data_folder);
}

}  // namespace app
