#include "app/config/config.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_custom.h"
#include "app/config/config_defaults.h"
#include "app/config/config_value.h"
#include "base/log/log.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

// Resets the process-wide state config_t reads.
struct config_fixture_t {
    config_fixture_t() : saved_level(base::log_max_level()) {
        paths.system_conf = dir.file("system.conf").c_str();
        paths.user_conf = dir.file("user.conf").c_str();
        paths.service_conf = dir.file("service.conf").c_str();
    }
    ~config_fixture_t() {
        config_clear_hooks();
        set_custom_entries(nullptr, 0);
        base::log_set_max_level(saved_level);
    }
    test::temp_dir_t dir;
    config_paths_t paths;
    uint32_t saved_level;
};

const uint32_t all_files = config_load_system | config_load_user | config_load_service;

TEST(config_t, loads_the_selected_layers) {
    config_fixture_t f;
    const config_paths_t& paths = f.paths;
    const struct {
        const char* name;
        uint32_t flags;
        std::vector<int32_t> present;
        std::vector<int32_t> absent;
    } cases[] = {
        {"tables only", 0, {1, 12}, {5, 6, 7, 8, 11}},
        {"system and user", config_load_system | config_load_user, {1, 6, 7, 12}, {5, 8, 11}},
        {"every file", all_files, {1, 6, 7, 8, 12}, {5, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_t config(20, c.flags, paths);
        for (int32_t id : c.present)
            EXPECT_NE(config.store().find_layer(id), nullptr) << id;
        for (int32_t id : c.absent)
            EXPECT_EQ(config.store().find_layer(id), nullptr) << id;
    }
}

TEST(config_t, embedded_tables_become_layers_five_and_eleven) {
    config_fixture_t f;
    const config_paths_t& paths = f.paths;
    static const char defaults[] = "qx.custom_client_id=acme-7\nqx.ui.window_title=Acme\n";
    static const char overrides[] = "qx.features.vpn=false\n";
    static const uint8_t icon[] = {1, 2, 3};
    static const custom_entry_t entries[] = {
        {"custom_defaults", reinterpret_cast<const uint8_t*>(defaults), sizeof defaults - 1},
        {"custom_overrides", reinterpret_cast<const uint8_t*>(overrides), sizeof overrides - 1},
        {"custom_icon", icon, 3},
    };
    EXPECT_FALSE(custom_client_present());
    EXPECT_EQ(custom_client_id(), "");
    set_custom_entries(entries, 3);
    EXPECT_TRUE(custom_client_present());
    EXPECT_EQ(get_custom_client_id(), "acme-7");
    ASSERT_NE(find_custom_entry("custom_icon"), nullptr);
    EXPECT_EQ(find_custom_entry("custom_icon")->length, 3u);
    EXPECT_EQ(find_custom_entry("custom_logo"), nullptr);

    config_t config(10, 0, paths);
    base::string_t value;
    uint8_t locked = 0;
    int32_t layer = 0;
    EXPECT_TRUE(config.store().get("qx.ui.window_title", value, &locked, &layer));
    EXPECT_EQ(value, "Acme");
    EXPECT_EQ(layer, 5);
    EXPECT_TRUE(config.store().get("qx.features.vpn", value, &locked, &layer));
    EXPECT_EQ(value, "false");
    EXPECT_EQ(locked, 1);
}

// Which layers were there when each hook ran.
std::vector<std::string> hook_log;

std::string layers_of(config_store_t& store) {
    std::string s;
    for (int32_t id = 1; id <= 12; ++id)
        if (store.find_layer(id))
            s += std::to_string(id) + " ";
    return s;
}

TEST(config_t, hooks_run_at_their_points_of_the_start_up) {
    config_fixture_t f;
    const config_paths_t& paths = f.paths;
    hook_log.clear();
    config_hooks_t hooks;
    hooks.make_store = [](config_store_t::owner_observer_t owner) {
        hook_log.push_back("make_store");
        return std::make_unique<config_store_t>(std::move(owner));
    };
    hooks.after_system_layer = [](config_store_t& store) {
        hook_log.push_back("after system: " + layers_of(store));
    };
    hooks.table_conversion = [](config_store_t& store, int32_t layer) {
        hook_log.push_back("table " + std::to_string(layer) +
                           " is table: " + std::to_string(store.find_layer(layer)->is_table()));
    };
    hooks.settings_conversion = [](config_store_t& store) {
        hook_log.push_back("settings: " + layers_of(store));
    };
    config_register_hooks(hooks);
    { config_t config(20, all_files, paths); }
    const std::vector<std::string> expected = {
        "make_store",           "after system: 1 6 ",    "table 1 is table: 1",
        "table 12 is table: 1", "settings: 1 6 7 8 12 ",
    };
    EXPECT_EQ(hook_log, expected);

    hook_log.clear();
    {
        config_t config(10, config_load_user, paths);  // neither 6 nor 8
    }
    EXPECT_EQ(hook_log, (std::vector<std::string>{"make_store", "table 1 is table: 1",
                                                  "table 12 is table: 1"}));
}

TEST(config_t, trace_level_setting_sets_the_maximum_level) {
    config_fixture_t f;
    const config_paths_t& paths = f.paths;
    const struct {
        const char* text;
        uint32_t level;
    } cases[] = {
        {"#7", 7}, {"8", 8}, {"0", 6}, {"x", 6}, {"", 6}, {"-1", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        base::log_set_max_level(6);
        test::write_file(paths.system_conf.c_str(), std::string("qx.trace.level=") + c.text + "\n");
        config_t config(20, config_load_system, paths);
        EXPECT_EQ(base::log_max_level(), c.level);
    }
    base::log_set_max_level(6);
    config_t without(20, 0, paths);
    EXPECT_EQ(base::log_max_level(), 6u);
}

TEST(config_t, update_type_two_is_migrated_once) {
    config_fixture_t f;
    const config_paths_t& paths = f.paths;
    test::write_file(paths.system_conf.c_str(), "qx.security.update_type=2\n");
    {
        config_t config(20, config_load_system, paths);
        base::string_t value;
        EXPECT_TRUE(config.store().get("qx.security.update_type", value));
        EXPECT_EQ(value, "0");
    }
    EXPECT_EQ(test::read_file(paths.system_conf.c_str()),
              "qx.security.update_type=0\nqx.security.update_version=1\n");
    // Version 1: a later type 2 stays.
    config_t config(20, config_load_system, paths);
    EXPECT_TRUE(config.store().set(6, "qx.security.update_type", "2"));
    config_t again(20, config_load_system, paths);
    base::string_t value;
    EXPECT_TRUE(again.store().get("qx.security.update_type", value));
    EXPECT_EQ(value, "2");
}

TEST(config_t, the_proxy_password_moves_from_system_to_service_conf) {
    struct case_t {
        const char* name;
        const char* system;
        const char* service;
        const char* system_after;
        const char* service_after;
    };
    const case_t cases[] = {
        {"moved", "qx.vexnet.proxy.pass=6869\nqx.vexnet.direct=true\n", "",
         "qx.vexnet.direct=true\n", "qx.vexnet.proxy.pass=6869\n"},
        {"service's copy wins", "qx.vexnet.proxy.pass=6869\n", "qx.vexnet.proxy.pass=7070\n", "",
         "qx.vexnet.proxy.pass=7070\n"},
        {"plain text too", "qx.vexnet.proxy.pass_plain=hi\n", "", "",
         "qx.vexnet.proxy.pass_plain=hi\n"},
        {"nothing to move", "qx.vexnet.direct=false\n", "", "qx.vexnet.direct=false\n", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        config_fixture_t f;
        test::write_file(f.paths.system_conf.c_str(),
                         std::string("qx.security.update_version=1\n") + c.system);
        test::write_file(f.paths.service_conf.c_str(), c.service);
        { config_t config(20, all_files, f.paths); }
        EXPECT_EQ(test::read_file(f.paths.system_conf.c_str()),
                  std::string("qx.security.update_version=1\n") + c.system_after);
        EXPECT_EQ(test::read_file(f.paths.service_conf.c_str()), c.service_after);
    }
    // A process without service.conf (a user's) moves nothing.
    config_fixture_t f;
    test::write_file(f.paths.system_conf.c_str(), "qx.vexnet.proxy.pass=6869\n");
    { config_t config(20, config_load_system, f.paths); }
    EXPECT_NE(test::read_file(f.paths.system_conf.c_str()).find("qx.vexnet.proxy.pass=6869"),
              std::string::npos);
}

struct spy_config_t : config_t {
    using config_t::config_t;
    void on_config_changed(int32_t layer) override { layers.push_back(layer); }
    std::vector<int32_t> layers;
};

TEST(config_t, local_changes_reach_the_owner_and_reloads_do_not) {
    config_fixture_t f;
    const config_paths_t& paths = f.paths;
    spy_config_t config(20, all_files, paths);
    EXPECT_TRUE(config.store().set(8, "qx.vexnet.token_salt", "00"));
    EXPECT_EQ(config.layers, std::vector<int32_t>{8});
    config_t other(20, all_files, paths);
    EXPECT_TRUE(other.store().set(7, "qx.ui.lang", "fr"));
    EXPECT_TRUE(config.store().reload_layer(13));
    EXPECT_EQ(config.layers, std::vector<int32_t>{8});
    base::string_t value;
    EXPECT_TRUE(config.store().get("qx.ui.lang", value));
    EXPECT_EQ(value, "fr");
}

TEST(config_default_table, holds_the_profile_layer_and_every_fallback) {
    config_store_t store;
    const std::string& defaults = config_default_table();
    const std::string& profiles = config_profile_table();
    store.add_table_layer(1, defaults.data(), defaults.size());
    store.add_table_layer(12, profiles.data(), profiles.size());
    // Each built-in table line parses (no line is lost to a typo).
    const auto lines = [](const std::string& text) {
        size_t n = 0;
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            if (end > pos && text[pos] != '#')
                ++n;
            pos = end + 1;
        }
        return n;
    };
    config_pairs_t pairs;
    store.list_keys(pairs, "");
    // No key is listed twice, within a table or across the two.
    EXPECT_EQ(pairs.size(), lines(defaults) + lines(profiles));

    const struct {
        const char* key;
        const char* value;
        uint8_t locked;
    } cases[] = {
        {"qx.vexnet.relay.fatal_result", "0.0", 0},
        {"qx.session.timeout.monitor_switch.after_mouse", "5000", 0},
        {"qx.privacy.screen_frame.color.watched", "#EF443B80", 0},
        {"qx.vexnet.ca_certs", "", 0},
        {"qx.security.permission_profiles._full_access.permissions.vpn", "1", 1},
        {"qx.security.permission_profiles._full_access.permissions.modify_forbidden_windows", "0",
         1},
        {"qx.security.permission_profiles._screen_sharing.permissions.input", "0", 1},
        {"qx.security.permission_profiles.define._unattended_access", "_unattended_access", 1},
        {"qx.security.permission_profiles.permissions.sas", "0", 0},
        {"qx.security.permission_profiles._default.changeable_in_accept_window.sas", "1", 0},
        {"qx.security.tcp_tunnel", "false", 0},
        {"qx.security.uaccess.tcp_tunnel", "true", 0},
        {"qx.security.clipboard.files", "true", 0},
        {"qx.features.vexnet_config_layer", "true", 0},
        {"qx.discovery.multicast_ip", "239.255.102.18", 0},
        {"qx.session.limit_outgoing", "0", 0},
        {"qx.session_warning.show", "0", 0},
        {"qx.telemetry.consent", "0", 0},
        {"qx.telemetry.mode", "1", 0},
        {"qx.features.payload_reader", "true", 0},
        {"qx.features.two_factor_auth", "true", 0},
        {"qx.files.enable_parent_folder", "true", 0},
        {"qx.ui.cfg_enable_wol", "true", 0},
        {"qx.ui.window_title", "Quenlix", 0},
        {"qx.vexnet.did.hash", "0", 0},
        {"qx.vexnet.conn_methods",
         "connect:443;connect:80;socks:443;direct:443;direct:80;direct:6568", 0},
        {"qx.security.update_channel", "main", 0},
        {"qx.security.enabled", "false", 0},
        {"qx.audio.transmit_device_state", "0", 0},
        {"qx.vpn.default_netmask", "4294967292", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        base::string_t value = "<none>";
        uint8_t locked = 9;
        EXPECT_TRUE(store.get(c.key, value, &locked));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(locked, c.locked);
    }
    // Secrets are never built in: every password, salt, private key and
    // token key is empty, the generated profile passwords included.
    const std::set<std::string> secret_words = {"pwd",
                                                "pass",
                                                "pass_plain",
                                                "salt",
                                                "pkey",
                                                "pwd_hash",
                                                "pwd_salt",
                                                "token_salt",
                                                "two_factor_key",
                                                "auth_tokens",
                                                "connect_volatile_tokens",
                                                "accept_volatile_tokens"};
    size_t secrets = 0;
    for (const auto& [key, value] : pairs) {
        const std::string name = key.c_str();
        if (!secret_words.count(name.substr(name.rfind('.') + 1)))
            continue;
        SCOPED_TRACE(name);
        ++secrets;
        EXPECT_EQ(value, "");
    }
    EXPECT_GE(secrets, 19u);

    // Layer 12 holds profile definitions only.
    config_layer_t* layer = store.find_layer(12);
    base::string_t value;
    EXPECT_FALSE(layer->get("qx.security.permission_profiles.permissions.sas", value));
    EXPECT_FALSE(layer->get("qx.vexnet.relay.state", value));
}

}  // namespace
}  // namespace app
