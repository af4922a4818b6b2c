// The security page over real layer files: where each binding writes, that
// a read-only page writes nothing, what the page-wide switches write, the
// access list's edits, malformed values, and the password and two-factor
// dialogs down to what lands in which file.
#include "ui/settings/security_page.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "service/admission/profile_store.h"
#include "service/admission/two_factor.h"
#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/acl_editor.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/stored_logins.h"

namespace settings {
namespace {

class security_page_test_t : public settings_page_test_t {
protected:
    // A panel in main-window mode with the security page selected.
    security_page_t& open_page(bool read_only = false) {
        open_store();
        host_.read_only_value = read_only;
        make_panel(time_source_);
        return show_page<security_page_t>(page_security);
    }
    GtkWidget* w(const char* name) {
        GtkWidget* widget = dynamic_cast<security_page_t&>(*page_).widget(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    bool checked(const char* name) {
        return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w(name)));
    }
    void click(const char* name) { gtk_button_clicked(GTK_BUTTON(w(name))); }
    bool sensitive(const char* name) { return gtk_widget_get_sensitive(w(name)); }

    ui::server_time_source_t* time_source_ = nullptr;
};

TEST_F(security_page_test_t, write_layers_follow_read_only) {
    struct case_t {
        const char* key;
        int32_t editable;
        int32_t read_only;
    };
    const case_t cases[] = {
        {"qx.security.interactive_access", 6, 0},
        {"qx.security.allow_logon_token", 6, 0},
        {"qx.security.acl_list", 6, 0},
        {"qx.security.hear_audio", 6, 0},
        {"qx.discovery.hidden", 6, 0},
        {"qx.security.pwd", 6, 0},
        {"qx.vexnet.two_factor_key", 8, 0},
        {"qx.security.auto_disconnect.timeout", 6, 6},
        {"qx.general.online_status.remote_client", 7, 7},
        {"qx.security.two_factor_auth_flags", 6, 6},
        {"qx.features.vpn", 7, 7},
        {"qx.features.accept", 0, 0},
        {"qx.security.permission_profiles.can_create", 0, 0},
    };
    for (bool read_only : {false, true}) {
        security_page_t& page = open_page(read_only);
        EXPECT_EQ(page.read_only(), read_only);
        for (const case_t& c : cases)
            EXPECT_EQ(page.binding_layer(c.key), read_only ? c.read_only : c.editable)
                << c.key << (read_only ? " read-only" : " editable");
        EXPECT_EQ(page.widget("unlock_button") != nullptr, read_only);
        TearDown();
        SetUp();
    }
}

TEST_F(security_page_test_t, read_only_page_writes_nothing_and_unlocks_at_its_id) {
    preset("system.conf", "qx.security.interactive_access=1\n");
    security_page_t& page = open_page(true);
    const std::string system = read_file("system.conf");
    const std::string service = read_file("service.conf");
    const char* toggles[] = {"access_always",
                             "access_never",
                             "logon_token",
                             "frontend_clipboard",
                             "frontend_clipboard_files",
                             "password_switch",
                             "profile_enabled",
                             "perm_audio",
                             "perm_input",
                             "discovery_enabled",
                             "discovery_hidden",
                             "two_factor",
                             "acl_switch"};
    for (const char* name : toggles)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(name)), !checked(name));
    click("clear_tokens");
    page.acl_editor()->on_row_edited("0", "123");
    test::pump();
    EXPECT_EQ(read_file("system.conf"), system);
    EXPECT_EQ(read_file("service.conf"), service);
    EXPECT_EQ(page.password_dialog(), nullptr);
    EXPECT_EQ(page.two_factor_dialog(), nullptr);
    click("unlock_button");
    EXPECT_EQ(host_.unlocks, std::vector<uint32_t>{17});
    expect_golden(window_, "security_read_only");
}

