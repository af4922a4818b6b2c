// Tile buttons (clicks, looks by state, pictures, the marker) and the
// overlay container.
#include "ui/tile_button.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/images.h"

namespace ui {
namespace {

class tile_button_test_t : public test::gui_test_t {};

// A row of numbered 30 x 30 tiles in a window; a click selects its tile.
struct tile_row_t {
    std::vector<std::unique_ptr<tile_button_t>> tiles;
    GtkWidget* window;
    std::vector<int> clicks;
    explicit tile_row_t(int count) : clicks(count, 0) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        for (int i = 0; i < count; ++i) {
            tiles.emplace_back(new tile_button_t);
            tile_button_t& t = *tiles.back();
            t.set_text(base::string_t::format("%d", i + 1));
            gtk_widget_set_size_request(widget_gtk(t), 30, 30);
            t.set_on_click(tile_button_t::click_handler_t([this, i] {
                ++clicks[i];
                for (size_t k = 0; k < tiles.size(); ++k)
                    tiles[k]->set_selected(int(k) == i);
            }));
            gtk_box_pack_start(GTK_BOX(row), widget_gtk(t), FALSE, FALSE, 0);
        }
        window = test::show_in_window(row, 200, 40);
    }
    ~tile_row_t() { gtk_widget_destroy(window); }
    int selected_count() const {
        int n = 0;
        for (const auto& t : tiles)
            n += t->selected();
        return n;
    }
};

TEST_F(tile_button_test_t, left_clicks_on_the_tile_select_it) {
    tile_row_t row(4);
    test::xtest_click(widget_gtk(*row.tiles[1]), 1);
    EXPECT_EQ(row.clicks[1], 1);
    EXPECT_EQ(row.selected_count(), 1);
    EXPECT_TRUE(row.tiles[1]->selected());
    test::xtest_click(widget_gtk(*row.tiles[2]), 1, true);  // released outside
    test::xtest_click(widget_gtk(*row.tiles[3]), 3);
    EXPECT_EQ(row.clicks[2] + row.clicks[3], 0);
    test::xtest_click(widget_gtk(*row.tiles[3]), 1);
    EXPECT_EQ(row.selected_count(), 1);
    EXPECT_TRUE(row.tiles[3]->selected());
    test::write_screenshot(row.window, "tile-buttons");
}

TEST_F(tile_button_test_t, looks_by_state) {
    tile_row_t row(2);
    tile_button_t& tile = *row.tiles[0];
    tile.set_selected(true);
    test::xtest_move(row.window, 150, 20);  // off the tiles
    test::pump(20);
    EXPECT_STREQ(tile.text_colour(), "#F0F0F0");
    cairo_surface_t* s = test::render(widget_gtk(tile.inner()));
    EXPECT_EQ(cairo_image_surface_get_width(s), 30);
    EXPECT_EQ(test::pixel(s, 7, 10), 0x666666u);  // the filled dark frame
    EXPECT_EQ(test::pixel(s, 1, 1), 0xD2D2D2u);   // the active colour around it
    cairo_surface_destroy(s);

    test::xtest_move(widget_gtk(tile), 15, 15);
    test::pump(20);
    ASSERT_TRUE(tile.hovered());
    EXPECT_STREQ(tile.text_colour(), "#666666");
    s = test::render(widget_gtk(tile.inner()));
    EXPECT_EQ(test::pixel(s, 7, 10), 0xD2D2D2u);  // outline only
    // The frame's corner at (5, 8), on either pixel of that edge.
    bool corner = false;
    for (int dx : {-1, 0})
        for (int dy : {-1, 0})
            corner = corner || test::pixel(s, 5 + dx, 8 + dy) == 0x666666u;
    EXPECT_TRUE(corner);
    cairo_surface_destroy(s);

    // The marker 10 pixels below the centre, in blue.
    tile.set_marker(true);
    test::pump(20);
    s = test::render(widget_gtk(tile.inner()));
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    EXPECT_EQ(test::pixel(s, w / 2, h / 2 + 10), 0x0000FFu);
    EXPECT_NE(test::pixel(s, w / 2, h / 2), 0x0000FFu);
    cairo_surface_destroy(s);
}

TEST_F(tile_button_test_t, pictures_by_state) {
    tile_row_t row(1);
    tile_button_t& tile = *row.tiles[0];
    pixbuf_holder_t normal, hover, active;
    ASSERT_TRUE(pixbuf_from_data(normal, images::check_off, -1, -1));
    ASSERT_TRUE(pixbuf_from_data(hover, images::check_off_focused, -1, -1));
    ASSERT_TRUE(pixbuf_from_data(active, images::check_on, -1, -1));
    tile.set_images(pixbuf_gdk(normal), pixbuf_gdk(hover), pixbuf_gdk(active));
    EXPECT_EQ(gtk_widget_get_parent(widget_gtk(tile.label())), nullptr);
    tile.set_selected(true);

    // The picture the tile paints at its centre, compared with each one.
    auto centre_of = [&](GdkPixbuf* expected) {
        cairo_surface_t* s = test::render(widget_gtk(tile.inner()));
        const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        cairo_surface_t* e = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(e);
        cairo_set_source_rgb(cr, 210 / 255.0, 210 / 255.0, 210 / 255.0);
        cairo_paint(cr);
        const int x = (w - 14) / 2, y = (h - 14) / 2;
        gdk_cairo_set_source_pixbuf(cr, expected, x, y);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(e);
        const bool same = test::pixel(s, x + 7, y + 7) == test::pixel(e, x + 7, y + 7) &&
                          test::pixel(s, x + 2, y + 2) == test::pixel(e, x + 2, y + 2);
        cairo_surface_destroy(e);
        cairo_surface_destroy(s);
        return same;
    };
    test::xtest_move(row.window, 150, 20);
    test::pump(20);
    EXPECT_TRUE(centre_of(pixbuf_gdk(active)));
    test::xtest_move(widget_gtk(tile), 15, 15);
    test::pump(20);
    EXPECT_TRUE(centre_of(pixbuf_gdk(hover)));
}

TEST_F(tile_button_test_t, overlay_child_stays_over_the_content) {
    overlay_t overlay(gtk_overlay_new());
    GtkWidget* content = gtk_label_new("content");
    gtk_container_add(GTK_CONTAINER(overlay.gtk()), content);
    plain_widget_t badge(gtk_label_new("over"));
    gtk_widget_set_halign(widget_gtk(badge), GTK_ALIGN_END);
    gtk_widget_set_valign(widget_gtk(badge), GTK_ALIGN_START);
    overlay.add_overlay(badge);
    overlay.set_pass_through(badge, true);
    EXPECT_TRUE(gtk_overlay_get_overlay_pass_through(overlay.gtk(), widget_gtk(badge)));
    GtkWidget* window = test::show_in_window(widget_gtk(overlay), 300, 200);
    for (int width : {300, 500, 220}) {
        SCOPED_TRACE(width);
        gtk_window_resize(GTK_WINDOW(window), width, 200);
        test::pump_until([&] { return gtk_widget_get_allocated_width(window) == width; });
        test::pump(30);
        // In window coordinates: overlay children have windows of their own.
        int ax = 0, ay = 0, cx = 0, cy = 0;
        gtk_widget_translate_coordinates(widget_gtk(badge), window, 0, 0, &ax, &ay);
        gtk_widget_translate_coordinates(content, window, 0, 0, &cx, &cy);
        EXPECT_EQ(ax + gtk_widget_get_allocated_width(widget_gtk(badge)),
                  cx + gtk_widget_get_allocated_width(content));  // at the right edge
        EXPECT_EQ(ay, cy);
    }
    EXPECT_TRUE(overlay.has_child(content));
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(overlay));
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui
