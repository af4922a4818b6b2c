// The separator rule: one grey line a pixel high across the whole width,
// which stays that high in a box whose other children take the room.
#include "ui/separator_rule.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

class separator_rule_test_t : public test::gui_test_t {};

TEST_F(separator_rule_test_t, draws_one_grey_line_across_a_tall_box) {
    separator_rule_t rule;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget_gtk(rule)));
    EXPECT_EQ(g_list_length(children), 1u);
    g_list_free(children);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), gtk_event_box_new(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), widget_gtk(rule), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), gtk_event_box_new(), TRUE, TRUE, 0);
    GtkWidget* window = test::show_in_window(column, 120, 200);

    GtkAllocation line{};
    gtk_widget_get_allocation(widget_gtk(rule.line()), &line);
    EXPECT_EQ(line.height, 1);
    EXPECT_EQ(line.width, gtk_widget_get_allocated_width(column));

    cairo_surface_t* shot = test::render(column);
    for (int x : {0, line.width / 2, line.width - 1})
        EXPECT_EQ(test::pixel(shot, x, line.y), 0x818181u) << "x " << x;
    // The pixels just above and below are the boxes' background, not line.
    EXPECT_NE(test::pixel(shot, line.width / 2, line.y - 1), 0x818181u);
    EXPECT_NE(test::pixel(shot, line.width / 2, line.y + 1), 0x818181u);
    cairo_surface_destroy(shot);
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui
