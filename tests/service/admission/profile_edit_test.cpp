#include <string>

#include <gtest/gtest.h>

#include "base/text/translation.h"
#include "service/admission/access_password.h"
#include "service/admission/profile_store.h"
#include "tests/service/profile_fixture.h"
#include "tests/support/child_process.h"

namespace service {
namespace {

using test::files;
using test::profile_config_t;

const char* const english_messages =
    "qx.cfg.sec.perm.profile.error.already_exists=A profile with this name already exists.\n"
    "qx.cfg.sec.perm.profile.error.removed=This profile was removed.\n"
    "qx.cfg.sec.perm.profile.error.illegal_char=The profile name contains invalid characters "
    "(%s).\n"
    "qx.cfg.sec.perm.profile.error.must_not_start_with=The profile name must not start with "
    "'%s'.\n"
    "qx.cfg.sec.perm.profile.error.empty=The profile name must not be empty.\n"
    "qx.cfg.sec.perm.profile.error.too_long=The profile name is too long.\n"
    "qx.cfg.sec.perm.profile.names.default=Default\n"
    "qx.cfg.sec.perm.profile.names.full_access=Full Access\n"
    "qx.cfg.sec.perm.profile.names.screen_sharing=Screen Sharing\n"
    "qx.cfg.sec.perm.profile.names.unattended_access=Unattended Access\n"
    "qx.cfg.sec.perm.profile.names.previous_session=Previous Session\n"
    "qx.cfg.sec.perm.profile.names.custom_permissions=Custom Permissions\n"
    "qx.cfg.sec.perm.profile.names.session_invitation=Session Invitation\n"
    "qx.cfg.sec.perm.profile.names.file_transfer=File Transfer\n";

std::string repeat(const std::string& piece, size_t n) {
    std::string out;
    while (n--)
        out += piece;
    return out;
}

TEST(check_new_name, name_rules) {
    profile_config_t config(
        files().system("qx.security.permission_profiles.define.E1=ex.ist\n"
                       "qx.security.permission_profiles.define.R1=gone\n"
                       "qx.security.permission_profiles.R1.removed=1\n"));
    permission_profile_store_t store(&config.store());
    base::translation_table_t english(english_messages, "", "");
    struct case_t {
        std::string name;
        const char* message;  // "" when the name passes
    };
    const case_t cases[] = {
        {" Team ", ""},
        {"a.b", "The profile name contains invalid characters (.)."},
        {"x,y:z", "The profile name contains invalid characters (:,)."},
        {"a=b;c", "The profile name contains invalid characters (;=)."},
        {"_x", "The profile name must not start with '_'."},
        {"--x", "The profile name must not start with '--'."},
        {"-x", ""},
        {"a_b", ""},
        {"", "The profile name must not be empty."},
        {" \t\r\n ", "The profile name must not be empty."},
        {std::string(128, 'n'), ""},
        {std::string(129, 'n'), "The profile name is too long."},
        {repeat("\xe2\x82\xac", 43), "The profile name is too long."},
        {repeat("\xe2\x82\xac", 42), ""},
        {"Full Access", "A profile with this name already exists."},
        {"ex.ist", "A profile with this name already exists."},
        {"gone", "This profile was removed."},
        {"_default", "A profile with this name already exists."},
        {"%s%n", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const name_check_result_t with = store.check_new_name(c.name.c_str(), &english);
        EXPECT_EQ(with.ok, *c.message == 0);
        EXPECT_EQ(with.message, c.message);
        const name_check_result_t without = store.check_new_name(c.name.c_str(), nullptr);
        EXPECT_TRUE(without.message.empty());
        if (c.name != "Full Access")
            EXPECT_EQ(without.ok, with.ok);
        else
            EXPECT_TRUE(without.ok);
    }
}

TEST(profile_editing, create_rename_and_remove_a_user_profile) {
    profile_config_t config;
    permission_profile_store_t store(&config.store());
    store.create_profile(" Team ");
    ASSERT_TRUE(store.profile_exists(" Team "));
    const base::string_t id = store.profile_id(" Team ");
    // 64 random bits in upper-case hexadecimal.
    EXPECT_GE(id.length(), 1u);
    EXPECT_LE(id.length(), 16u);
    EXPECT_EQ(std::string(id.c_str()).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_TRUE(config.file_has("system.conf", "define." + std::string(id.c_str()) + "= Team \n"));

    store.rename_profile(" Team ", "bad.name");  // refused silently
    EXPECT_TRUE(store.profile_exists(" Team "));
    store.rename_profile(" Team ", "Crew");
    EXPECT_TRUE(store.profile_exists("Crew"));
    EXPECT_EQ(store.profile_id("Crew"), id);

    permission_profile_t p = permission_profile_t::make_undefined();
    p.set_permission(perm_vpn, true);
    store.set_permissions("Crew", p);
    p.set_enabled(false);
    store.set_profile_enabled("Crew", p);
    store.set_profile_password("Crew", "Sesame-Open-42");
    const std::string prefix = "qx.security.permission_profiles." + std::string(id.c_str()) + ".";
    EXPECT_TRUE(config.file_has("system.conf", prefix + "permissions.vpn=1\n"));
    EXPECT_TRUE(config.file_has("system.conf", prefix + "enabled=0\n"));
    EXPECT_TRUE(config.file_has("service.conf", prefix + "pwd="));

    EXPECT_TRUE(store.remove_profile("Crew"));
    EXPECT_FALSE(config.file_has("system.conf", std::string(id.c_str())));
    EXPECT_FALSE(config.file_has("service.conf", std::string(id.c_str())));
    EXPECT_FALSE(store.remove_profile("Crew"));
}

TEST(profile_editing, can_create_zero_writes_nothing) {
    profile_config_t config(files().service("qx.security.permission_profiles.can_create=0\n"));
    permission_profile_store_t store(&config.store());
    const std::string before = config.text("system.conf");
    store.create_profile("Team");
    store.rename_profile("_default", "Other");
    EXPECT_EQ(config.text("system.conf"), before);
}

TEST(profile_editing, unattended_access_is_created_under_its_own_id) {
    profile_config_t config(
        files().system("qx.security.permission_profiles._unattended_access.removed=1\n"));
    permission_profile_store_t store(&config.store());
    EXPECT_FALSE(store.profile_exists("_unattended_access"));
    store.create_profile("_unattended_access");
    EXPECT_TRUE(config.file_has(
        "system.conf",
        "qx.security.permission_profiles.define._unattended_access=_unattended_access\n"));
}

TEST(profile_editing, permissions_without_input_drop_what_needs_input) {
    profile_config_t config;
    permission_profile_store_t store(&config.store());
    permission_profile_t p = permission_profile_t::make_undefined();
    p.set_permission(perm_input, false);
    for (uint32_t i : {perm_block_input, perm_sas, perm_lock_desk, perm_privacy_feature,
                       perm_restart, perm_clipboard})
        p.set_permission(i, true);
    store.set_permissions("_default", p);
    const std::string prefix = "qx.security.permission_profiles._default.permissions.";
    for (const char* word : {"block_input", "sas", "lock_desk", "privacy_feature", "restart"})
        EXPECT_TRUE(config.file_has("system.conf", prefix + word + "=0\n")) << word;
    EXPECT_TRUE(config.file_has("system.conf", prefix + "clipboard=1\n"));
    EXPECT_FALSE(config.file_has("system.conf", prefix + "vpn="));  // undefined
    // The legacy flags follow for _default.
    EXPECT_TRUE(config.file_has("system.conf", "qx.security.sync_clipbrd=true\n"));
    EXPECT_TRUE(config.file_has("system.conf", "qx.security.block_input=false\n"));
}

TEST(profile_editing, base_profiles_survive_removal_and_the_access_password_goes) {
    profile_config_t config;
    permission_profile_store_t store(&config.store());
    store.set_profile_password("_unattended_access", "Sesame-Open-42");
    base::string_t own, access;
    ASSERT_TRUE(config.store().get("qx.security.permission_profiles._unattended_access.pwd", own));
    ASSERT_TRUE(config.store().get("qx.vexnet.pwd_hash", access));
    EXPECT_EQ(own, access);
    EXPECT_FALSE(config.file_has("system.conf", "pwd"));
    EXPECT_TRUE(store.remove_profile("_default"));
    EXPECT_TRUE(store.remove_profile("_unattended_access"));
    EXPECT_EQ(store.list_ids(false, false, false).count(), 4u);
    EXPECT_FALSE(config.file_has("service.conf", "pwd"));
    EXPECT_FALSE(store.verify_password("Sesame-Open-42"));
}

TEST(profile_editing, empty_password_removes_the_pair) {
    profile_config_t config;
    permission_profile_store_t store(&config.store());
    store.set_profile_password("_full_access", "Sesame-Open-42");
    EXPECT_TRUE(store.load_profile("_full_access").has_password_hash());
    store.set_profile_password("_full_access", "");
    EXPECT_FALSE(store.load_profile("_full_access").has_password_hash());
    EXPECT_FALSE(store.verify_password("Sesame-Open-42"));
}

TEST(profile_editing, a_copy_in_system_conf_is_emptied_when_the_password_changes) {
    profile_config_t config(
        files().system("qx.security.permission_profiles._default.pwd=\n").no_convert());
    config.set(layer_system, "qx.security.permission_profiles._default.pwd", "ab");
    permission_profile_store_t store(&config.store());
    store.set_profile_password("_default", "Sesame-Open-42");
    EXPECT_TRUE(config.file_has("system.conf", "qx.security.permission_profiles._default.pwd=\n"));
    EXPECT_TRUE(store.verify_password("Sesame-Open-42"));
}

TEST(profile_editing, two_processes_setting_two_passwords_at_once_keep_both) {
    ::test::temp_dir_t dir;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ::test::child_process_t first({::test::helper_path("service_profile_password"), dir.path(),
                                       "_default", "First-Secret-" + std::to_string(round)});
        ::test::child_process_t second({::test::helper_path("service_profile_password"), dir.path(),
                                        "_full_access", "Second-Secret-" + std::to_string(round)});
        ASSERT_EQ(first.wait_exit_for(60000), 0);
        ASSERT_EQ(second.wait_exit_for(60000), 0);
    }
    app::config_store_t store;
    const std::string& defaults = app::config_default_table();
    store.add_table_layer(layer_defaults, defaults.data(), defaults.size());
    store.add_file_layer(layer_system, dir.file("system.conf").c_str());
    store.add_file_layer(layer_service, dir.file("service.conf").c_str(), true);
    const std::string& profiles = app::config_profile_table();
    store.add_table_layer(layer_profiles, profiles.data(), profiles.size());
    permission_profile_store_t view(&store);
    EXPECT_TRUE(view.verify_password("First-Secret-4"));
    EXPECT_TRUE(view.verify_password("Second-Secret-4"));
    const std::string service = ::test::read_file(dir.file("service.conf"));
    for (const char* k :
         {"_default.pwd=", "_default.salt=", "_full_access.pwd=", "_full_access.salt="})
        EXPECT_NE(service.find(k), std::string::npos) << k;
}

uint64_t always_one() { return 1; }

TEST(profile_editing_death, programming_errors_end_the_process) {
    EXPECT_DEATH(
        {
            profile_config_t config;
            permission_profile_store_t store(&config.store());
            store.set_profile_password("_default", "Sesame-Open-42");
            store.set_profile_password("_full_access", "Sesame-Open-42");
        },
        "already has the password");
    EXPECT_DEATH(
        {
            profile_config_t config(
                files().system("qx.security.permission_profiles.define.1=taken\n"));
            permission_profile_store_t store(&config.store());
            store.set_random_source(always_one);
            (void)store.new_profile_id();
        },
        "512");
    EXPECT_DEATH(
        {
            profile_config_t config;
            permission_profile_store_t store(&config.store());
            store.take_snapshot();
            store.create_profile("x");
        },
        "detached");
    EXPECT_DEATH(
        {
            profile_config_t config;
            permission_profile_store_t store(&config.store());
            (void)store.profile_id("no such profile");
        },
        "no such profile");
}

TEST(profile_editing, new_ids_skip_taken_ones) {
    profile_config_t config(files().system("qx.security.permission_profiles.define.1=taken\n"));
    permission_profile_store_t store(&config.store());
    static int draws;
    draws = 0;
    store.set_random_source([]() -> uint64_t { return ++draws < 5 ? 1 : 0xABCDEF; });
    EXPECT_EQ(store.new_profile_id(), "ABCDEF");
    EXPECT_EQ(draws, 5);
}

}  // namespace
}  // namespace service