TEST_F(security_page_test_t, page_wide_switches_write_their_keys) {
    preset("system.conf", "qx.security.two_factor_auth_flags=3\n");
    open_page();
    // Built-in online status 1000 shows unchecked; the switch writes 1 / 0.
    EXPECT_FALSE(checked("online_status"));
    click("online_status");
    EXPECT_EQ(value("qx.general.online_status.remote_client"), "1");
    click("online_status");
    EXPECT_EQ(value("qx.general.online_status.remote_client"), "0");
    EXPECT_NE(read_file("user.conf").find("qx.general.online_status.remote_client=0"),
              std::string::npos);

    // Flags 3: both token switches on; unchecking the volatile one writes 1.
    EXPECT_TRUE(checked("two_factor_permanent"));
    EXPECT_TRUE(checked("two_factor_volatile"));
    click("two_factor_volatile");
    EXPECT_EQ(value("qx.security.two_factor_auth_flags"), "1");

    // Clipboard off while files are on: both keys 0, files greyed.
    ASSERT_TRUE(checked("frontend_clipboard_files"));
    click("frontend_clipboard");
    EXPECT_EQ(value("qx.security.frontend_clipboard"), "0");
    EXPECT_EQ(value("qx.security.frontend_clipboard_files"), "0");
    EXPECT_FALSE(sensitive("frontend_clipboard_files"));

    click("access_never");
    EXPECT_EQ(value("qx.security.interactive_access"), "2");
    click("logon_token");
    EXPECT_EQ(value("qx.security.allow_logon_token"), "false");
    click("discovery_hidden");
    EXPECT_EQ(value("qx.discovery.hidden"), "true");
    EXPECT_NE(read_file("system.conf").find("qx.discovery.hidden=true"), std::string::npos);

    // Clearing the tokens draws a new salt in service.conf.
    click("clear_tokens");
    EXPECT_EQ(value("qx.vexnet.token_salt").size(), 32u);
    EXPECT_NE(read_file("service.conf").find("qx.vexnet.token_salt="), std::string::npos);
}

TEST_F(security_page_test_t, timeout_is_written_in_seconds_and_zero_is_refused) {
    open_page();
    GtkWidget* entry = w("auto_disconnect_entry");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "10");
    gtk_entry_set_text(GTK_ENTRY(entry), "15");
    EXPECT_TRUE(sensitive("auto_disconnect_apply"));
    click("auto_disconnect_apply");
    EXPECT_EQ(value("qx.security.auto_disconnect.timeout"), "900");
    gtk_entry_set_text(GTK_ENTRY(entry), "0");
    click("auto_disconnect_apply");
    EXPECT_EQ(value("qx.security.auto_disconnect.timeout"), "900");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "15");
    // Letters never get in.
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
    gint at = -1;
    gtk_editable_insert_text(GTK_EDITABLE(entry), "x", 1, &at);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "15");
}

TEST_F(security_page_test_t, access_list_edits_flip_the_trigger_once_each) {
    open_page();
    click("acl_switch");
    EXPECT_EQ(value("qx.security.acl_enabled"), "true");
    EXPECT_TRUE(sensitive("acl_add"));
    acl_editor_t& acl = *dynamic_cast<security_page_t&>(*page_).acl_editor();
    struct case_t {
        const char* typed;
        const char* list;
        const char* trigger;
    };
    const case_t cases[] = {
        {" 123456789 ", "123456789:true", "true"},
        {"a,b", "123456789:true", "false"},
        {"x;y", "123456789:true", "true"},
    };
    // "+" opens the new row for typing: the view holds the row's entry.
    const auto row_entry_open = [&] {
        bool open = false;
        GList* children = gtk_container_get_children(GTK_CONTAINER(acl.view()));
        for (GList* l = children; l; l = l->next)
            open = open || strcmp(gtk_widget_get_name(GTK_WIDGET(l->data)), "acl_entry") == 0;
        g_list_free(children);
        return open;
    };
    for (const case_t& c : cases) {
        click("acl_add");
        EXPECT_TRUE(row_entry_open()) << c.typed;
        const int rows = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(acl.rows()), nullptr);
        acl.on_row_edited(std::to_string(rows - 1).c_str(), c.typed);
        EXPECT_EQ(value("qx.security.acl_list"), c.list) << c.typed;
        EXPECT_EQ(value("qx.security.acl_trigger"), c.trigger) << c.typed;
    }
    // The reload after each edit shows the stored list: one row.
    EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(acl.rows()), nullptr), 1);
    // An unchanged edit writes nothing.
    acl.on_row_edited("0", "123456789 ");
    EXPECT_EQ(value("qx.security.acl_trigger"), "true");
    click("acl_switch");
    EXPECT_EQ(value("qx.security.acl_enabled"), "false");
    EXPECT_FALSE(sensitive("acl_add"));
    EXPECT_FALSE(sensitive("acl_view"));
}

