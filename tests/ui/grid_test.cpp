// Grids: margins, clearing, the wrap grid's rows by requested width, the
// notebook page look-ups and the white background painter.
#include "ui/grid.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"
#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

class grid_test_t : public test::gui_test_t {};

base::ref_ptr_t<widget_t> item(int width, int height) {
    GtkWidget* w = gtk_label_new("item");
    gtk_widget_set_size_request(w, width, height);
    gtk_widget_show(w);
    return base::ref_ptr_t<widget_t>(new plain_widget_t(w));
}

struct cell_t {
    int left, top, width;
};

cell_t cell_of(grid_t& grid, widget_t& child) {
    cell_t c{-1, -1, -1};
    gtk_container_child_get(GTK_CONTAINER(grid.gtk()), widget_gtk(child), "left-attach", &c.left,
                            "top-attach", &c.top, "width", &c.width, nullptr);
    return c;
}

TEST_F(grid_test_t, margins_rows_and_clearing) {
    grid_t grid;
    plain_widget_t a(gtk_label_new("a")), b(gtk_label_new("b"));
    gtk_widget_set_margin_start(widget_gtk(b), 7);
    grid.attach_child(a, 0, 0, 1, 1, 4, 6);
    grid.attach_child(b, 1, 2, 1, 1, 0, 0);
    EXPECT_EQ(gtk_widget_get_margin_end(widget_gtk(a)), 4);
    EXPECT_EQ(gtk_widget_get_margin_bottom(widget_gtk(a)), 6);
    EXPECT_EQ(gtk_widget_get_margin_start(widget_gtk(b)), 7);  // kept
    grid.set_row_spacing(3);
    EXPECT_EQ(grid.row_spacing(), 3u);
    grid.clear();
    EXPECT_FALSE(grid.has_child(widget_gtk(a)));
    EXPECT_FALSE(grid.has_child(widget_gtk(b)));
}

TEST_F(grid_test_t, wrap_grid_fills_rows_by_requested_width) {
    wrap_grid_t grid;
    GtkWidget* window = test::show_in_window(widget_gtk(grid), 600, 200);
    EXPECT_EQ(gtk_widget_get_allocated_width(widget_gtk(grid)), 600);
    grid.relayout();  // no items: stays empty
    EXPECT_FALSE(grid.has_child(nullptr));

    wrap_grid_t::items_t items{item(250, 30), item(250, 30), item(100, 30), item(700, 20),
                               item(-1, 30)};
    grid.swap_items(items);
    EXPECT_TRUE(items.empty());
    test::trace_capture_t trace;
    grid.relayout();
    struct row_t {
        int index;
        cell_t cell;
    };
    for (const row_t& row :
         {row_t{0, {0, 0, 2}}, row_t{1, {2, 0, 2}}, row_t{2, {0, 1, 1}}, row_t{3, {0, 2, 7}}}) {
        SCOPED_TRACE(row.index);
        const cell_t c = cell_of(grid, *grid.items()[row.index]);
        EXPECT_EQ(c.left, row.cell.left);
        EXPECT_EQ(c.top, row.cell.top);
        EXPECT_EQ(c.width, row.cell.width);
    }
    EXPECT_FALSE(grid.has_child(widget_gtk(*grid.items()[4])));  // no size: left out
    EXPECT_EQ(trace.count("item of -1 x 30 left out"), 1u);
    // The 700-pixel item widens the window: a new width, a new layout, each
    // item placed once and the sizeless one still out.
    test::pump(50);
    GList* children = gtk_container_get_children(GTK_CONTAINER(grid.gtk()));
    EXPECT_EQ(g_list_length(children), 4u);
    g_list_free(children);
    EXPECT_EQ(trace.count("item of -1 x 30 left out"), 2u);

    grid.clear_items();
    grid.relayout();
    EXPECT_EQ(grid.items().size(), 0u);
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(grid));
    gtk_widget_destroy(window);
}

TEST_F(grid_test_t, notebook_pages_and_white_background) {
    widget_t notebook(gtk_notebook_new());
    plain_widget_t first(gtk_label_new("1")), second(gtk_label_new("2")),
        foreign(gtk_label_new("x"));
    gtk_notebook_append_page(GTK_NOTEBOOK(widget_gtk(notebook)), widget_gtk(first), nullptr);
    gtk_notebook_append_page(GTK_NOTEBOOK(widget_gtk(notebook)), widget_gtk(second), nullptr);
    EXPECT_EQ(notebook_page_index(notebook, second), 1);
    EXPECT_EQ(notebook_page_index(notebook, foreign), -1);
    EXPECT_FALSE(notebook_has_page(notebook, foreign));
    EXPECT_EQ(notebook_remove_page(notebook, foreign), -1);
    EXPECT_EQ(notebook_remove_page(notebook, first), 0);
    EXPECT_EQ(notebook_page_index(notebook, second), 0);

    plain_widget_t area(gtk_drawing_area_new());
    gtk_widget_set_size_request(widget_gtk(area), 20, 10);
    area.draw_slot.connect(widget_gtk(area), "draw", draw_handler_t(&paint_white_background));
    GtkWidget* window = test::show_in_window(widget_gtk(area));
    cairo_surface_t* s = test::render(widget_gtk(area));
    EXPECT_EQ(test::pixel(s, 10, 5), 0xFFFFFFu);
    cairo_surface_destroy(s);
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(area));
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui
