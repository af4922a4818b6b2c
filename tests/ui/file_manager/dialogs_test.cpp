// The file manager's in-place dialogs: the frame keeps its panel centred,
// the owner's slot holds one dialog at a time in its content's place, and
// each question answers once with what its buttons and check box say.
#include "ui/file_manager/dialogs.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/file_transfer/transfer_record.h"
#include "tests/ui/ui_fixture.h"
#include "ui/file_manager/file_op_state.h"
#include "ui/gui_app.h"
#include "ui/images.h"

namespace file_manager {
namespace {

using file_transfer::file_entry_t;
using file_transfer::file_transfer_t;

struct answers_t : i_delete_confirm_listener_t,
                   i_folder_conflict_listener_t,
                   i_panel_close_listener_t {
    std::vector<std::string> said;
    dialog_slot_t* slot = nullptr;
    void done() {
        if (slot)
            slot->close();
    }
    void confirm(int32_t id, uint32_t action, bool repeat) override {
        said.push_back("confirm " + std::to_string(id) + " " + std::to_string(action) + " " +
                       (repeat ? "all" : "one"));
        done();
    }
    void cancel_delete(int32_t id) override {
        said.push_back("cancel delete " + std::to_string(id));
        done();
    }
    void resolve(int32_t id, uint32_t handle, uint32_t action, bool repeat) override {
        said.push_back("resolve " + std::to_string(id) + " " + std::to_string(handle) + " " +
                       std::to_string(action) + " " + (repeat ? "all" : "one"));
        done();
    }
    void cancel_conflict(int32_t id) override {
        said.push_back("cancel conflict " + std::to_string(id));
        done();
    }
    void close() override {
        said.push_back("close");
        done();
    }
};

class dialogs_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        content_ = gtk_label_new("pane content");
        gtk_box_pack_start(GTK_BOX(box_), content_, TRUE, TRUE, 0);
        window_ = test::show_in_window(box_, 900, 500);
        slot_ = std::make_unique<dialog_slot_t>(box_, content_);
        answers_.slot = slot_.get();
    }
    void TearDown() override {
        slot_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        test::gui_app_test_t::TearDown();
    }
    base::ref_ptr_t<file_transfer_t> delete_job() {
        base::ref_ptr_t<file_transfer_t> job(new file_transfer_t(file_transfer::job_delete));
        job->set_id(41);
        job->files = 3;
        job->folders = 2;
        job->set_current_only(
            file_entry_t("/home/user/a rather long folder name/report & notes.txt"));
        return job;
    }
    uint32_t children() {
        GList* list = gtk_container_get_children(GTK_CONTAINER(box_));
        const uint32_t n = g_list_length(list);
        g_list_free(list);
        return n;
    }

    GtkWidget* box_ = nullptr;
    GtkWidget* content_ = nullptr;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<dialog_slot_t> slot_;
    answers_t answers_;
};

