// app/config/config.h: config_t, the configuration object of every process: it
// builds the layered store with the layers its role selects, runs the
// start-up settings conversions and applies the trace level.
#pragma once

#include <cstdint>
#include <memory>

#include "app/config/config_store.h"
#include "base/text/string.h"
#include "base/threads/callback.h"

namespace app {

// Layer selection flags: bit (1 << id) loads that file layer. The table
// layers (1, 12, and 5 and 11 when embedded) are always loaded.
enum config_layer_flags_t : uint32_t {
    config_load_system = 1u << config_layer_system,
    config_load_user = 1u << config_layer_user,
    config_load_service = 1u << config_layer_service,
};

// Where the file layers live; an empty path leaves that layer out.
struct config_paths_t {
    base::string_t system_conf;
    base::string_t user_conf;
    base::string_t service_conf;
};

// Start-up hooks of later subsystems (the permission conversions).
// Registered by main before the first config_t; each member may be empty.
struct config_hooks_t {
    // Builds the store; without one the store is a vxcl_config_store_t,
    // whose cached overlay is installed once the layers are in.
    base::callback_t<std::unique_ptr<config_store_t>(config_store_t::owner_observer_t)> make_store;
    // Right after the system.conf layer is added.
    base::callback_t<void(config_store_t&)> after_system_layer;
    // Once per table layer, with that layer as read and write layer.
    base::callback_t<void(config_store_t&, int32_t)> table_conversion;
    // When both system.conf and service.conf are loaded.
    base::callback_t<void(config_store_t&)> settings_conversion;
};

// Appends a set of hooks (run in registration order).
void config_register_hooks(const config_hooks_t& hooks);
// Forgets every registered set (tests).
void config_clear_hooks();

class config_t {
public:
    // `kind`: the role's kind (20 system service, 10 local service, ...).
    // Throws what the store, a hook or a conversion throws.
    config_t(int32_t kind, uint32_t layer_flags, const config_paths_t& paths);
    config_t(const config_t&) = delete;
    config_t& operator=(const config_t&) = delete;
    virtual ~config_t();

    config_store_t& store() const { return *store_; }
    int32_t kind() const { return kind_; }

    // The store's owner observer: a local change of `layer` (13: several).
    // Does nothing here; the service broadcasts the change.
    virtual void on_config_changed(int32_t layer);

private:
    void run_conversions();
    void update_migration();
    void move_proxy_password();
    void apply_trace_level();

    int32_t kind_;
    std::unique_ptr<config_store_t> store_;
};

}  // namespace app
