// Copies through the window's buttons between this machine's file system
// and a peer's, joined by an in-memory pair of file channels over two
// temporary folders: a tree goes down and comes back up onto itself, the
// folder merge and the file replacement answered "for all" in the
// window's questions.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/session/file_transfer/channel_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_contents.h"
#include "tests/ui/file_manager/pane_support.h"
#include "tests/ui/ui_fixture.h"
#include "ui/file_manager/file_manager_window.h"
#include "ui/gui_app.h"

namespace file_manager {
namespace {

using names_t = std::vector<std::string>;

struct paired_session_t final : i_file_manager_session_t {
    paired_session_t(test::pair_t& p, std::string a, std::string b)
        : pair(p), a_home(std::move(a)), b_home(std::move(b)) {}
    test::pair_t& pair;
    std::string a_home, b_home;
    file_transfer::file_system_t* local_file_source() override {
        return &pair.viewer->transfer_session();
    }
    file_transfer::file_system_t* remote_file_source() override { return &pair.viewer->client(); }
    party_t local_party() override { return {}; }
    party_t remote_party() override { return {}; }
    // Each side opens in its own temporary folder.
    std::string browser_start_path(bool remote) override { return remote ? b_home : a_home; }
    void store_browser_path(bool, const std::string&) override {}
    uint32_t feature_state(uint32_t) override { return 0x9; }
    void add_feature_listener(i_file_feature_listener_t*) override {}
    void remove_feature_listener(i_file_feature_listener_t*) override {}
};

class window_copy_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string tree = b_.file("tree");
        ::mkdir(tree.c_str(), 0755);
        ::mkdir((tree + "/empty").c_str(), 0755);
        ::mkdir((tree + "/deep").c_str(), 0755);
        test::write_file(tree + "/deep/big", std::string(1 << 20, 'x') + "end");
        test::write_file(tree + "/with blanks \"and quotes\"", "q");
        test::write_file(tree + "/zero", "");
        pair_ = std::make_unique<test::pair_t>(a_.path(), b_.path());
        session_ = std::make_unique<paired_session_t>(*pair_, a_.path(), b_.path());
    }
    void TearDown() override {
        if (window_)
            window_->detach_session();
        window_.reset();
        if (top_)
            gtk_widget_destroy(top_);
        test::pump(20);
        session_.reset();
        pair_.reset();
        test::gui_app_test_t::TearDown();
    }
    void select(file_browser_view_t& pane, const std::string& name) {
        ASSERT_TRUE(test::pump_until(
            [&] {
                const names_t shown = pane.shown_names();
                return std::find(shown.begin(), shown.end(), name) != shown.end();
            },
            20000))
            << name << " not in " << pane.current_path() << " listings " << pane.listings()
            << " notice " << pane.notice_shown() << " a " << a_.path() << " b " << b_.path()
            << " shown " << pane.shown_names().size();
        test::select_rows(pane, {name});
    }

    test::temp_dir_t a_, b_;
    std::unique_ptr<test::pair_t> pair_;
    std::unique_ptr<paired_session_t> session_;
    std::unique_ptr<file_manager_window_t> window_;
    GtkWidget* top_ = nullptr;
};

TEST_F(window_copy_test_t, a_tree_goes_down_and_back_up_with_merge_and_replace_for_all) {
    window_ = std::make_unique<file_manager_window_t>(*app_, session_.get());
    file_manager_window_t& w = *window_;
    top_ = test::show_in_window(ui::widget_gtk(w), 1200, 600);

    // Download: the peer's tree arrives here whole.
    select(w.remote_pane(), "tree");
    gtk_button_clicked(GTK_BUTTON(w.download_button()));
    const auto original = test::tree_contents(b_.file("tree"));
    ASSERT_EQ(original.size(), 5u);
    ASSERT_TRUE(
        test::pump_until([&] { return test::tree_contents(a_.file("tree")) == original; }, 60000));
    EXPECT_TRUE(test::pump_until([&] { return w.items().size() == 1; }, 20000));

    // Changed here, then uploaded onto the peer's tree: the folder merges
    // and every file is replaced, each question answered once for all.
    test::write_file(a_.file("tree/zero"), "now");
    test::write_file(a_.file("tree/deep/big"), "smaller");
    select(w.local_pane(), "tree");
    gtk_button_clicked(GTK_BUTTON(w.upload_button()));
    ASSERT_TRUE(test::pump_until(
        [&] { return dynamic_cast<folder_conflict_dialog_t*>(w.question()) != nullptr; }, 60000));
    test::pump(20);
    test::write_screenshot(top_, "fm_window_folder_conflict");
    auto* merge = dynamic_cast<folder_conflict_dialog_t*>(w.question());
    test::xtest_click(ui::widget_gtk(merge->repeat()), 1);
    test::xtest_click(ui::widget_gtk(merge->yes_button()), 1);
    ASSERT_TRUE(test::pump_until(
        [&] { return dynamic_cast<file_conflict_dialog_t*>(w.question()) != nullptr; }, 60000));
    auto* replace = dynamic_cast<file_conflict_dialog_t*>(w.question());
    test::xtest_click(ui::widget_gtk(replace->repeat()), 1);
    test::xtest_click(ui::widget_gtk(replace->replace_row()), 1);
    ASSERT_TRUE(test::pump_until(
        [&] {
            return test::tree_contents(b_.file("tree")) == test::tree_contents(a_.file("tree"));
        },
        60000));
    EXPECT_EQ(test::read_file(b_.file("tree/deep/big")), "smaller");
    // One question per kind: "for all" held for the rest of the job.
    test::pump(50);
    EXPECT_EQ(w.question(), nullptr);
    EXPECT_TRUE(test::pump_until([&] { return w.items().size() == 2; }, 20000));
}

}  // namespace
}  // namespace file_manager
