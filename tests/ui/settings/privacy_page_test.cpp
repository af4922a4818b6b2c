// The privacy page over real layer files, driven through XTest where a
// user clicks: the rows of each choice and what they write, the folder and
// picture choosers' answers, the screen frame's entries and Apply, the
// alternative background's modes and presets, locks, feature switches and
// the previews; then the screen frame's rules and the stored picture.
#include "ui/settings/privacy_page.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "telemetry/telemetry_client.h"
#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/file_chooser.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"

namespace settings {
namespace {

// Writes a PNG of `w` x `h` at `path`.
void write_picture(const std::string& path, int w, int h) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(p, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(p);
}

void picture_size(const std::string& path, int& w, int& h) {
    w = h = 0;
    GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!p)
        return;
    w = gdk_pixbuf_get_width(p);
    h = gdk_pixbuf_get_height(p);
    g_object_unref(p);
}

TEST(privacy_rules_test, frame_entries_accept_and_apply_clamps) {
    for (const char* ok : {"", "0", "5", "100", "099"})
        EXPECT_TRUE(frame_entry_accepts(ok)) << ok;
    for (const char* bad : {"101", "150", "1000", "-1", "5a", " 5", "1e2"})
        EXPECT_FALSE(frame_entry_accepts(bad)) << bad;
    struct case_t {
        const char* text;
        uint32_t width, opacity;
    };
    const case_t cases[] = {
        {"3", 5, 20},   {"25", 20, 25},   {"", 5, 100},
        {"10", 10, 20}, {"100", 20, 100}, {"50", 20, 50},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(frame_entry_value(c.text, 5, 5, 20), c.width) << c.text;
        EXPECT_EQ(frame_entry_value(c.text, 100, 20, 100), c.opacity) << c.text;
    }
}

TEST(privacy_rules_test, a_stored_picture_is_65_square_and_a_failed_save_keeps_the_old) {
    test::temp_dir_t dir;
    const base::logger_t log("privacy_test");
    const std::string big = dir.file("big.png");
    write_picture(big, 300, 200);
    const std::string target = dir.file("user.png");
    ASSERT_TRUE(store_user_picture(big, target, log));
    int w = 0, h = 0;
    picture_size(target, w, h);
    EXPECT_EQ(w, 65);
    EXPECT_EQ(h, 65);
    // Not a picture: nothing changes.
    test::write_file(dir.file("junk.png"), "not a picture");
    EXPECT_FALSE(store_user_picture(dir.file("junk.png"), target, log));
    picture_size(target, w, h);
    EXPECT_EQ(w, 65);
    if (geteuid() == 0)
        return;  // root writes into a read-only folder
    // A folder that cannot be written: the old picture stays.
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    EXPECT_FALSE(store_user_picture(big, target, log));
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    picture_size(target, w, h);
    EXPECT_EQ(w, 65);
}

class privacy_page_test_t : public settings_page_test_t {
protected:
    privacy_page_t& open_page(const char* locked = "") {
        open_store();
        if (*locked)
            config_->store().add_table_layer(app::config_layer_locked, locked, strlen(locked));
        if (usage_) {
            // As a role's start routine does: a client on the store, no
            // channel to a service.
            usage_->attach(nullptr, &config_->store());
            app_->install_usage(usage_.get());
        }
        app_->set_uri_launcher([this](const base::string_t& uri) {
            opened_.push_back(uri.c_str());
            return true;
        });
        make_panel();
        paths_.screenshot_dir = base::string_t(place("Pictures").c_str());
        paths_.chat_dir = base::string_t(place("Documents/Quenlix").c_str());
        paths_.user_picture = base::string_t(place("user.png").c_str());
        panel_->set_paths(paths_);
        panel_->set_chooser(&chooser_);
        panel_->set_wallpaper_path([this] { return base::string_t(wallpaper_.c_str()); });
        privacy_page_t& page = show_page<privacy_page_t>(page_privacy);
        test::xtest_move(window_, 5, 5);
        return page;
    }
    static bool checked(GtkWidget* w) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)); }
    // Scrolls the page until `w` is on the screen, as a user would.
    static void reveal(GtkWidget* w) {
        GtkWidget* sw = gtk_widget_get_ancestor(w, GTK_TYPE_SCROLLED_WINDOW);
        if (!sw)
            return;
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(sw));
        if (GTK_IS_VIEWPORT(content))
            content = gtk_bin_get_child(GTK_BIN(content));
        int x = 0, y = 0;
        ASSERT_TRUE(gtk_widget_translate_coordinates(w, content, 0, 0, &x, &y));
        GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(sw));
        gtk_adjustment_set_value(v, y > 150 ? y - 150 : 0);
        test::pump(60);
    }
    // Clicks `name` of the page, which must exist and be shown.
    void click(privacy_page_t& page, const char* name) {
        GtkWidget* w = page.widget(name);
        ASSERT_NE(w, nullptr) << name;
        ASSERT_TRUE(gtk_widget_is_visible(w)) << name;
        reveal(w);
        test::xtest_click(w, 1);
    }
    std::string link(privacy_page_t& page, const char* name) {
        return gtk_label_get_text(GTK_LABEL(page.widget(name)));
    }
    static std::string entry(privacy_page_t& page, const char* name) {
        return gtk_entry_get_text(GTK_ENTRY(page.widget(name)));
    }

    // Where the page's folders and picture live: the test's own folder, or
    // a fixed root for a screenshot whose links must read the same each run.
    std::string place(const char* name) const {
        return root_.empty() ? dir_.file(name) : root_ + "/" + name;
    }

    std::unique_ptr<telemetry::telemetry_t> usage_;
    settings_paths_t paths_;
    scripted_chooser_t chooser_;
    std::vector<std::string> opened_;
    std::string wallpaper_;
    std::string root_;
};

