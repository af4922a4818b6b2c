// Image tiles: plain, toggle and group (radio) behaviour under real clicks,
// the greys and the centred picture.
#include "ui/image_tile.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/images.h"

namespace ui {
namespace {

class image_tile_test_t : public test::gui_test_t {};

std::unique_ptr<image_tile_t> make_tile(bool toggle,
                                        const base::locked_ref_ptr_t<toggle_group_t>& group = {}) {
    return std::make_unique<image_tile_t>(
        images::check_off, images::check_off_focused, images::check_off_disabled, images::check_on,
        images::check_on_focused, images::check_on_disabled, toggle, group);
}

// Tiles in a row, shown.
struct tile_row_t {
    std::vector<std::unique_ptr<image_tile_t>> tiles;
    std::vector<int> clicks;
    GtkWidget* window = nullptr;
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    void add(std::unique_ptr<image_tile_t> tile) {
        const size_t i = tiles.size();
        clicks.push_back(0);
        tile->on_clicked(image_tile_t::click_handler_t([this, i] { ++clicks[i]; }));
        gtk_widget_set_size_request(widget_gtk(*tile), 30, 30);
        gtk_box_pack_start(GTK_BOX(row), widget_gtk(*tile), FALSE, FALSE, 0);
        tiles.push_back(std::move(tile));
    }
    void show() { window = test::show_in_window(row, 250, 40); }
    ~tile_row_t() {
        if (window != nullptr)
            gtk_widget_destroy(window);
    }
    int checked_count() const {
        int n = 0;
        for (const auto& t : tiles)
            n += t->is_checked();
        return n;
    }
};

uint32_t corner(image_tile_t& tile) {
    cairo_surface_t* s = test::render(widget_gtk(tile));
    const uint32_t p = test::pixel(s, 0, 0);
    cairo_surface_destroy(s);
    return p;
}

TEST_F(image_tile_test_t, a_group_keeps_exactly_one_checked) {
    base::locked_ref_ptr_t<toggle_group_t> group(new toggle_group_t);
    tile_row_t row;
    for (int i = 0; i < 5; ++i)
        row.add(make_tile(false, group));
    row.show();
    EXPECT_TRUE(row.tiles[0]->is_checked());
    EXPECT_EQ(corner(*row.tiles[0]), 0xBBBBBBu);
    EXPECT_EQ(corner(*row.tiles[1]), 0xE8E8E8u);
    test::xtest_click(widget_gtk(*row.tiles[1]), 1);
    EXPECT_TRUE(row.tiles[1]->is_checked());
    EXPECT_EQ(row.checked_count(), 1);
    EXPECT_EQ(row.clicks, (std::vector<int>{0, 1, 0, 0, 0}));
    test::xtest_click(widget_gtk(*row.tiles[1]), 1);  // stays checked, called again
    EXPECT_TRUE(row.tiles[1]->is_checked());
    EXPECT_EQ(row.clicks[1], 2);
    test::xtest_click(widget_gtk(*row.tiles[4]), 3);  // the right button does nothing
    EXPECT_EQ(row.clicks[4], 0);
    row.tiles[3]->set_checked(true);  // no handler
    EXPECT_EQ(row.checked_count(), 1);
    EXPECT_EQ(row.clicks[3], 0);
    test::write_screenshot(row.window, "image-tiles");
}

TEST_F(image_tile_test_t, toggle_and_plain_tiles) {
    tile_row_t row;
    row.add(make_tile(true));
    row.add(make_tile(false));
    row.show();
    image_tile_t& toggle = *row.tiles[0];
    image_tile_t& plain = *row.tiles[1];
    for (bool expected : {true, false, true}) {
        test::xtest_click(widget_gtk(toggle), 1);
        EXPECT_EQ(toggle.is_checked(), expected);
    }
    test::xtest_click(widget_gtk(plain), 1);
    EXPECT_FALSE(plain.is_checked());
    EXPECT_EQ(row.clicks[1], 1);

    // Out and back in before the release: a click; released outside: none.
    GtkWidget* w = widget_gtk(plain);
    test::xtest_move(w, 15, 15);
    test::xtest_button(1, true);
    test::xtest_move(w, 100, 15);
    test::xtest_move(w, 15, 15);
    test::xtest_button(1, false);
    EXPECT_EQ(row.clicks[1], 2);
    test::xtest_click(w, 1, true);
    EXPECT_EQ(row.clicks[1], 2);
}

TEST_F(image_tile_test_t, picture_centred_by_integer_halves) {
    tile_row_t row;
    row.add(make_tile(false));
    gtk_widget_set_size_request(widget_gtk(*row.tiles[0]), 31, 40);
    row.show();
    image_tile_t& tile = *row.tiles[0];
    test::xtest_move(row.window, 200, 30);  // not hovered
    test::pump(20);
    GdkPixbuf* picture = tile.current_picture();
    ASSERT_NE(picture, nullptr);
    const int pw = gdk_pixbuf_get_width(picture), ph = gdk_pixbuf_get_height(picture);
    cairo_surface_t* s = test::render(widget_gtk(tile));
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int x = w / 2 - pw / 2, y = h / 2 - ph / 2;
    cairo_surface_t* e = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(e);
    cairo_set_source_rgb(cr, 232 / 255.0, 232 / 255.0, 232 / 255.0);
    cairo_paint(cr);
    gdk_cairo_set_source_pixbuf(cr, picture, x, y);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(e);
    for (int yy = 0; yy < h; yy += 3)
        for (int xx = 0; xx < w; xx += 3)
            ASSERT_EQ(test::pixel(s, xx, yy), test::pixel(e, xx, yy)) << xx << "," << yy;
    cairo_surface_destroy(e);
    cairo_surface_destroy(s);
}

}  // namespace
}  // namespace ui
