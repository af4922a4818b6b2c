// The capture and file transfer pages over real layer files: what their
// checks write to user.conf, the workaround's state while XDamage is off,
// stored texts read as flags, and outside changes.
#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/capture_page.h"
#include "ui/settings/file_transfer_page.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"

namespace settings {
namespace {

class small_pages_test_t : public settings_page_test_t {
protected:
    template <typename page_t>
    page_t& open_page(uint32_t id) {
        open_store();
        make_panel();
        return show_page<page_t>(id);
    }
    static bool checked(GtkWidget* w) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)); }
    static void toggle(GtkWidget* w, bool on) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), on);
    }
};

TEST_F(small_pages_test_t, capture_defaults_and_xdamage_off_keeps_the_stored_workaround) {
    preset("user.conf", "qx.image.use_xdamage_hack=true\n");
    capture_page_t& page = open_page<capture_page_t>(page_capture);
    EXPECT_TRUE(checked(page.xdamage()));
    EXPECT_TRUE(checked(page.xdamage_hack()));
    EXPECT_TRUE(gtk_widget_get_sensitive(page.xdamage_hack()));
    test::pump(100);
    expect_golden(window_, "capture_hack_on");
    toggle(page.xdamage(), false);
    EXPECT_EQ(value("qx.image.use_xdamage"), "false");
    EXPECT_NE(read_file("user.conf").find("qx.image.use_xdamage=false"), std::string::npos);
    EXPECT_FALSE(checked(page.xdamage_hack()));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.xdamage_hack()));
    EXPECT_EQ(value("qx.image.use_xdamage_hack"), "true");  // not written
    toggle(page.xdamage(), true);
    EXPECT_TRUE(checked(page.xdamage_hack()));
    toggle(page.xdamage_hack(), false);
    EXPECT_EQ(value("qx.image.use_xdamage_hack"), "false");
}

TEST_F(small_pages_test_t, capture_follows_outside_changes_and_a_start_with_xdamage_off) {
    preset("user.conf", "qx.image.use_xdamage=false\nqx.image.use_xdamage_hack=true\n");
    capture_page_t& page = open_page<capture_page_t>(page_capture);
    const std::string before = read_file("user.conf");
    EXPECT_FALSE(checked(page.xdamage()));
    EXPECT_FALSE(checked(page.xdamage_hack()));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.xdamage_hack()));
    test::pump(100);
    expect_golden(window_, "capture_xdamage_off");
    EXPECT_EQ(read_file("user.conf"), before);
    set(6, "qx.image.use_xdamage", "true");
    EXPECT_FALSE(checked(page.xdamage()));  // user.conf still wins
    set(7, "qx.image.use_xdamage", "t");
    EXPECT_TRUE(checked(page.xdamage()));
    EXPECT_TRUE(checked(page.xdamage_hack()));
    EXPECT_TRUE(gtk_widget_get_sensitive(page.xdamage_hack()));
}

TEST_F(small_pages_test_t, parent_folder_texts_and_writes) {
    struct case_t {
        const char* stored;
        bool shown;
    };
    const case_t cases[] = {{"1", true},  {"#1", true},     {"t", true},    {"0", false},
                            {"f", false}, {"false", false}, {"junk", true}, {"2", true}};
    file_transfer_page_t& page = open_page<file_transfer_page_t>(page_file_transfer);
    EXPECT_TRUE(checked(page.parent_folder()));
    test::pump(100);
    expect_golden(window_, "file_transfer_defaults");
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.stored);
        set(7, "qx.files.enable_parent_folder", c.stored);
        EXPECT_EQ(checked(page.parent_folder()), c.shown);
    }
    set(7, "qx.files.enable_parent_folder", "true");
    toggle(page.parent_folder(), false);
    EXPECT_EQ(value("qx.files.enable_parent_folder"), "false");
    EXPECT_NE(read_file("user.conf").find("qx.files.enable_parent_folder=false"),
              std::string::npos);
}

TEST_F(small_pages_test_t, parent_folder_locked_is_shown_and_stays_usable) {
    file_transfer_page_t& page = open_page<file_transfer_page_t>(page_file_transfer);
    const char locked[] = "qx.files.enable_parent_folder=false\n";
    config_->store().add_table_layer(app::config_layer_locked, locked, strlen(locked));
    set(7, "qx.files.enable_parent_folder", "true");  // reloads; the lock wins
    EXPECT_FALSE(checked(page.parent_folder()));
    EXPECT_TRUE(gtk_widget_get_sensitive(page.parent_folder()));
    test::pump(100);
    expect_golden(window_, "file_transfer_locked");
}

}  // namespace
}  // namespace settings