TEST_F(privacy_page_test_t, defaults_then_each_row_writes_its_value) {
    root_ = "/home/qx";  // shown only, never created
    privacy_page_t& page = open_page();
    const std::string at_open = read_file("user.conf");
    for (const char* row : {"name_1", "image_1", "bkgnd_1", "scrshot_1", "chat_1", "wallpaper_0"})
        EXPECT_TRUE(checked(page.widget(row))) << row;
    EXPECT_FALSE(gtk_widget_get_sensitive(page.widget("name_entry")));
    EXPECT_FALSE(checked(page.widget("frame_enable")));
    EXPECT_EQ(entry(page, "frame_width"), "5");
    EXPECT_EQ(entry(page, "frame_opacity"), "");  // 0x80 is above 100
    EXPECT_EQ(link(page, "scrshot_link"), "/home/qx/Pictures");
    EXPECT_EQ(link(page, "chat_link"), "/home/qx/Documents/Quenlix");
    // The do-nothing recorder has no consent: the check shows none.
    ASSERT_NE(page.widget("usage_allow"), nullptr);
    EXPECT_FALSE(checked(page.widget("usage_allow")));
    test::pump(100);
    expect_golden(window_, "privacy_defaults");
    reveal(page.widget("scrshot_link"));  // both folder links on the screen
    expect_golden(window_, "privacy_default_folders");
    EXPECT_EQ(read_file("user.conf"), at_open);

    const struct {
        const char* row;
        const char* key;
        const char* written;
    } rows[] = {
        {"image_0", "qx.privacy.image.show", "0"},
        {"bkgnd_2", "qx.privacy.bkgnd.show", "2"},
        {"bkgnd_0", "qx.privacy.bkgnd.show", "0"},
        {"chat_0", "qx.privacy.chat.path_cfg", "0"},
        {"wallpaper_1", "qx.privacy.wallpaper.mode", "1"},
        {"wallpaper_2", "qx.privacy.wallpaper.mode", "2"},
        {"name_2", "qx.privacy.name.show", "2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        click(page, r.row);
        EXPECT_EQ(value(r.key), r.written);
        EXPECT_NE(read_file("user.conf").find(std::string(r.key) + "=" + r.written),
                  std::string::npos);
    }
    EXPECT_EQ(link(page, "chat_link"), "");  // disabled chat log
    // "Custom" opened the name entry and gave it the focus.
    EXPECT_TRUE(gtk_widget_get_sensitive(page.widget("name_entry")));
    EXPECT_TRUE(gtk_widget_has_focus(page.widget("name_entry")));
}

TEST_F(privacy_page_test_t, the_name_entry_keys_and_focus) {
    preset("user.conf", "qx.privacy.name.show=2\nqx.privacy.name=Old\n");
    privacy_page_t& page = open_page();
    GtkWidget* name = page.widget("name_entry");
    EXPECT_EQ(entry(page, "name_entry"), "Old");
    reveal(name);
    test::focus_widget(name);
    gtk_entry_set_text(GTK_ENTRY(name), "New name");
    test::xtest_key(GDK_KEY_Return);
    EXPECT_EQ(value("qx.privacy.name"), "New name");
    EXPECT_EQ(value("qx.privacy.name.show"), "2");  // Return keeps the mode
    gtk_entry_set_text(GTK_ENTRY(name), "Typed");
    test::xtest_key(GDK_KEY_Escape);
    EXPECT_EQ(value("qx.privacy.name.show"), "1");
    EXPECT_EQ(value("qx.privacy.name"), "New name");
    EXPECT_EQ(entry(page, "name_entry"), "New name");  // the stored name back
    EXPECT_FALSE(gtk_widget_get_sensitive(name));
    // Leaving an emptied entry gives up the custom name.
    set(7, "qx.privacy.name.show", "2");
    test::focus_widget(name);
    gtk_entry_set_text(GTK_ENTRY(name), "");
    test::focus_widget(page.widget("frame_width"));
    EXPECT_EQ(value("qx.privacy.name.show"), "1");
}

TEST_F(privacy_page_test_t, folder_choosers_by_answer) {
    const std::string shots = dir_.file("shots");
    const struct {
        const char* name;
        const char* row;  // the "Custom" row clicked first, or null
        const char* browse;
        std::vector<std::string> answers;
        const char* cfg_key;
        const char* cfg;
        const char* path_key;
        std::string path;
    } cases[] = {
        {"custom cancelled",
         "scrshot_2",
         nullptr,
         {""},
         "qx.privacy.scrshot.path_cfg",
         "1",
         "qx.privacy.scrshot.path",
         ""},
        {"custom opened",
         "scrshot_2",
         nullptr,
         {shots},
         "qx.privacy.scrshot.path_cfg",
         "2",
         "qx.privacy.scrshot.path",
         shots},
        {"chat custom then browse cancelled",
         "chat_2",
         "chat_browse",
         {shots, ""},
         "qx.privacy.chat.path_cfg",
         "2",
         "qx.privacy.chat.path",
         shots},
        {"chat browse opened",
         "chat_2",
         "chat_browse",
         {shots, dir_.file("logs")},
         "qx.privacy.chat.path_cfg",
         "2",
         "qx.privacy.chat.path",
         dir_.file("logs")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chooser_.answers = c.answers;
        privacy_page_t& page = open_page();
        click(page, c.row);
        if (c.browse)
            click(page, c.browse);
        EXPECT_TRUE(chooser_.answers.empty());
        EXPECT_EQ(value(c.cfg_key), c.cfg);
        EXPECT_EQ(value(c.path_key), c.path);
        // The rows show what is stored, the cancelled choice included.
        const std::string custom_row = std::string(c.row);
        EXPECT_EQ(checked(page.widget(custom_row)), std::string(c.cfg) == "2");
        close_page();
        preset("user.conf", "");
    }
}

TEST_F(privacy_page_test_t, user_picture_choice_and_preview) {
    const std::string big = dir_.file("me.png");
    write_picture(big, 400, 300);
    chooser_.answers = {"", big};
    privacy_page_t& page = open_page();
    int w = 0, h = 0;
    click(page, "image_2");  // cancelled: back on the stored row
    EXPECT_EQ(value("qx.privacy.image.show"), "1");
    EXPECT_TRUE(checked(page.widget("image_1")));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.widget("image_browse")));
    click(page, "image_2");
    EXPECT_EQ(value("qx.privacy.image.show"), "2");
    EXPECT_TRUE(gtk_widget_get_sensitive(page.widget("image_browse")));
    picture_size(dir_.file("user.png"), w, h);
    EXPECT_EQ(w, 65);
    EXPECT_EQ(h, 65);
    page.preview_size("user_picture", w, h);
    EXPECT_EQ(w, 112);
    EXPECT_EQ(h, 112);
    // A value outside the choice: no row, Browse as it was.
    set(7, "qx.privacy.image.show", "7");
    for (const char* row : {"image_0", "image_1", "image_2"})
        EXPECT_FALSE(checked(page.widget(row))) << row;
    EXPECT_TRUE(gtk_widget_get_sensitive(page.widget("image_browse")));
}

