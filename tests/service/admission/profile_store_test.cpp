#include "service/admission/profile_store.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/encoding.h"
#include "base/text/translation.h"
#include "service/admission/access_password.h"
#include "tests/service/profile_fixture.h"
#include "tests/support/trace_capture.h"

namespace service {
namespace {

using test::files;
using test::profile_config_t;

std::vector<std::string> as_vector(const base::string_list_t& list) {
    std::vector<std::string> out;
    for (const base::string_t& s : list)
        out.push_back(s.c_str());
    return out;
}

using names_t = std::vector<std::string>;
const names_t base_four = {"_default", "_screen_sharing", "_full_access", "_unattended_access"};

std::string define(const std::string& id, const std::string& name) {
    return "qx.security.permission_profiles.define." + id + "=" + name + "\n";
}
std::string key(const std::string& id, const std::string& tail, const std::string& value) {
    return "qx.security.permission_profiles." + id + "." + tail + "=" + value + "\n";
}

TEST(permission_profile_store, without_definitions_every_list_is_empty) {
    app::config_store_t store;
    const char table[] = "qx.features.unattended=true\n";
    store.add_table_layer(1, table, sizeof table - 1);
    permission_profile_store_t profiles(&store);
    EXPECT_TRUE(profiles.list_ids(true, false, true).empty());
    EXPECT_TRUE(profiles.profile_names(true, false).empty());
    EXPECT_TRUE(profiles.password_salts().empty());
    EXPECT_TRUE(profiles.password_hashes().empty());
}

TEST(permission_profile_store, listing_order_and_filters) {
    profile_config_t config(files()
                                .system(define("B1", "b") + define("A1", "A") +
                                        define("U2", "alpha") + key("A1", "enabled", "0") +
                                        key("B1", "show_in_accept_window", "0") +
                                        key("U2", "removed", "maybe"))
                                .overrides(define("Z1", "zeta")));
    permission_profile_store_t store(&config.store());
    EXPECT_EQ(
        as_vector(store.list_ids(false, false, false)),
        (names_t{"_default", "_screen_sharing", "_full_access", "_unattended_access", "Z1", "B1"}));
    EXPECT_EQ(as_vector(store.list_ids(true, false, false)),
              (names_t{"_default", "_screen_sharing", "_full_access", "_unattended_access", "Z1",
                       "A1", "B1"}));
    // A removed value that is no flag hides the profile from the listing.
    EXPECT_EQ(as_vector(store.list_ids(true, true, true)),
              (names_t{"_default", "_screen_sharing", "_full_access", "_unattended_access", "Z1",
                       "A1", "U2"}));
    EXPECT_EQ(as_vector(store.profile_names(true, false)),
              (names_t{"_default", "_screen_sharing", "_full_access", "_unattended_access", "zeta",
                       "A", "b"}));
    EXPECT_EQ(as_vector(store.user_profile_names()), (names_t{"A", "b"}));
    EXPECT_EQ(store.count_user_profiles(), 2u);
    EXPECT_EQ(store.profile_id("b"), "B1");
    EXPECT_EQ(store.profile_id("_scam_protection"), "_scam_protection");
    // ... while profile_exists wants a strict flag.
    EXPECT_THROW(store.profile_exists("alpha"), base::strconv_exception_t);
}

TEST(permission_profile_store, fresh_installation_and_locked_overrides) {
    {
        profile_config_t config;
        permission_profile_store_t store(&config.store());
        EXPECT_EQ(as_vector(store.list_ids(false, false, false)), base_four);
        EXPECT_TRUE(store.default_profile_exists());
    }
    {
        profile_config_t config(files().overrides(key("_full_access", "removed", "1") +
                                                  "qx.security.permission_profiles.enabled=0\n"));
        permission_profile_store_t store(&config.store());
        // A locked shared enabled "0" leaves only _default, whose own key the
        // locked table holds.
        EXPECT_EQ(as_vector(store.list_ids(false, false, false)), (names_t{"_default"}));
        EXPECT_EQ(as_vector(store.list_ids(true, false, false)),
                  (names_t{"_default", "_screen_sharing", "_unattended_access"}));
        bool removed = false;
        EXPECT_FALSE(store.profile_exists("_full_access", &removed));
        EXPECT_TRUE(removed);
    }
}

TEST(permission_profile_store, detached_copy_answers_without_the_configuration) {
    profile_config_t config(files().system(define("U1", "user one") +
                                           key("U1", "show_in_accept_window", "0") +
                                           define("U2", "off") + key("U2", "enabled", "0")));
    permission_profile_store_t store(&config.store());
    ASSERT_TRUE(store.attached());
    store.take_snapshot();
    ASSERT_FALSE(store.attached());
    const names_t everything = {"_default",           "_screen_sharing", "_full_access",
                                "_unattended_access", "user one",        "_scam_protection"};
    EXPECT_EQ(as_vector(store.profile_names(false, true)), everything);
    // Nothing the configuration says now reaches the copy.
    config.set(layer_system, "qx.security.permission_profiles.define.U3", "later");
    store.take_snapshot();
    EXPECT_EQ(as_vector(store.profile_names(false, true)), everything);
    EXPECT_FALSE(store.profile_exists("later"));
    EXPECT_TRUE(store.profile_exists("user one"));
    EXPECT_EQ(store.load_profile("_full_access").permission_value(perm_vpn), 1);
    EXPECT_EQ(store.load_profile("nobody").name(), "");
    store.set_screen_sharing_only(true);
    EXPECT_EQ(as_vector(store.profile_names(false, true)), (names_t{"_screen_sharing"}));
}

TEST(permission_profile_store, password_questions_attached_and_detached) {
    profile_config_t config(files().system(define("U1", "one") + define("U2", "two") +
                                           define("U3", "three") + key("U2", "enabled", "0") +
                                           key("U3", "removed", "1")));
    permission_profile_store_t store(&config.store());
    EXPECT_FALSE(store.has_any_password());
    store.set_profile_password("one", "Sesame-Open-42");
    store.set_profile_password("two", "Disabled-Pass-7");
    store.set_profile_password("three", "Removed-Pass-9");
    EXPECT_TRUE(store.has_any_password());
    EXPECT_FALSE(store.has_locked_password());
    // Every defined profile takes part in verify_password...
    for (const char* password : {"Sesame-Open-42", "Disabled-Pass-7", "Removed-Pass-9"})
        EXPECT_TRUE(store.verify_password(password)) << password;
    for (const char* password : {"Sesame-Open-420", "", "sesame-open-42"})
        EXPECT_FALSE(store.verify_password(password)) << password;
    // ... only enabled, non-removed ones in the hash lookup and the lists.
    const std::vector<base::shared_buffer_t> hashes = store.password_hashes();
    const std::vector<base::shared_buffer_t> salts = store.password_salts();
    ASSERT_EQ(hashes.size(), 1u);
    ASSERT_EQ(salts.size(), 1u);
    EXPECT_TRUE(digests_equal(hashes[0], password_digest("Sesame-Open-42", salts[0])));
    permission_profile_t found;
    base::string_t name, id;
    ASSERT_TRUE(store.find_by_password_hash(base::to_hex(hashes[0]), found, name, &id));
    EXPECT_EQ(name, "one");
    EXPECT_EQ(id, "U1");
    base::string_t hash_two;
    ASSERT_TRUE(config.store().get("qx.security.permission_profiles.U2.pwd", hash_two));
    EXPECT_FALSE(store.find_by_password_hash(hash_two, found, name));
    EXPECT_FALSE(store.find_by_password_hash("", found, name));
    // Digests and salts live in service.conf alone.
    EXPECT_FALSE(config.file_has("system.conf", ".pwd="));
    EXPECT_FALSE(config.file_has("system.conf", ".salt="));
    EXPECT_TRUE(config.file_has("service.conf", "qx.security.permission_profiles.U1.pwd="));

    store.take_snapshot();
    EXPECT_TRUE(store.verify_password("Sesame-Open-42"));
    EXPECT_FALSE(store.verify_password("Disabled-Pass-7"));  // not in the copy
    EXPECT_EQ(store.password_hashes().size(), 1u);
    EXPECT_TRUE(store.find_by_password_hash(base::to_hex(hashes[0]), found, name, &id));
    EXPECT_EQ(id, "U1");
}

TEST(permission_profile_store, unattended_off_empties_the_password_lists) {
    profile_config_t config(files().system("qx.features.unattended=false\n"));
    permission_profile_store_t store(&config.store());
    store.set_profile_password("_default", "Sesame-Open-42");
    EXPECT_TRUE(store.has_any_password());
    EXPECT_TRUE(store.password_salts().empty());
    EXPECT_TRUE(store.password_hashes().empty());
}

TEST(permission_profile_store, wrong_passwords_in_a_row_keep_no_state_and_log_no_secret) {
    profile_config_t config;
    permission_profile_store_t store(&config.store());
    store.set_profile_password("_unattended_access", "Sesame-Open-42");
    base::string_t hash;
    ASSERT_TRUE(config.store().get("qx.vexnet.pwd_hash", hash));
    ::test::trace_capture_t trace;
    for (int i = 0; i < 10000; ++i)
        ASSERT_FALSE(store.verify_password(base::string_t::format("wrong-%d", i))) << i;
    EXPECT_TRUE(store.verify_password("Sesame-Open-42"));
    EXPECT_FALSE(trace.contains(hash.c_str()));
    EXPECT_FALSE(trace.contains("Sesame"));
}

TEST(permission_profile_store, hand_edited_digest_never_matches) {
    const std::string digest31(62, 'a');
    profile_config_t config(
        files().service(key("_default", "pwd", digest31) + key("_default", "salt", "00")));
    permission_profile_store_t store(&config.store());
    ::test::trace_capture_t trace;
    EXPECT_FALSE(store.verify_password(""));
    EXPECT_TRUE(trace.contains("qx.security.permission_profiles._default.pwd"));
    EXPECT_FALSE(trace.contains(digest31));
}

TEST(permission_profile_store, previous_session_and_invitation_profiles) {
    permission_profile_t remembered;
    remembered.set_name("whatever");
    remembered.set_permission(perm_vpn, true);
    const std::string text = remembered.to_text().c_str();
    const base::shared_buffer_t token = base::from_hex("a1b2");
    profile_config_t config(
        files().user("qx.security.permission_profiles.address_to_profile=77:" + text + ";78:zz\n" +
                     "qx.security.permission_profiles.invitation=a1b2:" + text + ";c3:00\n"));
    permission_profile_store_t store(&config.store());
    permission_profile_t p = store.previous_session_profile(77);
    EXPECT_EQ(p.name(), "_previous_session");
    EXPECT_EQ(p.permission_value(perm_vpn), 1);
    EXPECT_EQ(p.enabled_value(), 1);
    EXPECT_EQ(p.can_switch_value(), 1);
    EXPECT_EQ(store.previous_session_profile(78).permission_value(perm_vpn), 0);
    EXPECT_EQ(store.address_to_profile_count(), 2u);

    permission_profile_t invited;
    EXPECT_TRUE(store.invitation_profile(token, invited));
    EXPECT_EQ(invited.permission_value(perm_vpn), 1);
    EXPECT_FALSE(store.invitation_profile(base::from_hex("c3"), invited));
    EXPECT_FALSE(store.invitation_profile(base::from_hex("ff"), invited));
    ASSERT_EQ(store.invitation_tokens().size(), 2u);
    store.remove_invitation(token);
    ASSERT_EQ(store.invitation_tokens().size(), 1u);
    EXPECT_EQ(base::to_hex(store.invitation_tokens()[0]), "c3");
    store.clear_address_to_profile();
    EXPECT_EQ(store.address_to_profile_count(), 0u);

    config.set(layer_user, "qx.security.permission_profiles.address_to_profile",
               ("77:" + text).c_str());
    config.set(layer_system, "qx.security.permission_profiles.can_switch_profile", "0");
    store.take_snapshot();
    // The lists are not profile keys: a detached store still reads them.
    p = store.previous_session_profile(77);
    EXPECT_EQ(p.permission_value(perm_vpn), 1);
    EXPECT_EQ(p.can_switch_value(), 0);
    EXPECT_EQ(store.invitation_tokens().size(), 1u);
    config.set(layer_system, "qx.security.permission_profiles.enable_previous_session", "0");
    p = store.previous_session_profile(77);
    EXPECT_EQ(p.name(), "_previous_session");
    EXPECT_EQ(p.permission_value(perm_vpn), 0);
    EXPECT_EQ(p.enabled_value(), 1);
    EXPECT_EQ(p.can_switch_value(), 0);
}

TEST(permission_profile_store_death, settings_list_operations_need_an_attached_store) {
    EXPECT_DEATH(
        {
            profile_config_t config;
            permission_profile_store_t store(&config.store());
            store.take_snapshot();
            store.clear_address_to_profile();
        },
        "detached");
    EXPECT_DEATH(
        {
            profile_config_t config;
            permission_profile_store_t store(&config.store());
            store.take_snapshot();
            (void)store.address_to_profile_count();
        },
        "detached");
    EXPECT_DEATH(
        {
            profile_config_t config;
            permission_profile_store_t store(&config.store());
            store.take_snapshot();
            store.migrate_layout();
        },
        "detached");
}

TEST(permission_profile_store, invalid_shared_switch_flag_leaves_the_store_attached) {
    profile_config_t config(
        files().system("qx.security.permission_profiles.can_switch_profile=x\n"));
    permission_profile_store_t store(&config.store());
    EXPECT_THROW(store.take_snapshot(), base::strconv_exception_t);
    EXPECT_TRUE(store.attached());
}

TEST(permission_profile_store, locked_passwords_are_reported) {
    const std::string digest =
        base::to_hex(password_digest("Locked-Pass-1", base::from_hex("00"))).c_str();
    profile_config_t config(
        files().overrides(key("_full_access", "pwd", digest) + key("_full_access", "salt", "00")));
    permission_profile_store_t store(&config.store());
    EXPECT_TRUE(store.has_locked_password());
    EXPECT_TRUE(store.load_profile("_full_access").password_locked());
    EXPECT_TRUE(store.verify_password("Locked-Pass-1"));
    store.take_snapshot();
    EXPECT_TRUE(store.has_locked_password());
    EXPECT_TRUE(store.has_any_password());
}

// Counts the notifications of the store's observer.
struct counting_observer_t : profile_change_observer_t {
    void on_profiles_changed(const base::string_t&, int32_t) override { ++calls; }
    int calls = 0;
};

TEST(permission_profile_store, observer_hears_one_notification_per_edit_until_detached) {
    profile_config_t config;
    counting_observer_t observer;
    permission_profile_store_t store(&config.store(), &observer);
    store.set_profile_password("_default", "Sesame-Open-42");
    EXPECT_EQ(observer.calls, 1);
    permission_profile_t p;
    store.set_permissions("_full_access", p);
    EXPECT_EQ(observer.calls, 2);
    config.set(layer_system, "qx.vexnet.alias", "x");  // not a profile key
    EXPECT_EQ(observer.calls, 2);
    store.take_snapshot();
    config.set(layer_system, "qx.security.permission_profiles.define.Q", "q");
    EXPECT_EQ(observer.calls, 2);
}

}  // namespace
}  // namespace service