// A switch locked by the machine's administrator shows the value that
// binds: a list locked off is not shown as in force.
TEST_F(security_page_test_t, a_locked_access_list_switch_shows_the_locked_value) {
    const struct {
        const char* locked;
        bool shown;
    } cases[] = {
        {"qx.security.acl_enabled=false\n", false},
        {"qx.security.acl_enabled=true\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locked);
        close_page();
        open_page();
        config_->store().add_table_layer(app::config_layer_locked, c.locked, strlen(c.locked));
        // Flipped, as an edit does: the page reloads.
        set(6, "qx.security.acl_trigger",
            value("qx.security.acl_trigger") == "true" ? "false" : "true");
        EXPECT_EQ(checked("acl_switch"), c.shown);
        EXPECT_FALSE(sensitive("acl_switch"));
        EXPECT_FALSE(sensitive("acl_add"));
    }
}

TEST_F(security_page_test_t, malformed_values_show_defaults_and_a_write_repairs_them) {
    preset("system.conf",
           "qx.security.allow_logon_token=maybe\nqx.security.interactive_access=#zz\n"
           "qx.discovery.enabled=\nqx.security.acl_enabled=maybe\n"
           "qx.security.auto_disconnect.timeout=ten\n");
    open_page();
    EXPECT_TRUE(checked("logon_token"));
    EXPECT_TRUE(checked("access_running"));
    EXPECT_TRUE(checked("discovery_enabled"));
    EXPECT_FALSE(checked("acl_switch"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(w("auto_disconnect_entry"))), "10");
    click("logon_token");
    EXPECT_EQ(value("qx.security.allow_logon_token"), "false");
    click("access_always");
    EXPECT_EQ(value("qx.security.interactive_access"), "0");
    EXPECT_FALSE(checked("access_running"));
}

TEST_F(security_page_test_t, outside_changes_reach_the_controls) {
    open_page();
    set(6, "qx.security.interactive_access", "2");
    set(6, "qx.security.auto_disconnect.mode", "1");
    test::pump();
    EXPECT_TRUE(checked("access_never"));
    EXPECT_TRUE(checked("auto_disconnect"));
}

// The logins the viewer keeps for other devices: one row per device, each
// forgotten on its own, the rest all at once; on a read-only page too,
// since they are the user's own.
TEST_F(security_page_test_t, stored_logins_of_other_devices_are_listed_and_forgotten) {
    for (bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only" : "editable");
        preset("user.conf",
               "qx.vexnet.auth_tokens=a1b2c3d4e5f60718293a:0102;ffee:03;0c0d0e0f10111213:04\n");
        security_page_t& page = open_page(read_only);
        stored_logins_t* logins = page.stored_logins();
        ASSERT_NE(logins, nullptr);
        EXPECT_EQ(logins->devices(),
                  (std::vector<std::string>{"a1b2 c3d4 e5f6 0718", "ffee", "0c0d 0e0f 1011 1213"}));
        ASSERT_NE(logins->forget_button(1), nullptr);
        gtk_button_clicked(GTK_BUTTON(logins->forget_button(1)));
        EXPECT_EQ(value("qx.vexnet.auth_tokens"), "a1b2c3d4e5f60718293a:0102;0c0d0e0f10111213:04");
        EXPECT_NE(read_file("user.conf").find("a1b2c3d4e5f60718293a:0102;0c0d0e0f10111213:04"),
                  std::string::npos);
        EXPECT_EQ(logins->devices().size(), 2u);
        EXPECT_TRUE(gtk_widget_is_sensitive(logins->forget_all_button()));
        gtk_button_clicked(GTK_BUTTON(logins->forget_all_button()));
        EXPECT_EQ(value("qx.vexnet.auth_tokens"), "");
        EXPECT_TRUE(logins->devices().empty());
        EXPECT_FALSE(gtk_widget_get_sensitive(logins->forget_all_button()));
        // A login stored while the page is away shows when it comes back.
        set(7, "qx.vexnet.auth_tokens", "beef:01");
        page.on_show();
        EXPECT_EQ(logins->devices(), std::vector<std::string>{"beef"});
        TearDown();
        SetUp();
    }
}

// The profile menu: the store's profiles, then the commands a page that may
// create profiles offers; the add form refuses taken and reserved names
// and makes a new profile current.
TEST_F(security_page_test_t, profile_menu_lists_profiles_and_the_add_form_checks_names) {
    security_page_t& page = open_page();
    const auto entries = [&] {
        std::vector<std::string> out;
        for (const base::string_t& text : page.profile_menu().entries())
            out.push_back(text.c_str());
        return out;
    };
    const std::vector<std::string> built_in = {"Default", "Screen Sharing", "Full Access",
                                               "Unattended Access"};
    std::vector<std::string> expected = built_in;
    expected.push_back("Add profile");
    EXPECT_EQ(entries(), expected);

    const auto add = [&](const char* name) {
        page.on_profile_menu_choice(base::string_t("Add profile"));
        EXPECT_TRUE(gtk_widget_get_visible(w("profile_overlay")));
        EXPECT_FALSE(gtk_widget_get_visible(w("overlay_error")));
        gtk_entry_set_text(GTK_ENTRY(w("overlay_name")), name);
        click("overlay_ok");
    };
    for (const char* refused : {"Default", "_mine"}) {
        SCOPED_TRACE(refused);
        add(refused);
        EXPECT_TRUE(gtk_widget_get_visible(w("overlay_error")));
        EXPECT_STRNE(gtk_label_get_text(GTK_LABEL(w("overlay_error"))), "");
        EXPECT_TRUE(gtk_widget_get_visible(w("profile_overlay")));
        click("overlay_cancel");
        EXPECT_EQ(std::string(page.current_profile().name().c_str()), "_default");
    }
    EXPECT_EQ(entries(), expected);

    add("Work");
    EXPECT_FALSE(gtk_widget_get_visible(w("profile_overlay")));
    EXPECT_EQ(std::string(page.current_profile().name().c_str()), "Work");
    EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(w("profile_button")))), "Work");
    expected = built_in;
    expected.insert(expected.end(),
                    {"Work", "Add profile", "Remove Profile...", "Rename Profile..."});
    EXPECT_EQ(entries(), expected);
    // Showing the page again makes "_default" current.
    page.on_show();
    EXPECT_EQ(std::string(page.current_profile().name().c_str()), "_default");
    EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(w("profile_button")))), "Default");
}

