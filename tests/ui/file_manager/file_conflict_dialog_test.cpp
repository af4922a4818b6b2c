// The file conflict question: which side gets the "newer" and "larger"
// markers, sizes in one unit set in every language, a record lacking an
// entry, and the option rows' click (press and release over the row).
#include "ui/file_manager/file_conflict_dialog.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/file_transfer/transfer_record.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace file_manager {
namespace {

using file_transfer::file_entry_t;
using file_transfer::file_transfer_t;

file_entry_t entry(const char* name, uint64_t size, uint64_t modified_s) {
    file_entry_t e(name);
    e.set_size(size);
    e.set_times(0, 0, modified_s * 1000000);
    return e;
}

struct listener_t : i_file_conflict_listener_t {
    std::vector<std::string> said;
    void resolve_file(int32_t id, uint32_t handle, uint32_t action, bool repeat) override {
        said.push_back("resolve " + std::to_string(id) + " " + std::to_string(handle) + " " +
                       std::to_string(action) + (repeat ? " all" : " one"));
    }
    void cancel_file(int32_t id) override { said.push_back("cancel " + std::to_string(id)); }
};

using file_conflict_test_t = test::gui_app_test_t;

bool has(const base::string_t& text, const char* part) {
    return std::string(text.c_str()).find(part) != std::string::npos;
}

TEST_F(file_conflict_test_t, markers_name_the_larger_and_newer_side) {
    struct row_t {
        const char* name;
        uint64_t a_size, a_time, b_size, b_time;
        bool a_larger, a_newer, b_larger, b_newer;
    };
    const row_t rows[] = {
        {"equal", 2048, 1000, 2048, 1000, false, false, false, false},
        {"copied is larger and newer", 4096, 2000, 2048, 1000, true, true, false, false},
        {"existing is larger, copied newer", 10, 2000, 3 * 1024 * 1024, 1000, false, true, true,
         false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        const file_entry_t a = entry("/src/report.pdf", r.a_size, r.a_time);
        const file_entry_t b = entry("/dst/report.pdf", r.b_size, r.b_time);
        const base::string_t da = conflict_description(*app_, &a, &b);
        const base::string_t db = conflict_description(*app_, &b, &a);
        EXPECT_TRUE(has(da, "Name: report.pdf (/src)")) << da.c_str();
        EXPECT_EQ(has(da, "(larger)"), r.a_larger) << da.c_str();
        EXPECT_EQ(has(da, "(newer)"), r.a_newer) << da.c_str();
        EXPECT_EQ(has(db, "(larger)"), r.b_larger) << db.c_str();
        EXPECT_EQ(has(db, "(newer)"), r.b_newer) << db.c_str();
    }
    // Units stay English in French.
    test::test_config_t config;
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang", "fr"));
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang.auto", "false"));
    ui::gui_app_t french(config.store());
    const file_entry_t big = entry("/x/a", 3 * 1024 * 1024, 1);
    EXPECT_TRUE(has(conflict_description(french, &big, nullptr), "3.00 MiB"));
    // A record lacking an entry shows "n/a" for it.
    EXPECT_TRUE(has(conflict_description(*app_, nullptr, &big), "Name: n/a (n/a)"));
}

TEST_F(file_conflict_test_t, rows_answer_on_a_release_over_them_only) {
    listener_t listener;
    base::ref_ptr_t<file_transfer_t> job(new file_transfer_t(file_transfer::job_upload));
    job->set_id(9);
    file_entry_t copied = entry("a.txt", 10, 2);
    copied.set_handle(3);
    job->set_current(copied, "/tmp");
    file_conflict_dialog_t dialog(*app_, &listener, *job);
    GtkWidget* window = test::show_in_window(ui::widget_gtk(dialog), 900, 700);
    test::pump(50);
    test::write_screenshot(window, "fm_file_conflict");
    GtkWidget* replace = ui::widget_gtk(dialog.replace_row());
    // Press, leave, release: nothing.
    test::xtest_click(replace, 1, true);
    test::pump(20);
    EXPECT_TRUE(listener.said.empty());
    EXPECT_FALSE(dialog.replace_row().pressed());
    // Press, leave, come back, release: the answer, with the box's state.
    test::xtest_click(ui::widget_gtk(dialog.repeat()), 1);
    test::xtest_move(replace, 20, 20);
    test::xtest_button(1, true);
    test::xtest_move(replace, -50, -50);
    test::xtest_move(replace, 30, 20);
    test::xtest_button(1, false);
    ASSERT_TRUE(test::pump_until([&] { return !listener.said.empty(); }));
    EXPECT_EQ(listener.said.back(), "resolve 9 3 2 all");
    test::xtest_click(ui::widget_gtk(dialog.skip_row()), 1);
    ASSERT_TRUE(test::pump_until([&] { return listener.said.size() == 2; }));
    EXPECT_EQ(listener.said.back(), "resolve 9 3 1 all");
    test::xtest_click(ui::widget_gtk(dialog.cancel_button()), 1);
    ASSERT_TRUE(test::pump_until([&] { return listener.said.size() == 3; }));
    EXPECT_EQ(listener.said.back(), "cancel 9");
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(ui::widget_gtk(dialog))),
                         ui::widget_gtk(dialog));
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace file_manager
