#include "service/admission/permission_profile.h"

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "app/roles/service_hooks.h"
#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/text/encoding.h"
#include "base/text/translation.h"
#include "tests/service/profile_fixture.h"

namespace service {
namespace {

using test::files;
using test::profile_config_t;

// Cell of the fresh-installation table: value and locked flag.
struct cell_t {
    int32_t value;
    bool locked;
};

// Granted for _default unless tcp_tunnel, privacy_feature or
// modify_forbidden_windows; _full_access all but the last; nothing for
// _screen_sharing; _unattended_access all but the last.
cell_t expected_cell(const std::string& id, uint32_t index) {
    const bool mfw = index == perm_modify_forbidden_windows;
    if (id == "_default")
        return {mfw || index == perm_tcp_tunnel || index == perm_privacy_feature ? 0 : 1, mfw};
    if (id == "_full_access")
        return {mfw ? 0 : 1, true};
    if (id == "_screen_sharing")
        return {0, true};
    return {mfw ? 0 : 1, mfw};
}

void expect_fresh_profiles(const base::config_store_t& config) {
    for (const std::string id :
         {"_default", "_full_access", "_screen_sharing", "_unattended_access"}) {
        SCOPED_TRACE(id);
        const permission_profile_t p = permission_profile_t::load(config, id.c_str());
        EXPECT_EQ(p.name(), id.c_str());
        for (uint32_t i = 0; i < permission_count; ++i) {
            SCOPED_TRACE(permission_name(i));
            const cell_t want = expected_cell(id, i);
            EXPECT_EQ(p.permission_value(i), want.value);
            EXPECT_EQ(p.permission_locked(i), want.locked);
            EXPECT_EQ(p.changeable_value(i), 1);
        }
        EXPECT_EQ(p.enabled_value(), 1);
        EXPECT_EQ(p.enabled_locked(), id == "_default");
        EXPECT_EQ(p.show_value(), 1);
        EXPECT_EQ(p.show_locked(), id == "_full_access" || id == "_screen_sharing");
        EXPECT_EQ(p.can_switch_value(), 1);
        EXPECT_FALSE(p.has_password_hash());
    }
}

TEST(permission_profile, fresh_installation_loads_the_built_in_table) {
    profile_config_t config;
    expect_fresh_profiles(config.store());
}

TEST(permission_profile, the_start_up_hooks_of_a_process_configuration_give_the_same_table) {
    ::test::temp_dir_t dir;
    app::register_permission_conversions();
    app::config_paths_t paths;
    paths.system_conf = dir.file("system.conf").c_str();
    paths.user_conf = dir.file("user.conf").c_str();
    paths.service_conf = dir.file("service.conf").c_str();
    app::config_t config(
        0, app::config_load_system | app::config_load_user | app::config_load_service, paths);
    expect_fresh_profiles(config.store());
    // The conversion ran once and recorded it in system.conf.
    EXPECT_NE(::test::read_file(dir.file("system.conf"))
                  .find("qx.security.permission_profiles.version=1"),
              std::string::npos);
}

TEST(permission_profile, absent_keys_load_as_denied_never_undefined) {
    app::config_store_t store;  // no layer at all
    const permission_profile_t p = permission_profile_t::load(store, "X");
    for (uint32_t i = 0; i < permission_count; ++i) {
        EXPECT_EQ(p.permission_value(i), 0);
        EXPECT_EQ(p.changeable_value(i), 0);
    }
    EXPECT_EQ(p.enabled_value(), 0);
    EXPECT_EQ(p.show_value(), 0);
    EXPECT_EQ(p.can_switch_value(), 0);
    EXPECT_TRUE(p.name().empty());
}

TEST(permission_profile, access_password_digest_without_its_salt_loads_empty) {
    app::config_store_t store;
    const char table[] = "qx.vexnet.pwd_hash=abcd\n";
    store.add_table_layer(layer_defaults, table, sizeof table - 1);
    EXPECT_FALSE(permission_profile_t::load(store, "_unattended_access").has_password_hash());
    const char service_table[] = "qx.vexnet.pwd_salt=00\n";
    store.add_table_layer(layer_service, service_table, sizeof service_table - 1);
    const permission_profile_t p = permission_profile_t::load(store, "_unattended_access");
    EXPECT_EQ(p.password_hash(), "abcd");
    EXPECT_EQ(p.password_salt(), "00");
}

TEST(permission_profile, malformed_flag_abandons_the_load) {
    profile_config_t config(
        files().system("qx.security.permission_profiles.X.permissions.vpn=yes\n"
                       "qx.security.permission_profiles.define.X=X\n"));
    try {
        (void)permission_profile_t::load(config.store(), "X");
        FAIL() << "no exception";
    } catch (const base::strconv_exception_t& e) {
        EXPECT_NE(std::string(e.what()).find("\"yes\" -> bool"), std::string::npos) << e.what();
    }
}

TEST(permission_profile, text_form_has_a_fixed_size_and_little_endian_values) {
    permission_profile_t p = permission_profile_t::make_undefined();
    p.set_name("ab");
    EXPECT_EQ(p.to_text().length(), 390u);
    p.set_permission(perm_audio, true);
    p.set_enabled(true);
    const base::string_t text = p.to_text();
    ASSERT_EQ(text.length(), 390u);
    // name: 00000002 6162; permissions: 00000044 then index 0 = 2, index 1 = 1.
    EXPECT_EQ(std::string(text.c_str()).substr(0, 12), "000000026162");
    EXPECT_EQ(std::string(text.c_str()).substr(12, 24), "000000440200000001000000");
    permission_profile_t back;
    ASSERT_TRUE(back.from_text(text));
    EXPECT_EQ(back.name(), "ab");
    EXPECT_EQ(back.permission_value(perm_input), 2);
    EXPECT_EQ(back.permission_value(perm_audio), 1);
    EXPECT_EQ(back.enabled_value(), 1);
    EXPECT_EQ(back.show_value(), 2);
}

TEST(permission_profile, a_name_of_nul_bytes_survives_round_trips) {
    // Kept fuzz input: a four-byte name of NULs once lost a byte per trip.
    permission_profile_t p;
    p.set_name(base::string_t::from_bytes("\0\0\0\0", 4));
    permission_profile_t back;
    ASSERT_TRUE(back.from_text(p.to_text()));
    EXPECT_EQ(back.name().length(), 4u);
    EXPECT_EQ(back.to_text(), p.to_text());
}

TEST(permission_profile, malformed_text_forms_are_refused) {
    const std::string good = permission_profile_t().to_text().c_str();
    // Offsets (in hex characters) of the three block lengths of a nameless profile.
    const size_t first = 8, second = first + 8 + 136, third = second + 8 + 34;
    auto with = [&](size_t at, const char* length) {
        std::string s = good;
        s.replace(at, 8, length);
        return s;
    };
    const std::string cases[] = {
        "",
        "zz",
        good.substr(0, good.size() - 2),
        with(first, "00000045"),
        with(second, "00000010"),
        with(third, "00000043"),
        with(0, "ffffffff"),  // a name longer than the stream: nothing allocated
        with(first, "ffffffff"),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        permission_profile_t p;
        EXPECT_FALSE(p.from_text(text.c_str()));
        EXPECT_THROW(permission_profile_t::decode(text.c_str()), base::strconv_exception_t);
    }
    try {
        (void)permission_profile_t::decode("00");
    } catch (const base::strconv_exception_t& e) {
        EXPECT_NE(std::string(e.what()).find("app::permission_profile_t"), std::string::npos);
    }
}

TEST(permission_profile, scam_protection_takes_only_the_shared_switch_and_changeable_keys) {
    profile_config_t config(
        files().system("qx.security.permission_profiles.can_switch_profile=0\n"
                       "qx.security.permission_profiles."
                       "changeable_in_accept_window.vpn=f\n"));
    const permission_profile_t p = permission_profile_t::make_scam_protection(config.store());
    EXPECT_EQ(p.name(), "_scam_protection");
    EXPECT_EQ(p.enabled_value(), 1);
    EXPECT_EQ(p.show_value(), 0);
    EXPECT_EQ(p.can_switch_value(), 0);
    EXPECT_EQ(p.changeable_value(perm_vpn), 0);
    EXPECT_EQ(p.changeable_value(perm_audio), 1);
    EXPECT_TRUE(p.granted_permissions().empty());
}

TEST(permission_profile, scam_protection_with_a_malformed_shared_flag_throws) {
    profile_config_t config(
        files().system("qx.security.permission_profiles.changeable_in_accept_window.vpn=\n"));
    EXPECT_THROW(permission_profile_t::make_scam_protection(config.store()),
                 base::strconv_exception_t);
}

TEST(permission_profile_death, an_id_nobody_bears_has_no_name) {
    EXPECT_DEATH(
        {
            profile_config_t config;
            permission_profile_store_t store(&config.store());
            (void)resolve_profile_name(store, "NOPE");
        },
        "NOPE");
}

TEST(permission_profile, value_arrays) {
    const permission_values_t undefined = undefined_permission_values();
    ASSERT_EQ(undefined.count(), permission_count);
    for (uint32_t i = 0; i < permission_count; ++i)
        EXPECT_EQ(undefined[i], 2u);
    // audio, input, clipboard, ... in the list become indices 1, 0, 2, ...
    const uint32_t list[permission_count] = {10, 11, 12, 13, 14, 15, 16, 17, 18,
                                             19, 20, 21, 22, 23, 24, 25, 26};
    const permission_values_t values = permission_values_from_list(list);
    EXPECT_EQ(values[perm_audio], 10u);
    EXPECT_EQ(values[perm_input], 11u);
    EXPECT_EQ(values[perm_clipboard_files], 13u);
    EXPECT_EQ(values[perm_privacy_feature], 24u);
    EXPECT_EQ(values[perm_record_session], 25u);
    EXPECT_EQ(values[perm_modify_forbidden_windows], 26u);
    EXPECT_THROW(values[17], base::invalid_argument_exception_t);
}

TEST(permission_profile, display_names_and_summary) {
    EXPECT_EQ(profile_display_name("_full_access", nullptr), "Full Access");
    EXPECT_EQ(profile_display_name("ABC", nullptr), "ABC");
    EXPECT_EQ(profile_id_from_display_name("Possible Scam Detected", nullptr), "_scam_protection");
    EXPECT_EQ(profile_id_from_display_name("Nothing like it", nullptr), "Nothing like it");
    base::translation_table_t german("qx.cfg.sec.perm.profile.names.default=Standard\n", "", "");
    EXPECT_EQ(profile_display_name("_default", &german), "Standard");
    EXPECT_EQ(profile_id_from_display_name("Standard", &german), "_default");
    EXPECT_TRUE(is_classic_builtin_profile("_unattended_access"));
    EXPECT_FALSE(is_classic_builtin_profile("_scam_protection"));

    permission_profile_t p;
    p.set_permission(perm_input, true);
    const std::string summary = permission_summary_text(p).c_str();
    EXPECT_EQ(summary.rfind("\n\tinput: Y;\n\taudio: N;\n\t", 0), 0u) << summary;
    EXPECT_NE(summary.find("mouse pointer: N;\n\tmodify_forbidden_windows: N;\n\t"),
              std::string::npos);
}

// --- Migration.

TEST(permission_profile_migration, legacy_flags_become_profile_keys_and_t_counts_as_true) {
    profile_config_t config(
        files().system("qx.security.vpn=t\nqx.security.uaccess.restart=false\n").no_convert());
    migrate_legacy_permissions(config.store(), layer_system);
    EXPECT_TRUE(config.file_has("system.conf",
                                "qx.security.permission_profiles._default.permissions.vpn=1\n"));
    EXPECT_TRUE(config.file_has(
        "system.conf",
        "qx.security.permission_profiles._unattended_access.permissions.restart=0\n"));
    // The legacy keys stay.
    EXPECT_TRUE(config.file_has("system.conf", "qx.security.vpn=t\n"));
}

TEST(permission_profile_migration, malformed_legacy_flag_throws) {
    profile_config_t config(files().system("qx.security.vpn=yes\n").no_convert());
    EXPECT_THROW(migrate_legacy_permissions(config.store(), layer_system),
                 base::strconv_exception_t);
}

TEST(permission_profile_migration, password_is_copied_only_when_digest_and_salt_are_set) {
    {
        profile_config_t config(files()
                                    .service("qx.vexnet.pwd_hash=aa\nqx.vexnet.pwd_salt=\n"
                                             "qx.security.uaccess.vpn=true\n")
                                    .no_convert());
        migrate_legacy_permissions(config.store(), layer_system, layer_service);
        EXPECT_TRUE(config.file_has(
            "system.conf", "qx.security.permission_profiles._unattended_access.permissions.vpn=1"));
        EXPECT_FALSE(config.file_has("service.conf", "_unattended_access.pwd"));
    }
    {
        profile_config_t config(
            files().service("qx.vexnet.pwd_hash=aa\nqx.vexnet.pwd_salt=bb\n").no_convert());
        migrate_legacy_permissions(config.store(), layer_system, layer_service);
        // The digest goes to service.conf, never to the world-readable system.conf.
        EXPECT_TRUE(config.file_has("service.conf",
                                    "qx.security.permission_profiles._unattended_access.pwd=aa\n"));
        EXPECT_TRUE(config.file_has(
            "service.conf", "qx.security.permission_profiles._unattended_access.salt=bb\n"));
        EXPECT_FALSE(config.file_has("system.conf", ".pwd="));
        EXPECT_FALSE(config.file_has("system.conf", ".salt="));
    }
}

TEST(permission_profile_migration, layout_conversion_runs_once) {
    profile_config_t config;  // converted
    EXPECT_TRUE(config.file_has("system.conf",
                                "qx.security.permission_profiles._default.permissions.sas=1\n"));
    const std::string system_before = config.text("system.conf");
    const std::string service_before = config.text("service.conf");
    config.set(layer_system, "qx.security.permission_profiles._default.permissions.sas", "0");
    const std::string changed = config.text("system.conf");
    permission_profile_store_t(&config.store()).migrate_layout();
    EXPECT_EQ(config.text("system.conf"), changed);
    EXPECT_EQ(config.text("service.conf"), service_before);
    EXPECT_NE(system_before, changed);
}

TEST(permission_profile_migration, digests_left_in_system_conf_move_to_service_conf) {
    profile_config_t config(files()
                                .system("qx.security.permission_profiles.define.U=U\n"
                                        "qx.security.permission_profiles.U.pwd=11\n"
                                        "qx.security.permission_profiles.U.salt=22\n"
                                        "qx.security.permission_profiles._default.pwd=33\n")
                                .service("qx.security.permission_profiles._default.pwd=44\n"));
    EXPECT_FALSE(config.file_has("system.conf", "pwd=1"));
    EXPECT_FALSE(config.file_has("system.conf", "salt=2"));
    EXPECT_FALSE(config.file_has("system.conf", "pwd=3"));
    EXPECT_TRUE(config.file_has("service.conf", "qx.security.permission_profiles.U.pwd=11\n"));
    EXPECT_TRUE(config.file_has("service.conf", "qx.security.permission_profiles.U.salt=22\n"));
    // service.conf's own value was the one in force and stays.
    EXPECT_TRUE(
        config.file_has("service.conf", "qx.security.permission_profiles._default.pwd=44\n"));
    const permission_profile_t u = permission_profile_t::load(config.store(), "U");
    EXPECT_EQ(u.password_hash(), "11");
}

TEST(permission_profile_migration, legacy_flags_follow_written_permissions) {
    profile_config_t config;
    permission_profile_t p = permission_profile_t::make_undefined();
    p.set_permission(perm_clipboard, true);
    write_legacy_permission_flags(config.store(), "", p);
    EXPECT_TRUE(config.file_has("system.conf", "qx.security.sync_clipbrd=true\n"));
    // Undefined counts as not granted.
    EXPECT_TRUE(config.file_has("system.conf", "qx.security.hear_audio=false\n"));
    p.set_changeable(perm_vpn, false);
    write_changeable_value(config.store(), "k.three", perm_vpn, p);
    write_changeable_value(config.store(), "k.four", perm_audio, p);
    EXPECT_TRUE(config.file_has("system.conf", "k.three=0\n"));
    EXPECT_FALSE(config.file_has("system.conf", "k.four="));
    write_permission_value(config.store(), "k.two", perm_audio, p);
    write_permission_value(config.store(), "k.one", perm_clipboard, p);
    EXPECT_FALSE(config.file_has("system.conf", "k.two="));
    EXPECT_TRUE(config.file_has("system.conf", "k.one=1\n"));
}

}  // namespace
}  // namespace service
