// tests/service/profile_fixture.h: a configuration store as a process
// builds it (built-in tables, system.conf, user.conf and service.conf in a
// temporary folder, optional custom overrides in the locked layer 11),
// converted as at start-up unless asked not to.
#pragma once

#include <memory>
#include <string>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "service/admission/permission_profile.h"
#include "service/admission/profile_store.h"
#include "tests/support/temp_dir.h"

namespace service::test {

// Built as files().system("...").service("...").no_convert().
struct profile_files_t {
    profile_files_t& system(std::string text) { return set(system_text, text); }
    profile_files_t& user(std::string text) { return set(user_text, text); }
    profile_files_t& service(std::string text) { return set(service_text, text); }
    // Layer 11 (locked); none when empty.
    profile_files_t& overrides(std::string text) { return set(overrides_text, text); }
    // Without the start-up conversions.
    profile_files_t& no_convert() {
        convert = false;
        return *this;
    }

    std::string system_text, user_text, service_text, overrides_text;
    bool convert = true;

private:
    profile_files_t& set(std::string& field, std::string& text) {
        field = std::move(text);
        return *this;
    }
};
inline profile_files_t files() { return profile_files_t(); }

class profile_config_t {
public:
    explicit profile_config_t(const profile_files_t& files = {}) {
        if (!files.system_text.empty())
            ::test::write_file(path("system.conf"), files.system_text);
        if (!files.user_text.empty())
            ::test::write_file(path("user.conf"), files.user_text);
        if (!files.service_text.empty())
            ::test::write_file(path("service.conf"), files.service_text);
        store_ = std::make_unique<app::config_store_t>();
        const std::string& defaults = app::config_default_table();
        store_->add_table_layer(layer_defaults, defaults.data(), defaults.size());
        store_->add_file_layer(layer_system, path("system.conf").c_str());
        store_->add_file_layer(layer_user, path("user.conf").c_str());
        store_->add_file_layer(layer_service, path("service.conf").c_str(), true);
        if (!files.overrides_text.empty())
            store_->add_table_layer(11, files.overrides_text.data(), files.overrides_text.size());
        const std::string& profiles = app::config_profile_table();
        store_->add_table_layer(layer_profiles, profiles.data(), profiles.size());
        if (files.convert) {
            for (int32_t id : {1, 11, 12})
                if (store_->find_layer(id))
                    migrate_legacy_permissions(*store_, id);
            permission_profile_store_t(store_.get()).migrate_layout();
        }
    }

    app::config_store_t& store() { return *store_; }
    std::string path(const std::string& name) const { return dir_.file(name); }
    std::string text(const std::string& name) const { return ::test::read_file(path(name)); }
    bool file_has(const std::string& name, const std::string& piece) const {
        return text(name).find(piece) != std::string::npos;
    }
    void set(int32_t layer, const char* key, const char* value) {
        ASSERT_TRUE(store_->set(layer, key, value)) << key;
    }

private:
    ::test::temp_dir_t dir_;
    std::unique_ptr<app::config_store_t> store_;
};

}  // namespace service::test
