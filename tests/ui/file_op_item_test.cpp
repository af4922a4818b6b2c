// The row of one file operation: texts and progress per state and kind,
// what the first update fixes, the direction swap of the peer's rows, the
// clipboard row, the tooltip's path, the strip's colours and the cross.
#include "ui/file_op_item.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

struct listener_t : i_file_op_item_listener_t {
    std::vector<file_op_item_t*> closed;
    void on_close_clicked(file_op_item_t& item) override { closed.push_back(&item); }
};

file_op_state_t op_of(int32_t type, uint8_t state) {
    file_op_state_t op;
    op.type = type;
    op.state = state;
    op.id = 7;
    return op;
}

class file_op_item_test_t : public test::gui_app_test_t {
protected:
    std::string label_text(label_t& label) { return gtk_label_get_text(label_gtk(label)); }
};

TEST_F(file_op_item_test_t, TextsFollowStateAndKind) {
    struct row_t {
        const char* name;
        int32_t type;
        uint8_t state;
        uint64_t total, done;
        uint32_t files, folders, done_count, error, reason, elapsed_ms;
        const char* progress_text;
        const char* state_text;
        double progress;
        uint32_t done_colour;
    };
    const row_t rows[] = {
        {"waiting", 1, 1, 2048, 0, 1, 0, 0, 0, 0, 0, "2.00 KiB", "Waiting", 0, 0x58C268},
        {"running download at 512 B/s", 1, 2, 2048, 1024, 2, 0, 0, 0, 0, 2000,
         "1024 B / 2.00 KiB (50.0%)", "Downloading, 512 B/s", 0.5, 0x58C268},
        {"empty upload running is whole", 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, "0 B / 0 B (100.0%)",
         "Uploading, 0 B/s", 1, 0x58C268},
        {"deletion counts entries", 3, 2, 0, 0, 3, 2, 4, 0, 0, 0, "4 / 5 (80.0%)", "Deleting", 0.8,
         0x58C268},
        {"ended well", 2, 4, 2048, 1024, 2, 0, 0, 0, 0, 0, "2.00 KiB", "Finished (Upload)", 1,
         0x58C268},
        {"ended with an error paints red", 2, 4, 2048, 1024, 2, 0, 0, 5, 0, 0, "2.00 KiB",
         "Upload failed: 5", 0.5, 0xEC1C24},
        {"failed for access", 1, 5, 2048, 1024, 2, 0, 0, 13, 4, 0, "1024 B / 2.00 KiB (50.0%)",
         "Access denied.", 0.5, 0x58C268},
        {"failed otherwise", 1, 5, 2048, 1024, 2, 0, 0, 7, 7, 0, "1024 B / 2.00 KiB (50.0%)",
         "Download failed: 7", 0.5, 0x58C268},
        {"cancelled deletion", 3, 6, 0, 0, 2, 0, 1, 0, 0, 0, "1 / 2 (50.0%)", "Cancelled (Delete)",
         0.5, 0x58C268},
        {"an entry being decided leaves the texts", 2, 3, 2048, 1024, 2, 0, 0, 0, 0, 0, "", "", 0.5,
         0x58C268},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        file_op_item_t item(*app_, r.type, nullptr, false, true, nullptr);
        file_op_state_t op = op_of(r.type, r.state);
        op.total_bytes = r.total;
        op.done_bytes = r.done;
        op.files = r.files;
        op.folders = r.folders;
        op.done_count = r.done_count;
        op.error_code = r.error;
        op.reason = r.reason;
        op.elapsed_ms = r.elapsed_ms;
        item.update(op);
        EXPECT_EQ(label_text(item.progress_label()), r.progress_text);
        EXPECT_EQ(label_text(item.state_label()), r.state_text);
        EXPECT_DOUBLE_EQ(item.progress(), r.progress);
        EXPECT_EQ(item.done_colour(), r.done_colour);
        EXPECT_EQ(item.transfer_id(), 7);
    }
}

