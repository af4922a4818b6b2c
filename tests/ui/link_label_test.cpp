// Link labels and label boxes: clicks through XTest, the hand cursor,
// literal texts, refused colours.
#include "ui/link_label.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"
#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

class link_label_test_t : public test::gui_test_t {};

GdkCursorType cursor_of(GtkWidget* w) {
    GdkCursor* c = gdk_window_get_cursor(gtk_widget_get_window(w));
    return c ? gdk_cursor_get_cursor_type(c) : GDK_BLANK_CURSOR;  // blank: inherited
}

TEST_F(link_label_test_t, release_over_the_link_runs_the_handler_and_the_hand_shows) {
    link_label_t link;
    link.set_text(base::string_t("Open the help"), base::string_t("#0645AD"), true, false);
    int clicks = 0;
    link.on_click([&](GtkWidget*, GdkEvent*) {
        ++clicks;
        return false;
    });
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(holder), widget_gtk(link), FALSE, FALSE, 0);
    GtkWidget* spacer = gtk_label_new("spacer spacer spacer");
    gtk_box_pack_start(GTK_BOX(holder), spacer, FALSE, FALSE, 20);
    GtkWidget* window = test::show_in_window(holder, 300, 120);
    GtkWidget* box = widget_gtk(link.event_box());

    test::xtest_click(box, 1);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(link.is_hovered());
    EXPECT_EQ(cursor_of(widget_gtk(link)), GDK_HAND2);

    test::xtest_move(box, 5, 5);
    test::xtest_button(1, true);  // a press alone runs nothing
    EXPECT_EQ(clicks, 1);
    test::xtest_button(1, false);
    EXPECT_EQ(clicks, 2);

    test::xtest_move(spacer, 2, 2);  // leaving gives the window its cursor back
    EXPECT_FALSE(link.is_hovered());
    EXPECT_EQ(cursor_of(widget_gtk(link)), GDK_BLANK_CURSOR);
    gtk_widget_destroy(window);
}

TEST_F(link_label_test_t, a_second_text_drops_the_click_but_keeps_the_hand) {
    link_label_t link;
    link.set_text(base::string_t("first"), base::string_t("#7d7d7d"), false, false);
    int clicks = 0;
    link.on_click([&](GtkWidget*, GdkEvent*) {
        ++clicks;
        return false;
    });
    link.set_text(base::string_t("second"), base::string_t("#7d7d7d"), false, true);
    GtkWidget* window = test::show_in_window(widget_gtk(link), 200, 60);
    test::xtest_click(widget_gtk(link.event_box()), 1);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(link.is_hovered());
    EXPECT_EQ(cursor_of(widget_gtk(link)), GDK_HAND2);
    gtk_widget_destroy(window);
}

TEST_F(link_label_test_t, texts_are_literal_and_colours_checked) {
    struct case_t {
        const char* name;
        const char* colour;
        bool bold;
        const char* markup;
        bool refused;
    };
    const case_t cases[] = {
        {"plain", "#0645AD", false, "<span foreground=\"#0645AD\"><u>x&lt;y&amp;z</u></span>",
         false},
        {"bold", "#0645AD", true, "<span foreground=\"#0645AD\"><b><u>x&lt;y&amp;z</u></b></span>",
         false},
        {"colour with a quote", "#12\" size=\"99999", false, "<u>x&lt;y&amp;z</u>", true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::trace_capture_t trace;
        link_label_t link;
        link.set_text(base::string_t("x<y&z"), base::string_t(c.colour), true, c.bold);
        EXPECT_STREQ(gtk_label_get_label(label_gtk(link.label())), c.markup);
        EXPECT_STREQ(gtk_label_get_text(label_gtk(link.label())), "x<y&z");
        EXPECT_EQ(trace.contains("refused"), c.refused) << trace.contents();
    }

    label_box_t box;
    box.set_coloured_text(base::string_t("a<b"), base::string_t("#7d7d7d"));
    EXPECT_STREQ(gtk_label_get_text(label_gtk(box.label())), "a<b");
    EXPECT_TRUE(gtk_label_get_line_wrap(label_gtk(box.label())));
    box.set_markup(base::string_t("<i>it</i>"));
    EXPECT_STREQ(gtk_label_get_text(label_gtk(box.label())), "it");
}

}  // namespace
}  // namespace ui
