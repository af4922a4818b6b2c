// bench/default_config.h: a settings store holding only the built-in
// defaults, for the GUI benchmarks' applications.
#pragma once

#include <string>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"

namespace bench {

// One per process, never freed: applications built during static
// destruction may still read it.
inline app::config_store_t& default_config() {
    static app::config_store_t* config = [] {
        auto* c = new app::config_store_t;
        const std::string& defaults = app::config_default_table();
        c->add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        return c;
    }();
    return *config;
}

}  // namespace bench