TEST_F(dialogs_test_t, delete_answers_carry_action_and_repeat) {
    struct row_t {
        const char* name;
        bool check;
        int button;  // 0 delete, 1 keep, 2 cancel
        const char* said;
    };
    const row_t rows[] = {
        {"delete for all", true, 0, "confirm 41 2 all"},
        {"keep this one", false, 1, "confirm 41 1 one"},
        {"cancel", true, 2, "cancel delete 41"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        answers_.said.clear();
        auto job = delete_job();
        auto dialog = std::make_unique<delete_confirm_dialog_t>(*app_, &answers_, *job);
        delete_confirm_dialog_t& d = *dialog;
        slot_->show(std::move(dialog));
        test::pump(30);
        EXPECT_FALSE(gtk_widget_get_visible(content_));
        if (r.name == rows[0].name)
            test::expect_golden_screenshot(window_, QX_UI_FILE_MANAGER_GOLDEN_DIR,
                                           "fm_delete_confirm");
        // At least the panel's minimum height, however short the entry.
        EXPECT_GE(gtk_widget_get_allocated_height(ui::widget_gtk(d)), 235);
        if (r.check)
            test::xtest_click(ui::widget_gtk(d.repeat()), 1);
        ui::image_button_t& b = r.button == 0   ? d.delete_button()
                                : r.button == 1 ? d.keep_button()
                                                : d.cancel_button();
        test::xtest_click(ui::widget_gtk(b), 1);
        ASSERT_TRUE(test::pump_until([&] { return !answers_.said.empty(); }));
        EXPECT_EQ(answers_.said, std::vector<std::string>{r.said});
        EXPECT_EQ(slot_->current(), nullptr);
        EXPECT_TRUE(gtk_widget_get_visible(content_));
        EXPECT_EQ(children(), 1u);
        test::pump(20);
    }
}

TEST_F(dialogs_test_t, folder_conflict_names_both_folders_and_answers_with_the_handle) {
    base::ref_ptr_t<file_transfer_t> job(new file_transfer_t(file_transfer::job_upload));
    job->set_id(7);
    file_entry_t copied("photos");
    copied.set_handle(12);
    copied.set_times(0, 0, 1700000000ull * 1000000);
    job->set_current(copied, "/tmp");
    auto dialog = std::make_unique<folder_conflict_dialog_t>(*app_, &answers_, *job);
    folder_conflict_dialog_t& d = *dialog;
    const std::string message = d.message().c_str();
    EXPECT_EQ(message.find("\"photos\""), message.find("photos") - 1) << message;
    EXPECT_NE(message.find("\"photos\" (modified"), std::string::npos) << message;
    slot_->show(std::move(dialog));
    test::pump(30);
    test::write_screenshot(window_, "fm_folder_conflict");
    test::xtest_click(ui::widget_gtk(d.yes_button()), 1);
    ASSERT_TRUE(test::pump_until([&] { return !answers_.said.empty(); }));
    EXPECT_EQ(answers_.said.front(), "resolve 7 12 2 one");

    // A job that names no pair shows "-" and still answers, with no handle.
    answers_.said.clear();
    base::ref_ptr_t<file_transfer_t> bare(new file_transfer_t(file_transfer::job_upload));
    bare->set_id(8);
    auto lone = std::make_unique<folder_conflict_dialog_t>(*app_, &answers_, *bare);
    folder_conflict_dialog_t& l = *lone;
    EXPECT_STREQ(l.message().c_str(), "-");
    slot_->show(std::move(lone));
    test::pump(30);
    test::xtest_click(ui::widget_gtk(l.repeat()), 1);
    test::xtest_click(ui::widget_gtk(l.no_button()), 1);
    ASSERT_TRUE(test::pump_until([&] { return !answers_.said.empty(); }));
    EXPECT_EQ(answers_.said.front(), "resolve 8 4294967295 1 all");
}

TEST_F(dialogs_test_t, notice_with_and_without_ok) {
    auto bare = std::make_unique<notice_dialog_t>(*app_, &answers_, "Not available",
                                                  "The peer does not allow file transfer.",
                                                  ui::images::dialog_info, false);
    EXPECT_EQ(bare->ok_button(), nullptr);
    slot_->show(std::move(bare));
    test::pump(30);
    test::expect_golden_screenshot(window_, QX_UI_FILE_MANAGER_GOLDEN_DIR, "fm_notice");
    // A second dialog replaces the first: one dialog in the box.
    auto ok = std::make_unique<notice_dialog_t>(*app_, &answers_, "Error", "Access denied.",
                                                ui::images::dialog_info, true);
    notice_dialog_t& n = *ok;
    slot_->show(std::move(ok));
    test::pump(30);
    EXPECT_EQ(children(), 2u);  // the hidden content and the one dialog
    ASSERT_NE(n.ok_button(), nullptr);
    test::xtest_click(ui::widget_gtk(*n.ok_button()), 1);
    ASSERT_TRUE(test::pump_until([&] { return !answers_.said.empty(); }));
    EXPECT_EQ(answers_.said, std::vector<std::string>{"close"});
    EXPECT_TRUE(gtk_widget_get_visible(content_));
}

TEST_F(dialogs_test_t, owner_gone_while_a_question_shows_answers_nothing) {
    auto job = delete_job();
    slot_->show(std::make_unique<delete_confirm_dialog_t>(*app_, &answers_, *job));
    test::pump(20);
    slot_.reset();
    test::pump(20);
    EXPECT_TRUE(answers_.said.empty());
}

TEST_F(dialogs_test_t, a_small_panel_stays_centred) {
    slot_->show(std::make_unique<notice_dialog_t>(*app_, nullptr, "T", "m", ui::images::dialog_info,
                                                  false));
    test::pump(50);
    GtkAllocation outer, panel;
    gtk_widget_get_allocation(ui::widget_gtk(*slot_->current()), &outer);
    GtkWidget* middle = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(ui::widget_gtk(*slot_->current())));
    middle = GTK_WIDGET(g_list_nth_data(kids, 1));
    g_list_free(kids);
    gtk_widget_get_allocation(middle, &panel);
    const int above = panel.y - outer.y;
    const int below = outer.y + outer.height - (panel.y + panel.height);
    EXPECT_LE(std::abs(above - below), 1);
    EXPECT_GT(above, 0);
}

TEST(file_op_state_of, copies_what_the_rows_read) {
    base::ref_ptr_t<file_transfer_t> job(new file_transfer_t(file_transfer::job_download));
    job->set_id(5);
    job->total_bytes = 100;
    job->done_bytes = 40;
    job->files = 2;
    job->last_error = 4;
    job->set_state(file_transfer::state_failed);
    job->set_first(file_entry_t("a.txt"));
    job->set_last(file_entry_t("b.txt"));
    job->set_folder("/srv/x");
    const ui::file_op_state_t s = file_op_state_of(*job);
    EXPECT_EQ(s.type, 1);
    EXPECT_EQ(s.state, 5);
    EXPECT_EQ(s.reason, 4u);
    EXPECT_EQ(s.id, 5);
    ASSERT_TRUE(s.first && s.last);
    EXPECT_STREQ(s.first->name.c_str(), "a.txt");
    EXPECT_STREQ(s.last->name.c_str(), "b.txt");
    EXPECT_STREQ(s.folder.c_str(), "/srv/x");
    EXPECT_DOUBLE_EQ(s.progress(), 0.4);
}

}  // namespace
}  // namespace file_manager
