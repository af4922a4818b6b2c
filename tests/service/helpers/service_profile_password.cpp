// Sets the password of one profile over the configuration files of a
// folder (system.conf, service.conf), as a settings process would: one
// writer of the concurrent-edit test.
// Usage: service_profile_password <folder> <profile> <password>
#include <string>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "service/admission/profile_store.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string folder = argv[1];
    app::config_store_t store;
    const std::string& defaults = app::config_default_table();
    store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
    store.add_file_layer(app::config_layer_system, (folder + "/system.conf").c_str());
    store.add_file_layer(app::config_layer_service, (folder + "/service.conf").c_str(), true);
    const std::string& profiles = app::config_profile_table();
    store.add_table_layer(app::config_layer_profiles, profiles.data(), profiles.size());
    service::permission_profile_store_t store_view(&store);
    store_view.set_profile_password(argv[2], argv[3]);
    return store_view.verify_password(argv[3]) ? 0 : 1;
}