TEST_F(privacy_page_test_t, desk_and_background_previews) {
    wallpaper_ = dir_.file("wall.png");
    write_picture(wallpaper_, 1920, 1080);
    privacy_page_t& page = open_page();
    int w = 0, h = 0;
    page.preview_size("desk_preview", w, h);
    EXPECT_EQ(w, 144);
    EXPECT_EQ(h, 81);
    click(page, "wallpaper_2");  // empty path: the desktop's own wallpaper
    page.preview_size("wallpaper_picture", w, h);
    EXPECT_EQ(h, 81);
    EXPECT_TRUE(gtk_widget_get_visible(page.widget("wallpaper_browse")));
    EXPECT_FALSE(gtk_widget_get_visible(page.widget("wallpaper_colour")));
    const std::string square = dir_.file("square.png");
    write_picture(square, 200, 200);
    chooser_.answers = {square};
    click(page, "wallpaper_browse");
    EXPECT_EQ(value("qx.privacy.wallpaper.path"), square);
    page.preview_size("wallpaper_picture", w, h);
    EXPECT_EQ(h, 144);
    // A preset colour switches to the colour mode and writes the colour.
    click(page, "wallpaper_1");
    EXPECT_TRUE(gtk_widget_get_visible(page.widget("wallpaper_colour")));
    EXPECT_FALSE(gtk_widget_get_visible(page.widget("wallpaper_browse")));
    click(page, "swatch_2");
    EXPECT_EQ(value("qx.privacy.wallpaper.color"), "#0063B2FF");
    test::pump(100);
    test::write_screenshot(window_, "privacy_background_colour");
    // No wallpaper known and an unloadable path: the placeholder.
    set(7, "qx.privacy.wallpaper.mode", "2");
    set(7, "qx.privacy.wallpaper.path", "file:///no/such.png");
    page.preview_size("wallpaper_picture", w, h);
    EXPECT_EQ(w, 144);
    EXPECT_EQ(h, 102);
}

TEST_F(privacy_page_test_t, screen_frame_apply_writes_clamped_values) {
    struct case_t {
        const char* width;
        const char* opacity;
        const char* width_written;
        const char* colour_written;
    };
    const case_t cases[] = {
        {"3", "10", "5", "#EF443B14"},
        {"25", "100", "20", "#EF443B64"},
        {"", "", "5", "#EF443B64"},
        {"12", "50", "12", "#EF443B32"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.width) + "/" + c.opacity);
        privacy_page_t& page = open_page();
        gtk_entry_set_text(GTK_ENTRY(page.widget("frame_width")), c.width);
        gtk_entry_set_text(GTK_ENTRY(page.widget("frame_opacity")), c.opacity);
        click(page, "frame_apply");
        EXPECT_EQ(value("qx.privacy.screen_frame.width"), c.width_written);
        EXPECT_EQ(value("qx.privacy.screen_frame.color.watched"), c.colour_written);
        EXPECT_EQ(entry(page, "frame_width"), c.width_written);
        close_page();
        preset("user.conf", "");
    }
}

TEST_F(privacy_page_test_t, screen_frame_typing_palette_and_check) {
    privacy_page_t& page = open_page();
    GtkWidget* opacity = page.widget("frame_opacity");
    reveal(opacity);
    test::focus_widget(opacity);
    for (unsigned long key : {GDK_KEY_1, GDK_KEY_5, GDK_KEY_0})
        test::xtest_key(key);
    EXPECT_EQ(entry(page, "frame_opacity"), "15");  // "150" is more than 100
    test::xtest_key(GDK_KEY_a);
    EXPECT_EQ(entry(page, "frame_opacity"), "15");
    // The palette changes only the button until Apply.
    const std::string before = value("qx.privacy.screen_frame.color.watched");
    page.colour_picked(1, 2, 3);
    EXPECT_EQ(value("qx.privacy.screen_frame.color.watched"), before);
    click(page, "frame_apply");
    EXPECT_EQ(value("qx.privacy.screen_frame.color.watched"), "#01020314");
    // Controls follow the check, and are usable while it is off.
    EXPECT_TRUE(gtk_widget_get_sensitive(page.widget("frame_width")));
    click(page, "frame_enable");
    EXPECT_EQ(value("qx.privacy.screen_frame.mode"), "1");
    click(page, "frame_enable");
    EXPECT_EQ(value("qx.privacy.screen_frame.mode"), "0");
    EXPECT_FALSE(gtk_widget_get_sensitive(page.widget("frame_width")));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.widget("frame_apply")));
}

TEST_F(privacy_page_test_t, locks_and_feature_switches) {
    struct case_t {
        const char* name;
        const char* conf;
        const char* locked;
        std::vector<const char*> absent;
        std::vector<const char*> insensitive;
    };
    const case_t cases[] = {
        {"accept off",
         "qx.features.accept=false\n",
         "",
         {"bkgnd_section", "wallpaper_section", "frame_section"},
         {}},
        {"connect off", "qx.features.connect=false\n", "", {"scrshot_section"}, {}},
        {"wallpaper off", "qx.features.wallpaper=false\n", "", {"wallpaper_section"}, {}},
        {"locked rows",
         "",
         "qx.privacy.name.show=1\nqx.privacy.chat.path_cfg=1\nqx.privacy.screen_frame.width=9\n",
         {},
         {"name_section", "chat_section", "frame_width"}},
        {"locked frame mode",
         "",
         "qx.privacy.screen_frame.mode=0\n",
         {},
         {"frame_enable", "frame_apply"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        preset("user.conf", c.conf);
        privacy_page_t& page = open_page(c.locked);
        for (const char* name : c.absent)
            EXPECT_EQ(page.widget(name), nullptr) << name;
        for (const char* name : c.insensitive) {
            ASSERT_NE(page.widget(name), nullptr) << name;
            EXPECT_FALSE(gtk_widget_get_sensitive(page.widget(name))) << name;
        }
        if (std::string(c.name) == "locked rows") {
            test::pump(100);
            expect_golden(window_, "privacy_locked");
        }
        close_page();
    }
}

TEST_F(privacy_page_test_t, folder_links_open_for_the_stored_choice) {
    privacy_page_t& page = open_page();
    if (geteuid() == 0) {
        click(page, "chat_link");
        EXPECT_TRUE(opened_.empty());  // nothing opens as root
        return;
    }
    click(page, "chat_link");
    EXPECT_EQ(opened_, std::vector<std::string>{"file://" + dir_.file("Documents/Quenlix")});
}

TEST_F(privacy_page_test_t, outside_changes_from_another_thread) {
    privacy_page_t& page = open_page();
    std::thread([this] { set(7, "qx.privacy.chat.path_cfg", "0"); }).join();
    ASSERT_TRUE(test::pump_until([&] { return checked(page.widget("chat_0")); }));
    EXPECT_EQ(link(page, "chat_link"), "");
}

TEST_F(privacy_page_test_t, the_usage_check_gives_and_withdraws_the_consent) {
    usage_ = std::make_unique<telemetry::telemetry_t>();
    privacy_page_t& page = open_page();
    GtkWidget* allow = page.widget("usage_allow");
    ASSERT_NE(allow, nullptr);
    EXPECT_FALSE(checked(allow));
    click(page, "usage_allow");
    ASSERT_TRUE(test::pump_until([&] { return checked(allow); }));
    EXPECT_EQ(usage_->consent(), 1u);
    const std::string given = read_file("user.conf");
    EXPECT_NE(given.find("qx.telemetry.consent=0,0,"), std::string::npos) << given;
    EXPECT_NE(given.find(",1\n"), std::string::npos) << given;
    EXPECT_NE(given.find("qx.ui.show_tile.telemetry=false"), std::string::npos) << given;
    click(page, "usage_allow");
    ASSERT_TRUE(test::pump_until([&] { return !checked(allow); }));
    EXPECT_EQ(usage_->consent(), 0u);
    EXPECT_NE(read_file("user.conf").find("qx.ui.show_tile.telemetry=true"), std::string::npos);
    // "Learn more..." opens the privacy statement.
    click(page, "usage_link");
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_NE(opened_[0].find("/privacy"), std::string::npos) << opened_[0];
    close_page();

    // A consent given elsewhere shows checked when the page opens again
    // (over a new store: the client lets go of the old one first).
    (void)usage_->set_consent(1);  // the previous value is known: 0
    app_->install_usage(nullptr);
    usage_->detach();
    privacy_page_t& again = open_page();
    EXPECT_TRUE(checked(again.widget("usage_allow")));
    close_page();
    usage_->detach();  // before the fixture drops the store
}

TEST_F(privacy_page_test_t, the_usage_section_is_left_out_while_the_feature_is_off) {
    privacy_page_t& page = open_page("qx.features.telemetry=false\n");
    EXPECT_EQ(page.widget("usage_allow"), nullptr);
    EXPECT_EQ(page.widget("usage_section"), nullptr);
}

}  // namespace
}  // namespace settings
