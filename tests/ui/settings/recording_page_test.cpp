// The recording page over real layer files, driven through XTest: the
// automatic-recording checks, the Default/Custom folder rows with the
// folder chooser's answers, locked keys, the feature switches, the
// machine's variant in a root process's own window and the folder link.
#include "ui/settings/recording_page.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/file_chooser.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"

namespace settings {
namespace {

class recording_page_test_t : public settings_page_test_t {
protected:
    recording_page_t& open_page(bool with_host = true) {
        open_store();
        user_at_open_ = read_file("user.conf");
        app_->set_uri_launcher([this](const base::string_t& uri) {
            opened_.push_back(uri.c_str());
            return true;
        });
        if (with_host)
            make_panel();
        else
            panel_ = std::make_unique<settings_panel_t>(*app_, nullptr, nullptr, nullptr);
        // A fixed root keeps a screenshot's folder link the same each run.
        const std::string root = root_.empty() ? dir_.path() : root_;
        paths_.recordings_dir = base::string_t((root + "/videos/Quenlix").c_str());
        paths_.global_recordings_dir = base::string_t(dir_.file("global/recordings").c_str());
        panel_->set_paths(paths_);
        panel_->set_chooser(&chooser_);
        if (!with_host) {
            window_ = test::show_in_window(ui::widget_gtk(panel_->build_pages(true)), 1100, 800);
            panel_->select_page(page_recording);
            page_ = base::ref_ptr_t<ui::settings_page_t>(panel_->frame().find_page(page_recording));
        } else {
            show_page<recording_page_t>(page_recording);
        }
        // The pointer enters the window before the first click, as a
        // user's would.
        test::xtest_move(window_, 5, 5);
        return dynamic_cast<recording_page_t&>(*page_);
    }
    static bool checked(GtkWidget* w) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)); }
    void lock(const char* lines) {
        config_->store().add_table_layer(app::config_layer_locked, lines, strlen(lines));
    }
    std::string link_text(recording_page_t& page) const {
        return gtk_label_get_text(GTK_LABEL(page.link_label()));
    }

    std::string user_at_open_;
    std::string root_;  // where the default folder lives: empty for dir_
    settings_paths_t paths_;
    scripted_chooser_t chooser_;
    std::vector<std::string> opened_;
};

TEST_F(recording_page_test_t, defaults_show_the_default_folder_with_nothing_checked) {
    root_ = "/home/qx";  // shown only, never created
    recording_page_t& page = open_page();
    EXPECT_FALSE(page.admin_mode());
    EXPECT_FALSE(checked(page.incoming()));
    EXPECT_FALSE(checked(page.outgoing()));
    EXPECT_TRUE(checked(page.default_row()));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.browse()));
    EXPECT_EQ(link_text(page), "/home/qx/videos/Quenlix");
    EXPECT_EQ(page.unlock_button(), nullptr);
    test::pump(100);
    expect_golden(window_, "recording_defaults");
    EXPECT_EQ(read_file("user.conf"), user_at_open_);  // showing writes nothing
}

TEST_F(recording_page_test_t, checks_write_one_or_zero_through_clicks) {
    preset("user.conf", "qx.recording.auto_start.outgoing=5\n");
    recording_page_t& page = open_page();
    EXPECT_TRUE(checked(page.outgoing()));  // any number but 0
    test::xtest_click(page.outgoing(), 1);
    EXPECT_EQ(value("qx.recording.auto_start.outgoing"), "0");
    test::xtest_click(page.incoming(), 1);
    EXPECT_EQ(value("qx.recording.auto_start.incoming"), "1");
    EXPECT_NE(read_file("user.conf").find("qx.recording.auto_start.incoming=1"), std::string::npos);
    EXPECT_EQ(read_file("system.conf").find("qx.recording"), std::string::npos);
}

TEST_F(recording_page_test_t, custom_and_browse_with_the_choosers_answers) {
    const std::string existing = dir_.file("mine");
    ASSERT_EQ(mkdir(existing.c_str(), 0700), 0);
    const std::string chosen = dir_.file("chosen");
    enum class action_t { custom, custom_then_browse };
    struct case_t {
        const char* name;
        std::string stored_path;
        action_t action;
        std::vector<std::string> answers;  // "" cancels
        size_t asked;
        const char* path_cfg;
        std::string path;
        std::string shown;
    };
    const std::string defaults = dir_.file("videos/Quenlix");
    const case_t cases[] = {
        {"custom, empty path, cancelled", "", action_t::custom, {""}, 1, "1", "", defaults},
        {"custom, empty path, opened", "", action_t::custom, {chosen}, 1, "2", chosen, chosen},
        {"custom, missing folder, opened",
         "/no/such/dir",
         action_t::custom,
         {chosen},
         1,
         "2",
         chosen,
         chosen},
        {"custom, existing folder", existing, action_t::custom, {}, 0, "2", existing, existing},
        {"browse cancelled keeps the old path",
         existing,
         action_t::custom_then_browse,
         {""},
         1,
         "1",
         existing,
         defaults},
        {"browse opened", existing, action_t::custom_then_browse, {chosen}, 1, "2", chosen, chosen},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        preset("user.conf", "qx.recording.path=" + c.stored_path + "\n");
        chooser_.answers = c.answers;
        chooser_.asked.clear();
        recording_page_t& page = open_page();
        test::xtest_click(page.custom_row(), 1);
        if (c.action == action_t::custom_then_browse) {
            EXPECT_TRUE(gtk_widget_get_sensitive(page.browse()));
            test::xtest_click(page.browse(), 1);
        }
        EXPECT_EQ(chooser_.asked.size(), c.asked);
        if (!chooser_.asked.empty()) {
            EXPECT_EQ(chooser_.asked[0], file_chooser_t::kind_t::folder);
        }
        EXPECT_EQ(value("qx.recording.path_cfg"), c.path_cfg);
        EXPECT_EQ(value("qx.recording.path"), c.path);
        EXPECT_EQ(checked(page.custom_row()), std::string(c.path_cfg) == "2");
        EXPECT_EQ(gtk_widget_get_sensitive(page.browse()), std::string(c.path_cfg) == "2");
        EXPECT_EQ(link_text(page), c.shown);
        close_page();
    }
}

TEST_F(recording_page_test_t, stored_values_locks_and_outside_changes) {
    preset("user.conf", "qx.recording.path_cfg=3\nqx.recording.auto_start.incoming=junk\n");
    recording_page_t& page = open_page();
    EXPECT_TRUE(checked(page.default_row()));  // 3 is shown as 1
    EXPECT_FALSE(checked(page.incoming()));    // not a number: unchecked
    EXPECT_TRUE(gtk_widget_get_sensitive(page.path_section()));
    EXPECT_EQ(gtk_widget_get_tooltip_text(page.outgoing()), nullptr);

    lock("qx.recording.auto_start.outgoing=1\nqx.recording.path_cfg=2\n");
    // A write from another thread reloads the page through its dispatcher.
    std::thread([this] { set(7, "qx.recording.path", dir_.file("x").c_str()); }).join();
    ASSERT_TRUE(test::pump_until([&] { return link_text(page) == dir_.file("x"); }));
    EXPECT_TRUE(checked(page.outgoing()));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.outgoing()));
    gchar* tip = gtk_widget_get_tooltip_text(page.outgoing());
    ASSERT_NE(tip, nullptr);
    EXPECT_STREQ(tip, "This feature has been overridden by the settings.");
    g_free(tip);
    EXPECT_TRUE(gtk_widget_get_sensitive(page.incoming()));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.path_section()));
    EXPECT_FALSE(gtk_widget_is_sensitive(page.link()));
    test::pump(100);
    expect_golden(window_, "recording_locked");
}

TEST_F(recording_page_test_t, feature_switches_and_the_unlock_row) {
    struct case_t {
        const char* conf;
        bool read_only;
        bool incoming, outgoing, unlock;
    };
    const case_t cases[] = {
        {"", true, true, true, true},
        {"qx.features.accept=false\n", true, false, true, false},
        {"qx.features.connect=false\n", false, true, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.conf);
        preset("user.conf", c.conf);
        host_.read_only_value = c.read_only;
        host_.unlocks.clear();
        recording_page_t& page = open_page();
        EXPECT_EQ(page.incoming() != nullptr, c.incoming);
        EXPECT_EQ(page.outgoing() != nullptr, c.outgoing);
        EXPECT_EQ(page.unlock_button() != nullptr, c.unlock);
        if (page.unlock_button()) {
            test::xtest_click(page.unlock_button(), 1);
            EXPECT_EQ(host_.unlocks, std::vector<uint32_t>{page_recording});
            // Nothing on the page is disabled by the unlock row.
            EXPECT_TRUE(gtk_widget_get_sensitive(page.incoming()));
            EXPECT_TRUE(gtk_widget_get_sensitive(page.path_section()));
        }
        close_page();
    }
}

TEST_F(recording_page_test_t, machine_variant_writes_system_conf_and_shows_plain_text) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the machine's variant needs a root process";
    recording_page_t& page = open_page(false);
    ASSERT_TRUE(page.admin_mode());
    EXPECT_EQ(page.outgoing(), nullptr);
    EXPECT_EQ(page.default_row(), nullptr);
    EXPECT_EQ(page.link(), nullptr);
    ASSERT_NE(page.incoming(), nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(page.incoming())),
                 "Automatically record incoming sessions when Linux is not logged in");
    EXPECT_EQ(link_text(page), dir_.file("global/recordings"));
    test::pump(100);
    test::write_screenshot(window_, "recording_machine");
    test::xtest_click(page.incoming(), 1);
    EXPECT_EQ(value("qx.recording.auto_start.incoming.admin"), "1");
    EXPECT_NE(read_file("system.conf").find("qx.recording.auto_start.incoming.admin=1"),
              std::string::npos);
    EXPECT_EQ(read_file("user.conf"), user_at_open_);
    EXPECT_EQ(value("qx.recording.auto_start.incoming"), "0");
}

TEST_F(recording_page_test_t, folder_link_opens_for_a_user_only) {
    recording_page_t& page = open_page();
    page.set_uid(0);
    test::xtest_click(page.link_label(), 1);
    EXPECT_TRUE(opened_.empty());
    page.set_uid(65534);
    test::xtest_click(page.link_label(), 1);
    EXPECT_EQ(opened_, std::vector<std::string>{"file://" + dir_.file("videos/Quenlix")});
}

}  // namespace
}  // namespace settings
