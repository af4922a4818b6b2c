// The icon widget (pictures by state, badge, clicks, colours) and the
// bordered box (background, picture, lines), drawn offscreen where pixels
// matter.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/bordered_box.h"
#include "ui/icon_widget.h"
#include "ui/images.h"

namespace ui {
namespace {

class icon_box_test_t : public test::gui_test_t {};

// The widget drawn at `w` x `h` in a window of its own, onto black.
cairo_surface_t* paint_at(widget_t& widget, int w, int h) {
    GtkWidget* gtk = widget_gtk(widget);
    gtk_widget_set_size_request(gtk, w, h);
    GtkWidget* window = test::show_in_window(gtk);
    cairo_surface_t* s = test::render(gtk);
    gtk_container_remove(GTK_CONTAINER(window), gtk);
    gtk_widget_destroy(window);
    return s;
}

cairo_surface_t* paint_icon(icon_widget_t& icon, int w, int h) { return paint_at(icon, w, h); }
cairo_surface_t* paint_box(bordered_box_t& box, int w, int h) { return paint_at(box, w, h); }

TEST_F(icon_box_test_t, icon_sizes_and_badge_position) {
    icon_widget_t natural(images::screen, images::screen, images::screen, false);
    icon_widget_t small(images::screen, images::screen, images::screen, true);
    int w = 0, h = 0;
    gtk_widget_get_size_request(widget_gtk(natural), &w, &h);
    EXPECT_EQ(w, 26);
    EXPECT_EQ(h, 26);
    gtk_widget_get_size_request(widget_gtk(small), &w, &h);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(gdk_pixbuf_get_width(small.current_image()), 20);

    // The 16 x 16 marker at (5, 5) in 26 x 26; a 10 x 10 badge at (16, 0).
    icon_widget_t marked(images::test_marker, images::test_marker, images::test_marker, false);
    marked.set_badge(images::check_on);  // 14 x 14, fitted into 10 x 10
    marked.set_badge_visible(true);
    cairo_surface_t* s = paint_icon(marked, 26, 26);
    cairo_surface_t* alone = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 26, 26);
    cairo_t* cr = cairo_create(alone);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    gdk_cairo_set_source_pixbuf(cr, marked.current_image(), 5, 5);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(alone);
    EXPECT_EQ(test::pixel(s, 6, 20), test::pixel(alone, 6, 20));    // marker, under the badge
    EXPECT_EQ(test::pixel(s, 2, 2), 0u);                            // no background
    EXPECT_NE(test::pixel(s, 20, 4), test::pixel(alone, 20, 4));    // the badge over it
    EXPECT_EQ(test::pixel(s, 15, 12), test::pixel(alone, 15, 12));  // left of the badge
    cairo_surface_destroy(alone);
    cairo_surface_destroy(s);
}

TEST_F(icon_box_test_t, background_follows_pointer_and_selection) {
    icon_widget_t icon(images::test_marker, images::test_marker, images::test_marker, false);
    icon.set_hover_colour(0xDD, 0xDD, 0xDD);
    icon.set_colour(0xD2, 0xD2, 0xD2);
    GtkWidget* window = test::show_in_window(widget_gtk(icon));
    struct row_t {
        bool hovered, pressed, selected;
        uint32_t corner;
    };
    // At rest nothing is painted behind the picture (the black surface).
    for (const row_t& row :
         {row_t{false, false, false, 0x000000}, row_t{true, false, false, 0xDDDDDD},
          row_t{true, true, false, 0xD2D2D2}, row_t{false, false, true, 0xD2D2D2}}) {
        SCOPED_TRACE(testing::Message() << row.hovered << row.pressed << row.selected);
        test::xtest_move(window, row.hovered ? 13 : 150, row.hovered ? 13 : 150);
        if (row.pressed)
            test::xtest_button(1, true);
        icon.set_selected(row.selected);
        test::pump(20);
        EXPECT_EQ(icon.is_hovered(), row.hovered);
        cairo_surface_t* s = test::render(widget_gtk(icon));
        EXPECT_EQ(test::pixel(s, 1, 1), row.corner);
        cairo_surface_destroy(s);
        if (row.pressed)
            test::xtest_button(1, false);
        test::pump(20);
    }
    gtk_widget_destroy(window);
}

TEST_F(icon_box_test_t, clicks_complete_on_left_release_anywhere) {
    icon_widget_t icon(images::screen, images::screen, images::screen, 255, 255, 255, false);
    int clicks = 0;
    icon.on_clicked(icon_widget_t::click_handler_t([&] { ++clicks; }));
    GtkWidget* window = test::show_in_window(widget_gtk(icon), 200, 100);
    test::xtest_click(widget_gtk(icon), 1, true);  // released outside
    EXPECT_EQ(clicks, 1);
    test::xtest_click(widget_gtk(icon), 3);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(icon.is_pressed());
    test::write_screenshot(window, "icon-widget");
    gtk_widget_destroy(window);
}

TEST_F(icon_box_test_t, plain_icon_ignores_a_background_and_null_pictures_paint_nothing) {
    icon_widget_t plain(images::screen, images::screen, images::screen, false);
    plain.set_background(255, 0, 0);
    cairo_surface_t* s = paint_icon(plain, 26, 26);
    EXPECT_EQ(test::pixel(s, 1, 1), 0u);
    cairo_surface_destroy(s);
    icon_widget_t empty(embedded_image_t{}, embedded_image_t{}, embedded_image_t{}, false);
    empty.set_badge_visible(true);
    s = paint_icon(empty, 10, 10);
    EXPECT_EQ(test::pixel(s, 5, 5), 0u);
    cairo_surface_destroy(s);
    empty.flip(true);
}

TEST_F(icon_box_test_t, bordered_box_lines_and_background) {
    struct row_t {
        const char* name;
        bool top, bottom, left, right;
        uint32_t border_width;
        bool inset;
        int x, y;
        uint32_t expected;
    };
    const uint32_t grey = 0xCBCCC9, white = 0xFFFFFF, black = 0;
    const row_t rows[] = {
        {"plain top line", true, true, true, true, 0, false, 50, 1, grey},
        {"plain left line", true, true, true, true, 0, false, 1, 20, grey},
        {"plain inside", true, true, true, true, 0, false, 50, 20, white},
        {"top and bottom only: no left", true, true, false, false, 0, false, 1, 20, white},
        {"top and bottom only: top", true, true, false, false, 0, false, 50, 1, grey},
        {"inset 8: margin unpainted", true, true, true, true, 8, true, 3, -1, black},
        {"inset 8: inside", true, true, true, true, 8, true, -1, -1, white},
        {"inset 8: top line", true, true, true, true, 8, true, -1, 8, grey},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        bordered_box_t box;
        box.set_borders(row.top, row.bottom, row.left, row.right);
        box.set_inset(row.inset);
        box.set_border_width(row.border_width);
        cairo_surface_t* s = paint_box(box, 100, 40);
        // -1: the middle of the box as allocated (a border width shrinks it).
        const int x = row.x < 0 ? cairo_image_surface_get_width(s) / 2 : row.x;
        const int y = row.y < 0 ? cairo_image_surface_get_height(s) / 2 : row.y;
        const uint32_t p = test::pixel(s, x, y);
        // Lines may fall on either pixel of their edge without antialiasing.
        if (p != row.expected && row.expected == grey) {
            EXPECT_TRUE(test::pixel(s, x, y - 1) == grey || test::pixel(s, x - 1, y) == grey)
                << std::hex << p;
        } else {
            EXPECT_EQ(p, row.expected) << std::hex << p;
        }
        cairo_surface_destroy(s);
    }
}

// A box sized by its child (no size request of its own): the border
// width adds to the child's size, the background fills the inside and the
// lines stay at the border.
TEST_F(icon_box_test_t, bordered_box_sized_by_its_child_keeps_its_inset) {
    const uint32_t red = 0xFB4037, grey = 0xCBCCC9;
    bordered_box_t box(0xFB, 0x40, 0x37, 0xCB, 0xCC, 0xC9, 0);
    box.set_border_width(8);
    GtkWidget* child = gtk_event_box_new();
    gtk_widget_set_size_request(child, 60, 20);
    gtk_box_pack_start(GTK_BOX(widget_gtk(box)), child, FALSE, FALSE, 0);
    GtkWidget* window = test::show_in_window(widget_gtk(box));
    EXPECT_EQ(gtk_widget_get_allocated_height(widget_gtk(box)), 20 + 2 * 8);
    EXPECT_EQ(gtk_widget_get_allocated_width(widget_gtk(box)), 60 + 2 * 8);
    cairo_surface_t* s = test::render(widget_gtk(box));
    EXPECT_EQ(test::pixel(s, 38, 18), red) << std::hex << test::pixel(s, 38, 18);
    // The top line at the border, on either pixel of its edge; nothing
    // painted in the margin above it.
    EXPECT_TRUE(test::pixel(s, 38, 7) == grey || test::pixel(s, 38, 8) == grey)
        << std::hex << test::pixel(s, 38, 7) << " " << test::pixel(s, 38, 8);
    EXPECT_NE(test::pixel(s, 38, 3), red);
    EXPECT_NE(test::pixel(s, 38, 3), grey);
    cairo_surface_destroy(s);
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(box));
    gtk_widget_destroy(window);
}

TEST_F(icon_box_test_t, bordered_box_picture_scaled_or_natural) {
    bordered_box_t box(0xFB, 0x40, 0x37, 0, 0, 0, 4);
    box.set_image(images::test_marker, 0, 30, 10, 10, 1.0);
    EXPECT_EQ(gdk_pixbuf_get_width(box.image()), 16);  // natural: one size is 0
    box.set_image(images::test_marker, 55, 20, 140, 80, 0.15);
    EXPECT_EQ(gdk_pixbuf_get_width(box.image()), 55);  // exactly, aspect not kept
    EXPECT_EQ(gdk_pixbuf_get_height(box.image()), 20);
    box.set_image(images::test_marker, 0, 0, 0, 0, 1.0);
    cairo_surface_t* s = paint_box(box, 60, 40);
    cairo_surface_t* alone = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 16, 16);
    cairo_t* cr = cairo_create(alone);
    gdk_cairo_set_source_pixbuf(cr, box.image(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(alone);
    EXPECT_EQ(test::pixel(s, 8, 8), test::pixel(alone, 8, 8));
    EXPECT_EQ(test::pixel(s, 40, 30), 0xFB4037u);
    cairo_surface_destroy(alone);
    cairo_surface_destroy(s);
}

}  // namespace
}  // namespace ui
