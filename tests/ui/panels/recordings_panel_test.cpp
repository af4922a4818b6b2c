// The recordings panel over a real folder: which folder the keys choose,
// that only folders and recordings are listed, that a folder change moves
// the shown pane, that only a recording is played (with its full path),
// and the bottom bar's link and close button.
#include "ui/panels/recordings_panel.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui::panels {
namespace {

TEST(is_recording_name, only_the_ending_counts) {
    struct case_t {
        const char* name;
        bool recording;
    };
    const case_t cases[] = {
        {"a.quenlix", true},         {"talk.quenlix.txt", false},
        {".quenlix", false},         {"a.quenlix ", false},
        {"a.QUENLIX", false},        {"quenlix", false},
        {"x.quenlix.quenlix", true}, {"", false},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(is_recording_name(c.name), c.recording) << c.name;
}

class recordings_panel_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ::mkdir(default_.file("mine").c_str(), 0755);
        test::write_file(default_.file("mine/first.quenlix"), "x");
        ::mkdir(other_.file("old").c_str(), 0755);
        test::write_file(other_.file("talk.quenlix"), "x");
        test::write_file(other_.file("talk.quenlix.txt"), "x");
        test::write_file(other_.file("notes.txt"), "x");
        set("qx.recording.path", other_.path().c_str());
    }
    void TearDown() override {
        panel_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        test::pump(20);
        test::gui_app_test_t::TearDown();
    }
    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_.store().set_text(7, base::string_t(key), base::string_t(value)));
    }
    recordings_panel_t& make(bool with_settings = true) {
        recordings_actions_t actions;
        actions.play = [this](const std::string& path) { calls_.push_back("play " + path); };
        actions.close = [this] { calls_.push_back("close"); };
        if (with_settings)
            actions.show_settings = [this] { calls_.push_back("settings"); };
        panel_ = new recordings_panel_t(*app_, actions, default_.file("mine"));
        window_ = test::show_in_window(widget_gtk(*panel_), 700, 450);
        wait_listing(1);
        return *panel_;
    }
    void wait_listing(uint32_t n) {
        EXPECT_TRUE(test::pump_until([&] { return panel_->pane().listings() >= n; }, 20000));
    }
    void select_row(const std::string& name) {
        const std::vector<std::string> names = panel_->pane().shown_names();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) {
                GtkTreePath* path = gtk_tree_path_new_from_indices(int(i), -1);
                GtkTreeSelection* selection =
                    gtk_tree_view_get_selection(GTK_TREE_VIEW(panel_->pane().tree()));
                gtk_tree_selection_unselect_all(selection);
                gtk_tree_selection_select_path(selection, path);
                gtk_tree_path_free(path);
                return;
            }
        ADD_FAILURE() << name << " not shown";
    }

    test::temp_dir_t default_;
    test::temp_dir_t other_;
    base::ref_ptr_t<recordings_panel_t> panel_;
    GtkWidget* window_ = nullptr;
    std::vector<std::string> calls_;
};

TEST_F(recordings_panel_test_t, the_keys_choose_the_folder) {
    struct case_t {
        const char* path_cfg;
        bool default_folder;
    };
    const case_t cases[] = {{"1", true}, {"0", false}, {"2", false}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.path_cfg);
        set("qx.recording.path_cfg", c.path_cfg);
        recordings_panel_t& panel = make();
        EXPECT_EQ(panel.pane().current_path(),
                  c.default_folder ? default_.file("mine") : other_.path());
        panel_.reset();
        gtk_widget_destroy(window_);
        window_ = nullptr;
    }
}

TEST_F(recordings_panel_test_t, only_folders_and_recordings_are_listed_and_only_recordings_play) {
    set("qx.recording.path_cfg", "0");
    recordings_panel_t& panel = make();
    EXPECT_EQ(panel.pane().shown_names(), (std::vector<std::string>{"..", "old", "talk.quenlix"}));
    test::write_screenshot(window_, "recordings_panel");

    panel.open_selection(true);  // nothing selected
    select_row("old");
    panel.open_selection(true);  // a folder is no recording
    select_row("talk.quenlix");
    panel.open_selection(true);
    EXPECT_EQ(calls_, (std::vector<std::string>{"play " + other_.file("talk.quenlix")}));

    // A file appearing later is filtered the same way.
    test::write_file(other_.file("late.txt"), "x");
    test::write_file(other_.file("late.quenlix"), "x");
    EXPECT_TRUE(test::pump_until([&] {
        const std::vector<std::string> names = panel.pane().shown_names();
        return std::find(names.begin(), names.end(), "late.quenlix") != names.end();
    }));
    const std::vector<std::string> names = panel.pane().shown_names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "late.txt"), names.end());
}

TEST_F(recordings_panel_test_t, a_folder_change_moves_the_shown_pane) {
    set("qx.recording.path_cfg", "0");
    recordings_panel_t& panel = make();
    // From another thread, as the settings window's write arrives.
    std::thread writer([this] { set("qx.recording.path_cfg", "1"); });
    writer.join();
    EXPECT_TRUE(test::pump_until(
        [&] { return panel.pane().current_path() == default_.file("mine"); }, 20000));
    EXPECT_TRUE(test::pump_until([&] {
        return panel.pane().shown_names() == std::vector<std::string>{"..", "first.quenlix"};
    }));
}

TEST_F(recordings_panel_test_t, the_bar_offers_settings_only_when_recording_is_a_feature) {
    struct case_t {
        const char* sess_record;
        const char* enable_recording;
        bool host_settings;
        bool link;
    };
    const case_t cases[] = {
        {"1", "1", true, true},
        {"0", "1", true, false},
        {"1", "0", true, false},
        {"1", "1", false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.sess_record) + c.enable_recording +
                     (c.host_settings ? "h" : ""));
        set("qx.features.sess_record", c.sess_record);
        set("qx.ui.cfg_enable_recording", c.enable_recording);
        recordings_panel_t& panel = make(c.host_settings);
        EXPECT_EQ(panel.settings_link_packed(), c.link);
        calls_.clear();
        test::xtest_click(widget_gtk(panel.close_button()), 1);
        test::pump();
        EXPECT_EQ(calls_, std::vector<std::string>{"close"});
        panel_.reset();
        gtk_widget_destroy(window_);
        window_ = nullptr;
    }
}

}  // namespace
}  // namespace ui::panels
