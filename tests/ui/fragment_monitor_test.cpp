// The fragment monitor: cell geometry and colours, hidden windows dropping
// updates, and a worker thread updating while the window repaints.
#include "ui/fragment_monitor.h"

#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

class fragment_monitor_test_t : public test::gui_test_t {};

// The monitor's painting onto a w x h surface (black first).
cairo_surface_t* paint(fragment_monitor_t& monitor, int w, int h) {
    GtkWidget* window = widget_gtk(monitor);
    GtkAllocation a;
    gtk_widget_get_allocation(window, &a);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
    cairo_t* cr = cairo_create(s);
    (void)monitor.paint(window, cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    EXPECT_EQ(a.width, w);
    EXPECT_EQ(a.height, h);
    return s;
}

void shown_at(fragment_monitor_t& monitor, int w, int h) {
    monitor.show();
    gtk_window_resize(GTK_WINDOW(widget_gtk(monitor)), w, h);
    test::pump_until([&] { return gtk_widget_get_allocated_width(widget_gtk(monitor)) == w; });
    test::pump(30);
}

TEST_F(fragment_monitor_test_t, cells_share_the_window) {
    gui_context_t gui;
    fragment_monitor_t monitor(gui.executor());
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(widget_gtk(monitor))), "Fragment monitor");
    shown_at(monitor, 500, 500);
    cairo_surface_t* s = paint(monitor, 500, 500);  // 0 x 0: nothing painted
    EXPECT_EQ(test::pixel(s, 250, 250), 0u);
    cairo_surface_destroy(s);

    fragment_grid_t grid(2, 1);
    const uint8_t values[2][2] = {{0, 1}, {3, 9}};
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 2; ++j)
            grid.line(i)[j] = values[i][j];
    monitor.update(grid);
    s = paint(monitor, 500, 500);
    struct row_t {
        int x, y;
        uint32_t colour;
    };
    for (const row_t& row :
         {row_t{0, 0, 0x19E600}, row_t{249, 249, 0x19E600}, row_t{250, 0, 0x7F00FF},
          row_t{499, 249, 0x7F00FF}, row_t{0, 250, 0xFF1900}, row_t{400, 400, 0x808080}}) {
        SCOPED_TRACE(testing::Message() << row.x << "," << row.y);
        EXPECT_EQ(test::pixel(s, row.x, row.y), row.colour);
    }
    cairo_surface_destroy(s);
}

// The paint equals filling each cell's rectangle in order, with the extra
// pixel of width and height, on an uneven geometry.
TEST_F(fragment_monitor_test_t, paint_equals_the_cell_rectangles) {
    gui_context_t gui;
    fragment_monitor_t monitor(gui.executor());
    shown_at(monitor, 503, 301);
    const int32_t columns = 7, rows = 3, w = 503, h = 301;
    fragment_grid_t grid(columns, rows);
    for (int32_t i = 0; i < 2 * rows; ++i)
        for (int32_t j = 0; j < columns; ++j)
            grid.line(uint32_t(i))[j] = uint8_t((i * 3 + j) % 6);  // 5: the fallback grey
    monitor.update(grid);
    cairo_surface_t* s = paint(monitor, w, h);
    cairo_surface_t* e = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(e);
    for (int32_t i = 0; i < 2 * rows; ++i) {
        for (int32_t j = 0; j < columns; ++j) {
            const uint32_t c = fragment_monitor_t::cell_colour(grid.line(uint32_t(i))[j]);
            cairo_set_source_rgb(cr, (c >> 16) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                 (c & 0xFF) / 255.0);
            cairo_rectangle(cr, j * w / columns, i * h / 2 / rows, w / columns + 1,
                            h / 2 / rows + 1);
            cairo_fill(cr);
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(e);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(test::pixel(s, x, y), test::pixel(e, x, y)) << x << "," << y;
    cairo_surface_destroy(e);
    cairo_surface_destroy(s);
}

TEST_F(fragment_monitor_test_t, hidden_window_drops_updates_and_keeps_its_grid) {
    gui_context_t gui;
    fragment_monitor_t monitor(gui.executor());
    fragment_grid_t first(3, 2);
    first.line(0)[0] = 2;
    monitor.update(first);  // never shown: dropped
    EXPECT_EQ(monitor.grid().columns(), 0u);
    shown_at(monitor, 300, 300);
    monitor.update(first);
    EXPECT_EQ(monitor.grid().columns(), 3u);
    // Closing hides it; the monitor and its grid live on.
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget_gtk(monitor))));
    gtk_main_do_event(close);
    gdk_event_free(close);
    test::pump(20);
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(monitor)));
    monitor.update(fragment_grid_t(7, 7));
    EXPECT_EQ(monitor.grid().columns(), 3u);
    monitor.show();
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(monitor)));
    EXPECT_EQ(monitor.grid().line(0)[0], 2u);
}

// A worker updates 1,000 times while the GUI thread repaints; the last
// grid is the one painted in the end.
TEST_F(fragment_monitor_test_t, a_worker_updates_while_the_window_repaints) {
    gui_context_t gui;
    fragment_monitor_t monitor(gui.executor());
    shown_at(monitor, 400, 300);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fragment_grid_t grid(40, 30);
        for (int n = 0; n < 1000; ++n) {
            for (uint32_t i = 0; i < 60; ++i)
                for (uint32_t j = 0; j < 40; ++j)
                    grid.line(i)[j] = uint8_t((i + j + n) % 5);
            monitor.update(grid);
        }
        done = true;
    });
    ASSERT_TRUE(test::pump_until([&] { return done.load(); }, 20000));
    worker.join();
    // The final grid, given again once nothing else runs.
    fragment_grid_t last(40, 30);
    for (uint32_t i = 0; i < 60; ++i)
        for (uint32_t j = 0; j < 40; ++j)
            last.line(i)[j] = uint8_t((i + j + 999) % 5);
    monitor.update(last);
    test::pump(50);
    cairo_surface_t* s = paint(monitor, 400, 300);
    for (uint32_t i : {0u, 17u, 59u}) {
        for (uint32_t j : {0u, 21u, 39u}) {
            SCOPED_TRACE(testing::Message() << i << "," << j);
            const int x = int(j) * 400 / 40 + 2, y = int(i) * 300 / 2 / 30 + 2;
            EXPECT_EQ(test::pixel(s, x, y), fragment_monitor_t::cell_colour(last.line(i)[j]));
        }
    }
    cairo_surface_destroy(s);
}

}  // namespace
}  // namespace ui
