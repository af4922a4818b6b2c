// Tag rows: the leaf of the path shown literally and ellipsized, the
// number, the remove cross, double clicks; the path helper.
#include "ui/tag_row.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

class tag_row_test_t : public test::gui_test_t {};

std::string text_of(label_t& label) { return gtk_label_get_text(label_gtk(label)); }

TEST_F(tag_row_test_t, path_leaf_table) {
    struct row_t {
        const char* path;
        const char* leaf;
    };
    for (const row_t& row : {row_t{"Work/Clients", "Clients"}, row_t{"plain", "plain"},
                             row_t{"a/b/", ""}, row_t{"", ""}, row_t{"/x", "x"}}) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(path_leaf(base::string_t(row.path)), row.leaf);
    }
}

TEST_F(tag_row_test_t, shows_the_leaf_literally_with_its_number) {
    struct row_t {
        const char* path;
        bool show_number;
        const char* name;
    };
    for (const row_t& row : {row_t{"Work/Clients", true, "Clients"},
                             row_t{"a/b/<i>x&y", false, "<i>x&y"}, row_t{"ends/", true, ""}}) {
        SCOPED_TRACE(row.path);
        tag_row_t tag(abook_tag_t{base::string_t(row.path), 12, 0}, row.show_number);
        GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_box_pack_start(GTK_BOX(holder), widget_gtk(tag), FALSE, FALSE, 0);
        GtkWidget* window = test::show_in_window(holder);
        EXPECT_EQ(text_of(tag.name_label()), row.name);
        char* tooltip = gtk_widget_get_tooltip_text(widget_gtk(tag.chip()));
        EXPECT_EQ(std::string(tooltip ? tooltip : ""), row.name);  // an empty tooltip is none
        g_free(tooltip);
        EXPECT_EQ(tag.tag().path, row.path);
        EXPECT_EQ(text_of(tag.number_label()), "12");
        // Hidden without show_number, even after a show-all of a parent.
        EXPECT_EQ(bool(gtk_widget_get_visible(widget_gtk(tag.number_label()))), row.show_number);
        EXPECT_EQ(gtk_label_get_max_width_chars(label_gtk(tag.name_label())), 7);
        EXPECT_EQ(gtk_label_get_ellipsize(label_gtk(tag.name_label())), PANGO_ELLIPSIZE_END);
        gtk_container_remove(GTK_CONTAINER(holder), widget_gtk(tag));
        gtk_widget_destroy(window);
    }
}

TEST_F(tag_row_test_t, double_clicks_and_the_remove_cross) {
    tag_row_t tag(abook_tag_t{base::string_t("Friends"), 3, 0}, true);
    int doubles = 0, removes = 0, enters = 0;
    tag.on_double_click(event_handler_t([&](GtkWidget*, GdkEvent*) { return ++doubles, false; }));
    tag.on_remove(event_handler_t([&](GtkWidget*, GdkEvent*) { return ++removes, false; }));
    tag.on_enter(event_handler_t([&](GtkWidget*, GdkEvent*) { return ++enters, false; }));
    tag.set_removable(true);
    tag.set_removable(true);  // one cross only
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(holder), widget_gtk(tag), FALSE, FALSE, 0);
    GtkWidget* window = test::show_in_window(holder, 300, 60);
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget_gtk(tag.chip())));
    EXPECT_EQ(g_list_length(children), 4u);
    g_list_free(children);

    test::xtest_click(widget_gtk(tag.chip()), 1);
    EXPECT_EQ(doubles, 0);  // a single click calls nothing
    test::pump(600);        // well past the double-click time
    test::xtest_move(widget_gtk(tag.chip()), 15, 10);
    for (int i = 0; i < 2; ++i) {
        test::xtest_button(1, true);
        test::xtest_button(1, false);
    }
    EXPECT_EQ(doubles, 1);
    EXPECT_GE(enters, 1);

    test::xtest_click(widget_gtk(tag.remove_button()), 1);
    EXPECT_EQ(removes, 1);
    test::xtest_click(widget_gtk(tag.remove_button()), 1, true);  // released outside
    EXPECT_EQ(removes, 1);
    test::write_screenshot(window, "tag-row");

    tag.set_removable(false);
    children = gtk_container_get_children(GTK_CONTAINER(widget_gtk(tag.chip())));
    EXPECT_EQ(g_list_length(children), 3u);
    g_list_free(children);
    tag.set_removable(true);  // a working cross again
    test::pump(30);
    test::xtest_click(widget_gtk(tag.remove_button()), 1);
    EXPECT_EQ(removes, 2);
    gtk_container_remove(GTK_CONTAINER(holder), widget_gtk(tag));
    gtk_widget_destroy(window);
}

TEST_F(tag_row_test_t, text_row_shows_the_whole_text_without_number) {
    std::unique_ptr<tag_row_t> row(tag_row_t::from_text(base::string_t("a/b & <c>")));
    EXPECT_EQ(text_of(row->name_label()), "a/b & <c>");
    EXPECT_EQ(widget_gtk(row->number_label()), nullptr);
    EXPECT_EQ(row->tag().path, "");
    row->set_text(base::string_t("x<y"));
    EXPECT_EQ(text_of(row->name_label()), "x<y");
}

TEST_F(tag_row_test_t, a_new_number_replaces_the_shown_one) {
    tag_row_t tag(abook_tag_t{base::string_t("a/b"), 3, 0}, true);
    tag.set_number(1234);
    EXPECT_EQ(text_of(tag.number_label()), "1234");
    EXPECT_EQ(tag.tag().number, 1234u);
    EXPECT_EQ(text_of(tag.name_label()), "b");
}

TEST_F(tag_row_test_t, a_badge_shows_its_whole_text_literally) {
    tag_badge_t badge;
    EXPECT_EQ(text_of(badge.name_label()), "");
    // No "/" handling: a badge names what the caller chose to show.
    for (const char* text : {"Clients", "a/<b>&c", ""}) {
        SCOPED_TRACE(text);
        badge.set_text(base::string_t(text));
        EXPECT_EQ(text_of(badge.name_label()), text);
        EXPECT_EQ(badge.text(), text);
    }
    EXPECT_EQ(widget_gtk(badge.number_label()), nullptr);  // no number at all
}

}  // namespace
}  // namespace ui
