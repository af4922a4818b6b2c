// A file pane over this machine's file system in a temporary folder: the
// sorted rows with ".." and folders on top, the parent row's switch, a
// failed navigation's notice, Back, and answers that come after the pane
// is gone.
#include "ui/file_manager/browser_view.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/file_transfer/session.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace file_manager {
namespace {

using names_t = std::vector<std::string>;

struct owner_t : i_file_browser_owner_t {
    std::string start;
    std::vector<std::string> changes;
    std::vector<std::string> requests;
    void transfer_selection(bool local) override {
        requests.push_back(local ? "upload" : "download");
    }
    void delete_selection(bool) override { requests.push_back("delete"); }
    void open_selection(bool) override { requests.push_back("open"); }
    std::string start_folder(file_browser_view_t&) override { return start; }
    void folder_changed(file_browser_view_t&, const std::string& path) override {
        changes.push_back(path);
    }
};

class browser_view_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ::mkdir(dir_.file("zeta").c_str(), 0755);
        ::mkdir(dir_.file("Alpha").c_str(), 0755);
        ::mkdir(dir_.file("Alpha/inner").c_str(), 0755);
        test::write_file(dir_.file("b.txt"), std::string(10, 'b'));
        test::write_file(dir_.file("a.txt"), std::string(500, 'a'));
        test::write_file(dir_.file("c.txt"), std::string(10, 'c'));
        session_ = std::make_unique<file_transfer::file_transfer_session_t>(
            base::string_t(dir_.path().c_str()));
    }
    void TearDown() override {
        pane_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        test::pump(20);
        if (session_)
            session_->stop_all();
        session_.reset();
        test::gui_app_test_t::TearDown();
    }
    file_browser_view_t& open(const std::string& path) {
        pane_ = std::make_unique<file_browser_view_t>(*app_, true, &owner_);
        pane_->build();
        window_ = test::show_in_window(ui::widget_gtk(*pane_), 700, 400);
        pane_->set_source_at(session_.get(), path);
        wait_listing(1);
        return *pane_;
    }
    void wait_listing(uint32_t n) {
        EXPECT_TRUE(test::pump_until([&] { return pane_->listings() >= n; }, 20000));
    }
    void sort_by(int column, GtkSortType order) {
        pane_->sort_by(column, order == GTK_SORT_ASCENDING);
    }

    test::temp_dir_t dir_;
    std::unique_ptr<file_transfer::file_transfer_session_t> session_;
    std::unique_ptr<file_browser_view_t> pane_;
    GtkWidget* window_ = nullptr;
    owner_t owner_;
};

TEST_F(browser_view_test_t, parent_row_and_folders_stay_on_top_for_every_sort) {
    file_browser_view_t& pane = open(dir_.path());
    test::pump(30);
    test::write_screenshot(window_, "fm_pane");
    struct row_t {
        int column;
        GtkSortType order;
        names_t shown;
    };
    const row_t rows[] = {
        {1, GTK_SORT_ASCENDING, {"..", "Alpha", "zeta", "a.txt", "b.txt", "c.txt"}},
        {1, GTK_SORT_DESCENDING, {"..", "zeta", "Alpha", "c.txt", "b.txt", "a.txt"}},
        {2, GTK_SORT_ASCENDING, {"..", "Alpha", "zeta", "a.txt", "b.txt", "c.txt"}},
        {2, GTK_SORT_DESCENDING, {"..", "zeta", "Alpha", "c.txt", "b.txt", "a.txt"}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(std::to_string(r.column) + (r.order == GTK_SORT_ASCENDING ? " up" : " down"));
        sort_by(r.column, r.order);
        EXPECT_EQ(pane.shown_names(), r.shown);
    }
    EXPECT_EQ(owner_.changes.back(), dir_.path());
}

TEST_F(browser_view_test_t, parent_row_follows_its_setting_at_each_listing) {
    file_browser_view_t& pane = open(dir_.path());
    ASSERT_FALSE(pane.shown_names().empty());
    EXPECT_EQ(pane.shown_names().front(), "..");
    ASSERT_TRUE(config_.store().set(7, "qx.files.enable_parent_folder", "false"));
    pane.reload();
    wait_listing(2);
    EXPECT_EQ(pane.shown_names().front(), "Alpha");
}

TEST_F(browser_view_test_t, a_failed_navigation_shows_a_notice_until_ok) {
    file_browser_view_t& pane = open(dir_.path());
    pane.navigate(dir_.file("missing"));
    ASSERT_TRUE(test::pump_until([&] { return pane.notice_shown(); }));
    test::pump(30);
    test::write_screenshot(window_, "fm_pane_notice");
    EXPECT_FALSE(gtk_widget_get_visible(pane.tree()) &&
                 gtk_widget_get_mapped(gtk_widget_get_parent(pane.tree())));
    EXPECT_EQ(pane.current_path(), dir_.path());  // stays where it was
    pane.close();
    test::pump(20);
    EXPECT_FALSE(pane.notice_shown());
    EXPECT_TRUE(gtk_widget_get_mapped(pane.tree()));
}

TEST_F(browser_view_test_t, back_returns_along_the_history) {
    file_browser_view_t& pane = open(dir_.path());
    EXPECT_FALSE(gtk_widget_get_sensitive(pane.back_button()));
    pane.go_back();  // nothing to go back to
    test::pump(20);
    EXPECT_EQ(pane.current_path(), dir_.path());
    pane.navigate(dir_.file("Alpha"));
    wait_listing(2);
    pane.navigate(dir_.file("Alpha/inner"));
    wait_listing(3);
    EXPECT_TRUE(gtk_widget_get_sensitive(pane.back_button()));
    pane.go_back();
    wait_listing(4);
    EXPECT_EQ(pane.current_path(), dir_.file("Alpha"));
    pane.go_back();
    wait_listing(5);
    EXPECT_EQ(pane.current_path(), dir_.path());
    EXPECT_FALSE(gtk_widget_get_sensitive(pane.back_button()));
}

TEST_F(browser_view_test_t, answers_after_the_pane_went_reach_nothing) {
    file_browser_view_t& pane = open(dir_.path());
    // The local file system answers at once; the answer waits on the GUI
    // thread's queue when the pane goes.
    pane.navigate(dir_.file("Alpha"));
    pane_.reset();
    test::pump(50);
    SUCCEED();  // ASan would report the destroyed pane being used
}

}  // namespace
}  // namespace file_manager