TEST_F(file_op_item_test_t, TitleNamesOneEntryElseCountsFoldersThenFiles) {
    struct row_t {
        const char* name;
        uint32_t files, folders;
        const char* first;
        const char* title;
    };
    const row_t rows[] = {
        {"one entry by name", 1, 0, "c.txt", "c.txt"},
        {"one folder by name", 0, 1, "photos", "photos"},
        {"counts, folders first", 3, 2, "a", "2 folders, 3 files"},
        {"singular words", 1, 1, "a", "1 folder, 1 file"},
        {"one entry without a name counts", 1, 0, "", "1 file"},
        {"a name that is not UTF-8", 1, 0, "caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
        {"nothing at all", 0, 0, nullptr, ""},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        file_op_item_t item(*app_, 2, nullptr, false, true, nullptr);
        file_op_state_t op = op_of(2, 2);
        op.files = r.files;
        op.folders = r.folders;
        if (r.first)
            op.first = file_op_entry_t{r.first, false};
        item.update(op);
        EXPECT_EQ(std::string(item.title().c_str()), r.title);
        EXPECT_EQ(label_text(item.title_label()), r.title);
    }
}

TEST_F(file_op_item_test_t, TitleMarkupShowsNamesLiterally) {
    file_op_item_t item(*app_, 1, nullptr, false, true, nullptr);
    file_op_state_t op = op_of(1, 2);
    op.files = 1;
    op.first = file_op_entry_t{"a <b> & c.txt", false};
    item.update(op);
    EXPECT_EQ(label_text(item.title_label()), "a <b> & c.txt");
}

TEST_F(file_op_item_test_t, OwnCopyOnlyMovesProgressAndFirstUpdateFixesPictures) {
    file_op_item_t item(*app_, 2, nullptr, false, true, nullptr);
    file_op_state_t op = op_of(2, 2);
    op.total_bytes = 100;
    op.done_bytes = 10;
    op.files = 2;
    op.first = file_op_entry_t{"a.txt", false};
    op.last = file_op_entry_t{"b.png", false};
    item.update(op);
    ASSERT_TRUE(item.has_badge());
    GdkPixbuf* icon = item.file_icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(item.shows_several());
    const std::string state = label_text(item.state_label());

    // Another kind and a single entry later change neither picture.
    file_op_state_t later = op_of(3, 2);
    later.files = 1;
    later.first = file_op_entry_t{"z", true};
    later.done_count = 1;
    later.total_bytes = 100;
    item.update(later);
    EXPECT_EQ(item.file_icon(), icon);
    EXPECT_TRUE(item.shows_several());

    // The row's own copy: progress recomputed, texts untouched.
    label_set_text(item.state_label(), "marker");
    item.update(item.shown());
    EXPECT_EQ(label_text(item.state_label()), "marker");
    EXPECT_DOUBLE_EQ(item.progress(), 0.0);  // the row stays an upload: 0 of 100 bytes
    (void)state;
}

TEST_F(file_op_item_test_t, PeerRowsSwapDirectionAndHaveNoCross) {
    listener_t listener;
    file_op_item_t own(*app_, 1, &listener, false, true, nullptr);
    file_op_item_t peer(*app_, 1, nullptr, true, false, nullptr);
    file_op_state_t op = op_of(1, 4);
    op.total_bytes = 5;
    own.update(op);
    peer.update(op);
    EXPECT_EQ(label_text(own.state_label()), "Finished (Download)");
    EXPECT_EQ(label_text(peer.state_label()), "Finished (Upload)");
    EXPECT_NE(gtk_widget_get_parent(widget_gtk(own.cross())), nullptr);
    EXPECT_EQ(gtk_widget_get_parent(widget_gtk(peer.cross())), nullptr);
}

TEST_F(file_op_item_test_t, ClipboardRowShowsPercentThenDone) {
    int marker = 0;
    file_op_item_t item(*app_, 4, nullptr, false, false, &marker);
    EXPECT_TRUE(item.is_clipboard());
    EXPECT_EQ(item.user_data(), &marker);
    item.set_clipboard_progress(42);
    EXPECT_EQ(label_text(item.title_label()), "Files from the clipboard");
    EXPECT_EQ(label_text(item.state_label()), "Downloading, 42.00%");
    EXPECT_EQ(label_text(item.progress_label()), "");
    EXPECT_TRUE(item.has_badge());
    EXPECT_TRUE(item.shows_several());
    item.set_clipboard_progress(100);
    EXPECT_EQ(label_text(item.progress_label()), "100%");
    EXPECT_EQ(label_text(item.state_label()), "Finished (Download)");
    EXPECT_DOUBLE_EQ(item.progress(), 1.0);
}

TEST_F(file_op_item_test_t, TooltipCollapsesDoubledSeparators) {
    struct row_t {
        const char* name;
        int32_t type;
        const char* folder;
        const char* last;
        const char* tooltip;
    };
    const row_t rows[] = {
        {"upload", 2, "/home/a//b", nullptr, "Destination folder: /home/a/b\nc.txt"},
        {"deletion with a last entry", 3, "/srv", "z.txt", "Folder: /srv\nc.txt\n ... \nz.txt"},
        {"a folder that is not UTF-8", 3, "/srv/\xff", nullptr, "Folder: /srv/\xef\xbf\xbd\nc.txt"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        file_op_item_t item(*app_, r.type, nullptr, false, true, nullptr);
        file_op_state_t op = op_of(r.type, 2);
        op.folder = r.folder;
        op.first = file_op_entry_t{"c.txt", false};
        if (r.last)
            op.last = file_op_entry_t{r.last, false};
        item.update(op);
        gchar* tip = gtk_widget_get_tooltip_text(widget_gtk(item));
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(std::string(tip), r.tooltip);
        g_free(tip);
    }
}

TEST_F(file_op_item_test_t, FrenchSizeUnits) {
    test::test_config_t config;
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang", "fr"));
    ASSERT_TRUE(config.store().set(7, "qx.ui.lang.auto", "false"));
    gui_app_t french(config.store());
    file_op_item_t item(french, 2, nullptr, false, true, nullptr);
    file_op_state_t op = op_of(2, 1);
    op.total_bytes = 3 * 1024 * 1024;
    item.update(op);
    EXPECT_EQ(label_text(item.progress_label()), "3.00 Mio");
    EXPECT_EQ(label_text(item.state_label()), "En attente");
}

TEST_F(file_op_item_test_t, StripAndCrossAsShown) {
    listener_t listener;
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    std::vector<std::unique_ptr<file_op_item_t>> items;
    auto add = [&](int32_t type, uint8_t state, uint64_t done, uint32_t error) {
        items.push_back(
            std::make_unique<file_op_item_t>(*app_, type, &listener, false, true, nullptr));
        file_op_state_t op = op_of(type, state);
        op.total_bytes = 4 * 1024 * 1024;
        op.done_bytes = done;
        op.files = 3;
        op.folders = 1;
        op.elapsed_ms = 1000;
        op.error_code = error;
        op.folder = "/home/user/Documents";
        op.first = file_op_entry_t{"report.pdf", false};
        if (type == 3)
            op.done_count = 2;
        else
            op.last = file_op_entry_t{"notes.txt", false};
        items.back()->update(op);
        gtk_box_pack_start(GTK_BOX(list), widget_gtk(*items.back()), FALSE, FALSE, 0);
    };
    add(1, 2, 1024 * 1024, 0);
    add(2, 4, 1024 * 1024, 5);
    add(3, 2, 0, 0);
    GtkWidget* window = test::show_in_window(list, 420, -1);
    test::pump(50);
    test::write_screenshot(window, "file_op_items");

    cairo_surface_t* strip = test::render(widget_gtk(items[0]->strip()));
    const int w = cairo_image_surface_get_width(strip);
    EXPECT_EQ(test::pixel(strip, 2, 3), 0x58C268u);      // a quarter done
    EXPECT_EQ(test::pixel(strip, w - 2, 3), 0x617C65u);  // the rest
    cairo_surface_destroy(strip);
    cairo_surface_t* failed = test::render(widget_gtk(items[1]->strip()));
    EXPECT_EQ(test::pixel(failed, 2, 3), 0xEC1C24u);
    cairo_surface_destroy(failed);

    test::xtest_click(widget_gtk(items[2]->cross()), 1);
    ASSERT_TRUE(test::pump_until([&] { return !listener.closed.empty(); }));
    EXPECT_EQ(listener.closed.front(), items[2].get());
    gtk_widget_destroy(window);
    items.clear();
}

}  // namespace
}  // namespace ui
