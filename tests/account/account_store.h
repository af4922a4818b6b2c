// tests/account/account_store.h: a GUI process's configuration loaded the
// way the roles load it, with user.conf at a path the test names, so that
// two stores can share one file.
#pragma once

#include <memory>
#include <string>

#include "app/config/config.h"
#include "app/config/config_store.h"

namespace account::test {

// Role kind 3 (front end) with the user layer only.
class user_config_t : public app::config_t {
public:
    explicit user_config_t(const std::string& user_conf)
        : app::config_t(3, app::config_load_user, paths(user_conf)) {}

private:
    static app::config_paths_t paths(const std::string& user_conf) {
        app::config_paths_t p;
        p.user_conf = user_conf.c_str();
        return p;
    }
};

inline std::unique_ptr<user_config_t> user_store(const std::string& user_conf) {
    return std::make_unique<user_config_t>(user_conf);
}

}  // namespace account::test
