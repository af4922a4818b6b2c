// The properties of a selection: files alone at once, a folder counted by
// the local file system on its thread, error answers, and an answer that
// comes after the dialog is gone.
#include "ui/file_manager/properties_dialog.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "session/file_transfer/session.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace file_manager {
namespace {

using file_transfer::entry_list_t;
using file_transfer::file_entry_t;

struct browse_t final : file_transfer::file_browse_callback_t {
    bool done = false;
    void on_listing(int32_t, const entry_list_t&) override {}
    void on_folder(int32_t, const base::string_t&) override { done = true; }
    void on_current_folder(const base::string_t&) override {}
    void on_folder_made(int32_t) override {}
    void on_rename_result(int32_t) override {}
};

class properties_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        session_ = std::make_unique<file_transfer::file_transfer_session_t>(
            base::string_t(dir_.path().c_str()));
        ::mkdir(dir_.file("tree").c_str(), 0755);
        ::mkdir(dir_.file("tree/sub").c_str(), 0755);
        test::write_file(dir_.file("tree/sub/x"), std::string(3000, 'x'));
        test::write_file(dir_.file("tree/y"), std::string(1000, 'y'));
        test::write_file(dir_.file("a.txt"), "abc");
        browse_t browse;
        session_->change_folder(&browse, base::string_t(dir_.path().c_str()));
        ASSERT_TRUE(browse.done);
    }
    void TearDown() override {
        if (session_)
            session_->stop_all();
        session_.reset();
        test::gui_app_test_t::TearDown();
    }
    file_entry_t entry(const char* name) {
        return file_entry_t::from_directory(base::string_t(dir_.path().c_str()),
                                            base::string_t(name));
    }

    test::temp_dir_t dir_;
    std::unique_ptr<file_transfer::file_transfer_session_t> session_;
};

TEST_F(properties_test_t, files_show_at_once_and_folders_are_counted) {
    struct row_t {
        const char* name;
        std::vector<const char*> selection;
        const char* title;         // at once
        const char* info;          // at once
        const char* size;          // at once
        bool times;                // the three times shown
        bool asks;                 // a folder: counted
        const char* counted_info;  // after the answer
        const char* counted_size;
    };
    const row_t rows[] = {
        {"one file", {"a.txt"}, "Properties of a.txt", "a.txt", "3 B", true, false, "", ""},
        {"two files",
         {"a.txt", "tree/y"},
         "Properties of a.txt, ...",
         "a.txt, ...",
         "1003 B",
         false,
         false,
         "",
         ""},
        {"a folder and a file",
         {"tree", "a.txt"},
         "Properties of tree, ...",
         "Please wait while the folders are counted...",
         "",
         false,
         true,
         "3 files, 2 folders",
         "3.91 KiB"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        entry_list_t selection;
        for (const char* n : r.selection)
            selection.push_back(entry(n));
        file_properties_dialog_t dialog(*app_, *session_, nullptr, selection);
        EXPECT_EQ(dialog.title_text(), r.title);
        EXPECT_EQ(dialog.info_text(), r.info);
        EXPECT_EQ(dialog.size_text(), r.size);
        for (int t = 0; t < 3; ++t)
            EXPECT_EQ(dialog.time_text(t).empty(), !r.times);
        if (!r.asks) {
            EXPECT_FALSE(dialog.spinning());
            continue;
        }
        // The answer is applied on the GUI thread, which has not run yet.
        EXPECT_TRUE(dialog.spinning());
        GtkWidget* window = test::show_in_window(ui::widget_gtk(dialog), 700, 400);
        ASSERT_TRUE(test::pump_until([&] { return !dialog.spinning(); }, 30000));
        EXPECT_EQ(dialog.info_text(), r.counted_info);
        EXPECT_EQ(dialog.size_text(), r.counted_size);
        EXPECT_EQ(dialog.title_text().rfind(", ...") + 5, dialog.title_text().size());
        test::pump(30);
        test::write_screenshot(window, "fm_properties");
        gtk_container_remove(GTK_CONTAINER(window), ui::widget_gtk(dialog));
        gtk_widget_destroy(window);
    }
}

TEST_F(properties_test_t, error_and_empty_answers_stop_the_spinner_only) {
    entry_list_t selection{entry("tree")};
    file_properties_dialog_t dialog(*app_, *session_, nullptr, selection);
    ASSERT_TRUE(test::pump_until([&] { return !dialog.spinning(); }, 30000));
    const std::string title = dialog.title_text();
    dialog.on_properties(4, entry_list_t());
    EXPECT_EQ(dialog.info_text(), "Access denied.");
    EXPECT_EQ(dialog.title_text(), title);
    const std::string size = dialog.size_text();
    dialog.on_properties(0, entry_list_t());
    EXPECT_EQ(dialog.info_text(), "Access denied.");
    EXPECT_EQ(dialog.size_text(), size);
}

TEST_F(properties_test_t, an_answer_after_the_dialog_went_reaches_nothing) {
    entry_list_t selection{entry("tree")};
    auto dialog = std::make_unique<file_properties_dialog_t>(*app_, *session_, nullptr, selection);
    base::ref_ptr_t<file_transfer::properties_sink_t> late = dialog->forwarder();
    ASSERT_TRUE(late);
    dialog.reset();
    // From another thread, as the file system answers.
    std::thread answer([late] { late->on_properties(0, entry_list_t{file_entry_t("z")}); });
    answer.join();
    test::pump(50);
    SUCCEED();  // ASan would report a use of the destroyed dialog
}

}  // namespace
}  // namespace file_manager
