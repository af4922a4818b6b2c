// app/config/config.cpp: building a process's configuration.
#include "app/config/config.h"

#include <mutex>
#include <vector>

#include "app/config/config_custom.h"
#include "app/config/config_defaults.h"
#include "app/config/vxcl_config_store.h"
#include "base/config/config_store.h"
#include "base/log/log.h"

namespace app {
namespace {

std::mutex hooks_mutex;
std::vector<config_hooks_t>& hook_list() {
    static std::vector<config_hooks_t> list;
    return list;
}

std::vector<config_hooks_t> hooks_copy() {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    return hook_list();
}

const base::logger_t& config_logger() {
    static const base::logger_t logger("config");
    return logger;
}

}  // namespace

void config_register_hooks(const config_hooks_t& hooks) {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    hook_list().push_back(hooks);
}

void config_clear_hooks() {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    hook_list().clear();
}

config_t::config_t(int32_t kind, uint32_t layer_flags, const config_paths_t& paths) : kind_(kind) {
    const std::vector<config_hooks_t> hooks = hooks_copy();
    config_store_t::owner_observer_t owner = [this](int32_t layer) { on_config_changed(layer); };
    for (const config_hooks_t& h : hooks)
        if (!store_ && h.make_store)
            store_ = h.make_store(owner);
    vxcl_config_store_t* overlaid = nullptr;
    if (!store_) {
        auto store = std::make_unique<vxcl_config_store_t>(owner);
        overlaid = store.get();
        store_ = std::move(store);
    }

    const std::string& defaults = config_default_table();
    store_->add_table_layer(config_layer_defaults, defaults.data(), defaults.size());
    if (const custom_entry_t* e = find_custom_entry("custom_defaults"))
        store_->add_table_layer(config_layer_custom_defaults,
                                reinterpret_cast<const char*>(e->data), e->length);
    if ((layer_flags & config_load_system) && !paths.system_conf.empty()) {
        store_->add_file_layer(config_layer_system, paths.system_conf);
        for (const config_hooks_t& h : hooks)
            h.after_system_layer.call_if_set(*store_);
    }
    // The account cache keeps the user's access token here: mode 0600 too.
    if ((layer_flags & config_load_user) && !paths.user_conf.empty())
        store_->add_file_layer(config_layer_user, paths.user_conf, true);
    // The private key and the password secrets live here: mode 0600.
    if ((layer_flags & config_load_service) && !paths.service_conf.empty())
        store_->add_file_layer(config_layer_service, paths.service_conf, true);
    if (const custom_entry_t* e = find_custom_entry("custom_overrides"))
        store_->add_table_layer(config_layer_custom_overrides,
                                reinterpret_cast<const char*>(e->data), e->length);
    const std::string& profiles = config_profile_table();
    store_->add_table_layer(config_layer_profiles, profiles.data(), profiles.size());
    // The last checked configuration is in force before the service fetches
    // one. Checked once every layer is in, so that a key placed in an
    // embedded override table counts too.
    if (overlaid && store_->find_layer(config_layer_system))
        overlaid->load_cached();

    for (int32_t id = 1; id <= 12; ++id) {
        config_layer_t* layer = store_->find_layer(id);
        if (!layer || !layer->is_table())
            continue;
        for (const config_hooks_t& h : hooks)
            h.table_conversion.call_if_set(*store_, id);
    }
    if (store_->find_layer(config_layer_system) && store_->find_layer(config_layer_service))
        for (const config_hooks_t& h : hooks)
            h.settings_conversion.call_if_set(*store_);
    update_migration();
    move_proxy_password();
    apply_trace_level();
}

config_t::~config_t() = default;

void config_t::on_config_changed(int32_t) {}

void config_t::update_migration() {
    // One-time: an update type 2 of older versions becomes 0. Only a process
    // that may write system.conf does it, so the version records it once.
    auto* system = static_cast<config_file_layer_t*>(store_->find_layer(config_layer_system));
    if (!system || !system->writable())
        return;
    base::string_t text;
    uint32_t version = 0, type = 0;
    if (!store_->get("qx.security.update_version", text) || !base::string_to_u32(text, version) ||
        version != 0)
        return;
    // The version is recorded only after the type was rewritten, so a
    // failed write (which the store logs) is retried by the next process.
    if (store_->get("qx.security.update_type", text) && base::string_to_u32(text, type) &&
        type == 2 && !store_->set(config_layer_system, "qx.security.update_type", "0"))
        return;
    (void)store_->set(config_layer_system, "qx.security.update_version", "1");
}

void config_t::move_proxy_password() {
    // system.conf is readable by every local user: the proxy password
    // belongs in service.conf (0600) with the other secrets. Only a process
    // that may write both moves it; a copy already in service.conf wins.
    auto* system = static_cast<config_file_layer_t*>(store_->find_layer(config_layer_system));
    config_layer_t* service = store_->find_layer(config_layer_service);
    if (!system || !system->writable() || !service)
        return;
    for (const char* name : {"qx.vexnet.proxy.pass", "qx.vexnet.proxy.pass_plain"}) {
        const base::string_t key(name);
        base::string_t text, own;
        if (!system->get(key, text))
            continue;
        if (!service->get(key, own) && !service->set(key, text)) {
            config_logger().error("%s could not be moved to service.conf", name);
            continue;  // the copy in system.conf stays until it can be moved
        }
        if (!store_->unset_in(config_layer_system, key))
            config_logger().error("%s could not be removed from system.conf", name);
    }
}

void config_t::apply_trace_level() {
    base::string_t text;
    uint32_t level = 0;
    if (!store_->get("qx.trace.level", text))
        return;
    if (!base::string_to_u32(text, level)) {
        config_logger().warning("qx.trace.level \"%s\" ignored", text.escape().c_str());
        return;
    }
    if (level != 0)
        base::log_set_max_level(level);
}

}  // namespace app
