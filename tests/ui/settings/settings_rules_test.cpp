// The plain rules behind the settings window: which pages a panel holds,
// which page a request selects, the password rating, the two-factor check
// and the access-list edits. No display needed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "base/config/config_binding.h"
#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "service/admission/profile_store.h"
#include "service/admission/two_factor.h"
#include "tests/support/temp_dir.h"
#include "ui/settings/acl_rules.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/password_rating.h"
#include "ui/settings/two_factor_check.h"

namespace settings {
namespace {

std::vector<uint32_t> ids(const std::vector<planned_page_t>& pages) {
    std::vector<uint32_t> out;
    for (const planned_page_t& p : pages)
        out.push_back(p.id);
    return out;
}

TEST(page_plan_test, switches_choose_the_pages_of_each_mode) {
    struct case_t {
        const char* name;
        void (*change)(panel_switches_t&);
        std::vector<uint32_t> main_ids;
        std::vector<uint32_t> global_ids;
    };
    const case_t cases[] = {
        {"all on",
         [](panel_switches_t&) {},
         {1, 17, 4, 5, 6, 14, 7, 9, 8, 10, 15, 12},
         {17, 7, 10, 15}},
        {"cfg_enabled off", [](panel_switches_t& s) { s.cfg_enabled = false; }, {12}, {}},
        {"connect off: no file transfer, no capture",
         [](panel_switches_t& s) { s.connect = false; },
         {1, 17, 4, 5, 6, 14, 7, 10, 15, 12},
         {17, 7, 10, 15}},
        {"accept off: no wake-on-lan; recording gone in the global window only",
         [](panel_switches_t& s) { s.accept = false; },
         {1, 17, 4, 5, 6, 14, 7, 9, 8, 10, 12},
         {17, 7}},
        {"sess_record off hides recording",
         [](panel_switches_t& s) { s.sess_record = false; },
         {1, 17, 4, 5, 6, 14, 7, 9, 8, 15, 12},
         {17, 7, 15}},
        {"vpn feature off",
         [](panel_switches_t& s) { s.vpn = false; },
         {1, 17, 4, 5, 6, 7, 9, 8, 10, 15, 12},
         {17, 7, 10, 15}},
        {"security switched off",
         [](panel_switches_t& s) { s.enable_security = false; },
         {1, 4, 5, 6, 14, 7, 9, 8, 10, 15, 12},
         {7, 10, 15}},
    };
    for (const case_t& c : cases) {
        panel_switches_t s;
        c.change(s);
        EXPECT_EQ(ids(plan_pages(s, false)), c.main_ids) << c.name;
        EXPECT_EQ(ids(plan_pages(s, true)), c.global_ids) << c.name;
    }
    // Only the about page has the gap before it.
    for (const planned_page_t& p : plan_pages(panel_switches_t{}, false))
        EXPECT_EQ(p.gap_before, p.id == page_about) << p.id;
}

TEST(page_plan_test, command_line_ids_reach_the_pages_that_hold_them) {
    const uint32_t cases[][2] = {{2, 17}, {3, 17},  {18, 17}, {20, 1},  {22, 5}, {19, 4},
                                 {16, 4}, {17, 17}, {7, 7},   {99, 99}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(page_target(c[0]), c[1]) << c[0];
}

TEST(page_plan_test, malformed_switches_read_as_their_default) {
    app::config_store_t store;
    const std::string& defaults = app::config_default_table();
    store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
    const char* overlay =
        "qx.ui.cfg_enabled=maybe\nqx.features.connect=\nqx.features.accept=#zz\n"
        "qx.ui.cfg_enable_audio=false\n";
    store.add_table_layer(5, overlay, strlen(overlay));
    const panel_switches_t s = read_panel_switches(store);
    EXPECT_TRUE(s.cfg_enabled);
    EXPECT_TRUE(s.connect);
    EXPECT_TRUE(s.accept);
    EXPECT_FALSE(s.enable_audio);
}

TEST(password_rating_test, ratings_follow_length_score_match_and_use) {
    const std::string used = "Zq8#mV2$kL9!";
    auto in_use = [&](const base::string_t& p) { return used == p.c_str(); };
    struct case_t {
        const char* first;
        const char* second;
        password_rating_t rating;
        bool ok;
    };
    const case_t cases[] = {
        {"", "", password_rating_t::weak, false},
        {"abcdefgh", "abcdefgh", password_rating_t::weak, false},  // score 2.625
        {"password1", "password1", password_rating_t::weak, false},
        {"Aq7#Zp2!", "Aq7#Zp2!", password_rating_t::medium, true},    // 8 bytes
        {"Aq7#Zp2!x", "Aq7#Zp2!x", password_rating_t::medium, true},  // 9 bytes
        {"Aq7#Zp2!xW", "Aq7#Zp2!xW", password_rating_t::safe, true},
        {"Aq7#Zp2!xW", "", password_rating_t::safe, false},  // rated alone, not confirmed
        {"Aq7#Zp2!xW", "Aq7#Zp2!xV", password_rating_t::not_matching, false},
        {"abc", "abd", password_rating_t::not_matching, false},
        {"Zq8#mV2$kL9!", "Zq8#mV2$kL9!", password_rating_t::in_use, false},
    };
    for (const case_t& c : cases) {
        const password_verdict_t v =
            rate_passwords(base::string_t(c.first), base::string_t(c.second), in_use);
        EXPECT_EQ(int(v.rating), int(c.rating)) << c.first << " / " << c.second;
        EXPECT_EQ(v.ok_enabled, c.ok) << c.first << " / " << c.second;
    }
    EXPECT_STREQ(password_rating_colour(password_rating_t::safe), "#90FF90");
    EXPECT_STREQ(password_rating_colour(password_rating_t::in_use), "#FF9090");
}

// The dialog's index of the profiles' passwords follows every change: one
// made through another store object (another page), a custom profile and
// its removal, and service.conf rewritten by another process.
TEST(profile_password_index_test, follows_passwords_set_elsewhere) {
    test::temp_dir_t dir;
    app::config_paths_t paths;
    paths.system_conf = base::string_t(dir.file("system.conf").c_str());
    paths.user_conf = base::string_t(dir.file("user.conf").c_str());
    paths.service_conf = base::string_t(dir.file("service.conf").c_str());
    app::config_t config(
        6, app::config_load_system | app::config_load_user | app::config_load_service, paths);
    profile_password_index_t index(config.store());
    const base::string_t first("Kx9#vQ2!mZ7p"), second("Zq8#mV2$kL9!"), third("Wr4%tY7&uI1*");
    EXPECT_FALSE(index.in_use(first));
    service::permission_profile_store_t other(&config.store());
    other.set_profile_password(base::string_t("_unattended_access"), first);
    EXPECT_TRUE(index.in_use(first));
    EXPECT_FALSE(index.in_use(second));
    const std::string with_first = test::read_file(dir.file("service.conf"));
    other.set_profile_password(base::string_t("_unattended_access"), second);
    EXPECT_FALSE(index.in_use(first)) << "the old password is free again";
    EXPECT_TRUE(index.in_use(second));
    // A custom profile's password counts, and is free again once the
    // profile is gone.
    other.create_profile(base::string_t("Work"));
    other.set_profile_password(base::string_t("Work"), third);
    EXPECT_TRUE(index.in_use(third));
    ASSERT_TRUE(other.remove_profile(base::string_t("Work")));
    EXPECT_FALSE(index.in_use(third));
    // Another process puts the earlier file back.
    test::write_file(dir.file("service.conf"), with_first);
    ASSERT_TRUE(config.store().reload_layer(app::config_layer_service));
    EXPECT_TRUE(index.in_use(first));
    EXPECT_FALSE(index.in_use(second));
}

base::shared_buffer_t rfc_key() {
    const char* k = "12345678901234567890";
    return base::shared_buffer_t::from_bytes(k, 20);
}

TEST(two_factor_check_test, codes_of_the_rfc_rows_and_their_neighbours_match) {
    const base::shared_buffer_t key = rfc_key();
    struct case_t {
        uint64_t seconds;
        const char* code;
    };
    const case_t rows[] = {{59, "287082"},         {1111111109, "081804"},
                           {1111111111, "050471"}, {1234567890, "005924"},
                           {2000000000, "279037"}, {20000000000ull, "353130"}};
    for (const case_t& r : rows) {
        two_factor_check_t check(key);
        const base::string_t code(r.code);
        ASSERT_EQ(int(check.on_edit(code)), int(two_factor_check_t::step_t::ask_time));
        EXPECT_EQ(int(check.on_time(r.seconds * 1000, code)),
                  int(two_factor_check_t::answer_t::enable))
            << r.seconds;
        // One step late or early is still the same code's window.
        EXPECT_EQ(int(check.on_time((r.seconds + 30) * 1000, code)),
                  int(two_factor_check_t::answer_t::enable))
            << r.seconds;
        EXPECT_EQ(int(check.on_time((r.seconds - 30) * 1000, code)),
                  int(two_factor_check_t::answer_t::enable))
            << r.seconds;
        EXPECT_EQ(int(check.on_time((r.seconds + 300) * 1000, code)),
                  int(two_factor_check_t::answer_t::disable))
            << r.seconds;
    }
}

TEST(two_factor_check_test, late_answers_and_other_lengths_never_enable) {
    const base::shared_buffer_t key = rfc_key();
    two_factor_check_t check(key);
    const base::string_t code("287082");
    EXPECT_EQ(int(check.on_edit(code)), int(two_factor_check_t::step_t::ask_time));
    // A seventh byte before the answer: the answer is dropped.
    const base::string_t longer("287082 ");
    EXPECT_EQ(int(check.on_edit(longer)), int(two_factor_check_t::step_t::disable));
    EXPECT_EQ(int(check.on_time(59000, longer)), int(two_factor_check_t::answer_t::dropped));
    // Deleting and retyping asks again; that answer counts.
    EXPECT_EQ(int(check.on_edit(code)), int(two_factor_check_t::step_t::ask_time));
    EXPECT_EQ(int(check.on_time(59000, code)), int(two_factor_check_t::answer_t::enable));
    EXPECT_EQ(int(check.on_time(59000, base::string_t())),
              int(two_factor_check_t::answer_t::unchanged));
}

TEST(two_factor_check_test, label_is_alias_then_id_then_dash) {
    EXPECT_EQ(std::string(two_factor_label(base::string_t("desk"), base::string_t("5")).c_str()),
              "desk");
    EXPECT_EQ(std::string(two_factor_label(base::string_t(), base::string_t("123456")).c_str()),
              "123456");
    EXPECT_EQ(std::string(two_factor_label(base::string_t(), base::string_t("#10")).c_str()), "16");
    EXPECT_EQ(std::string(two_factor_label(base::string_t(), base::string_t("0")).c_str()), "-");
    EXPECT_THROW(two_factor_label(base::string_t(), base::string_t("x1")),
                 base::strconv_exception_t);
}

struct acl_fixture_t {
    test::temp_dir_t dir;
    app::config_store_t store;
    base::config_list_t list{store, 6, base::string_t("qx.security.acl_list")};
    acl_fixture_t() {
        const char* table = "qx.security.acl_list=\n";
        store.add_table_layer(1, table, strlen(table));
        store.add_file_layer(6, base::string_t(dir.file("system.conf").c_str()));
    }
    std::string text() {
        base::string_t t;
        EXPECT_TRUE(store.get(base::string_t("qx.security.acl_list"), t));
        return t.c_str();
    }
};

TEST(acl_rules_test, edits_store_trimmed_unique_names_without_separators) {
    struct case_t {
        const char* start;
        const char* old_name;
        const char* typed;
        acl_edit_t result;
        const char* stored;
    };
    const case_t cases[] = {
        {"", "", " 123456789 ", acl_edit_t::accepted, "123456789:true"},
        {"", "", "\t\v123\r\n", acl_edit_t::accepted, "123:true"},
        {"alice:true", "", "alice", acl_edit_t::refused, "alice:true"},
        {"", "", "a,b", acl_edit_t::refused, ""},
        {"", "", "a:b", acl_edit_t::refused, ""},
        {"", "", "a;b", acl_edit_t::refused, ""},
        {"", "", "   ", acl_edit_t::unchanged, ""},
        {"alice:true;carol:true", "alice", "bob", acl_edit_t::accepted, "carol:true;bob:true"},
        {"alice:true", "alice", "alice ", acl_edit_t::unchanged, "alice:true"},
        {"alice:true", "alice", "", acl_edit_t::refused, "alice:true"},
    };
    for (const case_t& c : cases) {
        acl_fixture_t f;
        ASSERT_TRUE(
            f.store.set_text(6, base::string_t("qx.security.acl_list"), base::string_t(c.start)));
        EXPECT_EQ(int(acl_apply_edit(f.list, base::string_t(c.old_name), base::string_t(c.typed))),
                  int(c.result))
            << c.typed;
        EXPECT_EQ(f.text(), c.stored) << c.typed;
    }
}

}  // namespace
}  // namespace settings