// Rename and remove offer the custom profiles only and end on the new
// name or "_default"; clearing the previous-session profiles first asks
// with their count, and Apply clears them.
TEST_F(security_page_test_t, rename_remove_and_clear_sessions_overlays) {
    preset("system.conf",
           "qx.security.permission_profiles.address_to_profile=12:abc;34:def\n"
           "qx.security.permission_profiles.enable_previous_session=1\n");
    security_page_t& page = open_page();
    service::permission_profile_store_t store(&config_->store());
    store.create_profile(base::string_t("Work"));
    test::pump();
    const auto chosen = [&] {
        gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w("overlay_choice")));
        const std::string out = text ? text : "";
        g_free(text);
        return out;
    };
    page.on_profile_menu_choice(base::string_t("Rename Profile..."));
    EXPECT_TRUE(gtk_widget_get_visible(w("profile_overlay")));
    EXPECT_EQ(chosen(), "Work") << "custom profiles only";
    EXPECT_FALSE(sensitive("overlay_ok")) << "no new name yet";
    gtk_entry_set_text(GTK_ENTRY(w("overlay_name")), "Home");
    click("overlay_ok");
    EXPECT_FALSE(gtk_widget_get_visible(w("profile_overlay")));
    EXPECT_TRUE(store.profile_exists(base::string_t("Home")));
    EXPECT_FALSE(store.profile_exists(base::string_t("Work")));
    EXPECT_EQ(std::string(page.current_profile().name().c_str()), "Home");

    page.on_profile_menu_choice(base::string_t("Remove Profile..."));
    EXPECT_EQ(chosen(), "Home");
    click("overlay_ok");
    EXPECT_FALSE(store.profile_exists(base::string_t("Home")));
    EXPECT_EQ(std::string(page.current_profile().name().c_str()), "_default");

    click("clear_profiles");
    EXPECT_TRUE(gtk_widget_get_visible(w("profile_overlay")));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w("overlay_title"))),
                 "Delete previous session profiles...");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w("overlay_text"))), "Delete a total of 2 profiles?");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w("overlay_ok"))), "Apply");
    test::pump(100);
    expect_golden(window_, "security_clear_sessions");
    click("overlay_ok");
    EXPECT_EQ(store.address_to_profile_count(), 0u);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w("overlay_text"))), "");
    EXPECT_FALSE(gtk_widget_get_visible(w("profile_overlay")));
}

// Rows of features the machine does not offer are left out, and stay out
// when the panel shows everything again.
TEST_F(security_page_test_t, rows_of_absent_features_are_left_out) {
    const struct {
        const char* conf;
        std::vector<const char*> gone;
        std::vector<const char*> shown;
    } cases[] = {
        {"qx.features.accept=false\n",
         {"access_always", "acl_switch", "auto_disconnect", "discovery_hidden", "profile_button",
          "password_switch", "set_password", "perm_audio", "perm_restart", "logon_token",
          "two_factor"},
         {"frontend_clipboard", "frontend_clipboard_files", "discovery_enabled", "online_status"}},
        {"qx.features.two_factor_auth=false\n",
         {"two_factor", "two_factor_permanent", "two_factor_volatile"},
         {"access_always", "acl_switch", "password_switch", "logon_token", "online_status"}},
        {"qx.features.connect=false\n", {"online_status"}, {"access_always", "acl_switch"}},
        {"qx.features.file_manager=false\nqx.features.tcp_tun=false\n",
         {"perm_file_manager", "perm_tcp_tunnel"},
         {"perm_vpn", "perm_record_session", "perm_audio"}},
        {"qx.features.sess_record=false\n", {"perm_record_session"}, {"perm_file_manager"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        close_page();
        preset("system.conf", c.conf);
        open_page();
        gtk_widget_show_all(window_);
        test::pump();
        for (const char* name : c.gone)
            EXPECT_FALSE(gtk_widget_is_visible(w(name))) << name;
        for (const char* name : c.shown)
            EXPECT_TRUE(gtk_widget_is_visible(w(name))) << name;
        // A permission left out with its feature is also insensitive.
        for (const char* name : c.gone)
            for (const char* feature_switch :
                 {"perm_file_manager", "perm_tcp_tunnel", "perm_vpn", "perm_record_session"})
                if (std::string(name) == feature_switch) {
                    EXPECT_FALSE(gtk_widget_get_sensitive(w(name))) << name;
                }
    }
}

}  // namespace
}  // namespace settings

namespace settings {
namespace {

// The switches that depend on another: greyed and unchecked while their
// parent is off, without writing anything for the dependant; back with
// their stored state when the parent is on again.
TEST_F(security_page_test_t, dependent_switches_follow_their_parent) {
    struct case_t {
        const char* parent;
        const char* parent_key;
        const char* child;
        const char* child_key;
    };
    const case_t cases[] = {
        {"perm_input", "qx.security.control_input", "perm_restart", "qx.security.restart"},
        {"perm_input", "qx.security.control_input", "perm_privacy_feature",
         "qx.security.privacy_feature"},
        {"perm_input", "qx.security.control_input", "perm_block_input", "qx.security.block_input"},
        {"perm_input", "qx.security.control_input", "perm_lock_desk", "qx.security.lock_account"},
        {"perm_clipboard", "qx.security.clipboard", "perm_clipboard_files",
         "qx.security.clipboard.files"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.child);
        // Permissions of a disabled profile cannot be changed.
        preset("system.conf", "qx.security.enabled=true\n");
        security_page_t& page = open_page();
        ASSERT_TRUE(page.current_profile().is_enabled());
        const std::string profile = page.current_profile().name().c_str();
        const std::string stored_child = "qx.security.permission_profiles." + profile +
                                         ".permissions." + std::string(c.child + 5);
        ASSERT_TRUE(sensitive(c.parent));
        if (!checked(c.parent))
            click(c.parent);
        ASSERT_TRUE(checked(c.parent));
        EXPECT_EQ(value(c.parent_key), "true");
        EXPECT_TRUE(sensitive(c.child));
        if (!checked(c.child))
            click(c.child);
        EXPECT_TRUE(checked(c.child));
        EXPECT_EQ(value(c.child_key), "true");
        EXPECT_EQ(value(stored_child.c_str()), "1");

        click(c.parent);  // off
        EXPECT_EQ(value(c.parent_key), "false");
        EXPECT_FALSE(checked(c.child));
        EXPECT_FALSE(sensitive(c.child));
        // The dependant's flag follows what the profile keeps of it.
        EXPECT_EQ(value(c.child_key), value(stored_child.c_str()) == "1" ? "true" : "false");

        click(c.parent);  // on again
        EXPECT_TRUE(sensitive(c.child));
        EXPECT_EQ(checked(c.child), value(stored_child.c_str()) == "1");
        close_page();
        preset("user.conf", "");
    }
}

TEST_F(security_page_test_t, a_locked_dependant_stays_greyed_under_its_parent) {
    preset("system.conf", "qx.security.enabled=true\n");
    open_store();
    const char locked[] = "qx.security.permission_profiles._default.permissions.restart=1\n";
    config_->store().add_table_layer(app::config_layer_locked, locked, strlen(locked));
    host_.read_only_value = false;
    make_panel(time_source_);
    security_page_t& page = show_page<security_page_t>(page_security);
    if (page.current_profile().name() != "_default")
        GTEST_SKIP() << "the shown profile is " << page.current_profile().name().c_str();
    if (!checked("perm_input"))
        click("perm_input");
    EXPECT_FALSE(sensitive("perm_restart"));
    EXPECT_TRUE(sensitive("perm_lock_desk"));
}

}  // namespace
}  // namespace settings
