// The display page over real layer files: the defaults shown, what each
// control writes to user.conf, stored values outside the choices, locked
// keys, outside changes and a page without outgoing connections.
#include "ui/settings/display_page.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"

namespace settings {
namespace {

class display_page_test_t : public settings_page_test_t {
protected:
    display_page_t& open_page() {
        open_store();
        make_panel();
        return show_page<display_page_t>(page_display, 900);
    }
    GtkWidget* w(const char* name) { return dynamic_cast<display_page_t&>(*page_).widget(name); }
    bool checked(const char* name) {
        EXPECT_NE(w(name), nullptr) << name;
        return w(name) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w(name)));
    }
    void toggle(const char* name, bool on) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(name)), on);
    }
    bool sensitive(const char* name) { return gtk_widget_get_sensitive(w(name)); }
};

TEST_F(display_page_test_t, defaults_shown_and_nothing_written_by_showing) {
    open_page();
    const std::string before = read_file("user.conf");
    test::pump(100);
    expect_golden(window_, "display_defaults");
    for (const char* on : {"quality_0", "cursor_2", "suppress_keys", "view_1", "remember_1"})
        EXPECT_TRUE(checked(on)) << on;
    for (const char* off : {"follow_cursor", "follow_focus", "insta_fullscreen", "quality_1"})
        EXPECT_FALSE(checked(off)) << off;
    EXPECT_EQ(read_file("user.conf"), before);
}

TEST_F(display_page_test_t, each_control_writes_its_key_to_user_conf) {
    struct case_t {
        const char* widget;
        bool on;
        const char* key;
        const char* written;
    };
    const case_t cases[] = {
        {"quality_1", true, "qx.image.quality_preset", "1"},
        {"quality_2", true, "qx.image.quality_preset", "2"},
        {"cursor_0", true, "qx.image.show_remote_cursor_option", "0"},
        {"suppress_keys", false, "qx.image.suppress_keys", "false"},
        {"follow_cursor", true, "qx.image.follow_remote_cursor", "true"},
        {"follow_focus", true, "qx.image.follow_remote_focus", "1"},
        {"follow_focus", false, "qx.image.follow_remote_focus", "0"},
        {"view_2", true, "qx.image.viewmode", "2"},
        {"insta_fullscreen", true, "qx.image.insta_fullscreen", "true"},
        {"remember_0", true, "qx.session.remember_settings", "false"},
        {"remember_1", true, "qx.session.remember_settings", "true"},
    };
    open_page();
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.widget);
        toggle(c.widget, c.on);
        EXPECT_EQ(value(c.key), c.written);
        EXPECT_NE(read_file("user.conf").find(std::string(c.key) + "=" + c.written),
                  std::string::npos);
        EXPECT_EQ(read_file("system.conf").find(c.key), std::string::npos);
    }
}

TEST_F(display_page_test_t, values_outside_the_choices) {
    preset("user.conf",
           "qx.image.quality_preset=7\nqx.image.follow_remote_focus=2\n"
           "qx.image.viewmode=abc\n");
    open_page();
    for (const char* row : {"quality_0", "quality_1", "quality_2", "view_0", "view_1", "view_2"})
        EXPECT_FALSE(checked(row)) << row;
    EXPECT_FALSE(checked("follow_focus"));
    toggle("quality_1", true);
    EXPECT_EQ(value("qx.image.quality_preset"), "1");
    toggle("follow_focus", true);
    EXPECT_EQ(value("qx.image.follow_remote_focus"), "1");
    toggle("view_0", true);
    EXPECT_EQ(value("qx.image.viewmode"), "0");
}

TEST_F(display_page_test_t, outside_changes_move_the_selection) {
    open_page();
    set(7, "qx.image.viewmode", "2");
    EXPECT_TRUE(checked("view_2"));
    set(7, "qx.session.remember_settings", "false");
    EXPECT_TRUE(checked("remember_0"));
    set(7, "qx.image.follow_remote_cursor", "true");
    EXPECT_TRUE(checked("follow_cursor"));
}

TEST_F(display_page_test_t, locked_keys_disable_their_section_or_check) {
    open_page();
    const char locked[] = "qx.image.quality_preset=2\nqx.image.suppress_keys=false\n";
    config_->store().add_table_layer(app::config_layer_locked, locked, strlen(locked));
    set(7, "qx.image.viewmode", "0");  // any change reloads the page
    EXPECT_FALSE(sensitive("quality_section"));
    EXPECT_TRUE(checked("quality_2"));
    EXPECT_FALSE(sensitive("suppress_keys"));
    EXPECT_TRUE(sensitive("follow_cursor"));
    EXPECT_TRUE(sensitive("view_section"));
    EXPECT_TRUE(sensitive("remember_section"));
    test::pump(100);
    expect_golden(window_, "display_locked");
}

TEST_F(display_page_test_t, without_outgoing_connections_only_individual_settings) {
    preset("system.conf", "qx.features.connect=false\n");
    open_page();
    EXPECT_EQ(w("quality_section"), nullptr);
    EXPECT_EQ(w("view_section"), nullptr);
    EXPECT_NE(w("remember_section"), nullptr);
    EXPECT_TRUE(checked("remember_1"));
}

}  // namespace
}  // namespace settings
