// Accent, painted, coloured, hover boxes and event-box layouts.
#include "ui/boxes.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/css.h"
#include "ui/images.h"
#include "ui/label.h"

namespace ui {
namespace {

class boxes_test_t : public test::gui_test_t {};

// The widget's own drawing into a surface of its size (white first).
cairo_surface_t* draw_alone(GtkWidget* w, int width, int height) {
    gtk_widget_set_size_request(w, width, height);
    GtkWidget* window = test::show_in_window(w);
    cairo_surface_t* s = test::render(w);
    g_object_ref(w);
    gtk_container_remove(GTK_CONTAINER(window), w);
    gtk_widget_destroy(window);
    g_object_unref(w);
    return s;
}

TEST_F(boxes_test_t, accent_stripe_shades_and_edges) {
    struct case_t {
        int r, g, b;
        bool white;
        // Lines drawn at x = 1..5 fill pixel columns 0..4 (cairo without
        // antialiasing puts a 1-wide line on the pixel left of the x).
        uint32_t stripe[5];
        uint32_t background;
    };
    const case_t cases[] = {
        {5, 5, 5, false, {0x000000, 0x000000, 0x000000, 0x050505, 0x050505}, 0xFAFAFA},
        {9, 17, 30, true, {0x000815, 0x00000D, 0x00000D, 0x09111E, 0x09111E}, 0xFFFFFF},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.background);
        accent_box_t box(0, 0, c.r, c.g, c.b, c.white);
        cairo_surface_t* s = draw_alone(widget_gtk(box), 100, 40);
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(test::pixel(s, x, 20), c.stripe[x])
                << "column " << x << std::hex << " " << test::pixel(s, x, 20);
        EXPECT_EQ(test::pixel(s, 5, 20), c.background);
        EXPECT_EQ(test::pixel(s, 50, 20), c.background);
        EXPECT_EQ(test::pixel(s, 50, 0), 0xE6E6E6u);   // top edge
        EXPECT_EQ(test::pixel(s, 99, 20), 0xE6E6E6u);  // right edge
        EXPECT_EQ(test::pixel(s, 50, 39), 0xE6E6E6u);  // bottom edge
        cairo_surface_destroy(s);
    }
}

TEST_F(boxes_test_t, accent_content_starts_after_the_spacer) {
    accent_box_t box(200, 50, 95, 136, 207, true);
    label_t label;
    label_create(label, base::string_t("content"));
    box_pack_start(box, label, false, false, 0);
    GtkWidget* window = test::show_in_window(widget_gtk(box));
    GtkAllocation a;
    gtk_widget_get_allocation(widget_gtk(label), &a);
    GtkAllocation outer;
    gtk_widget_get_allocation(widget_gtk(box), &outer);
    EXPECT_EQ(a.x - outer.x, 10);
    EXPECT_GE(outer.width, 200);
    gtk_widget_destroy(window);
}

TEST_F(boxes_test_t, painted_box_shades_only_the_opaque_backdrop_grey) {
    struct case_t {
        uint8_t alpha;
        uint32_t bottom, hundredth;
    };
    // Half-transparent over the white of the surface: no shading.
    const case_t cases[] = {{255, 0x626262, 0x7F7F7F}, {128, 0xBFBFBF, 0xBFBFBF}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(int(c.alpha));
        painted_box_t box(base::color_t::make(128, 128, 128, c.alpha));
        box.attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        GtkWidget* w = widget_gtk(box);
        gtk_widget_set_size_request(w, 50, 150);
        GtkWidget* window = test::show_in_window(w);
        const int h = gtk_widget_get_allocated_height(w);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 50, h);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        gtk_widget_draw(w, cr);
        cairo_destroy(cr);
        const uint32_t bottom = test::pixel(s, 25, h - 1);
        const uint32_t hundredth = test::pixel(s, 25, h - 100);
        EXPECT_NEAR(int(bottom & 0xFF), int(c.bottom & 0xFF), 1);
        EXPECT_NEAR(int(hundredth & 0xFF), int(c.hundredth & 0xFF), 1);
        cairo_surface_destroy(s);
        gtk_widget_destroy(window);
    }
}

TEST_F(boxes_test_t, layouts_and_coloured_boxes_take_their_background) {
    event_box_layout_t layout;
    EXPECT_NE(std::string(layout.css_provider()->css_text().c_str()).find("rgb(255,255,255)"),
              std::string::npos);
    layout.set_background(240, 240, 240);
    EXPECT_NE(std::string(layout.css_provider()->css_text().c_str()).find("rgb(240,240,240)"),
              std::string::npos);
    colour_hbox_t hbox(1, 2, 3, 4);
    EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(widget_gtk(hbox))),
              GTK_ORIENTATION_HORIZONTAL);
    EXPECT_EQ(hbox.background().b, 3);

    label_t inside, foreign;
    label_create(inside, base::string_t("in"));
    label_create(foreign, base::string_t("out"));
    layout.pack_start(inside, false, false, 0);
    layout.remove_child_widget(foreign);  // not a child: nothing
    EXPECT_EQ(container_child_count(layout.inner()), 1u);
    layout.show();
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(layout)));
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(layout.inner())));
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(inside)));  // the owner shows content
    layout.remove_child_widget(inside);
    EXPECT_EQ(container_child_count(layout.inner()), 0u);
}

TEST_F(boxes_test_t, hover_box_shows_the_hand_and_scales_its_image) {
    hover_box_t natural, scaled;
    natural.set_image(images::test_marker, -1, -1);
    scaled.set_image(images::screen, 32, -1);
    GdkPixbuf* n = gtk_image_get_pixbuf(image_gtk(natural.child()));
    GdkPixbuf* s = gtk_image_get_pixbuf(image_gtk(scaled.child()));
    ASSERT_TRUE(n && s);
    EXPECT_EQ(gdk_pixbuf_get_width(n), 16);
    EXPECT_EQ(gdk_pixbuf_get_width(s), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(s), 32);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 20);
    gtk_box_pack_start(GTK_BOX(row), widget_gtk(natural), FALSE, FALSE, 0);
    GtkWidget* other = gtk_label_new("elsewhere");
    gtk_box_pack_start(GTK_BOX(row), other, FALSE, FALSE, 0);
    GtkWidget* window = test::show_in_window(row);
    test::xtest_move(widget_gtk(natural), 8, 8);
    GdkCursor* c = gdk_window_get_cursor(gtk_widget_get_window(widget_gtk(natural)));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(c), GDK_HAND2);
    test::xtest_move(other, 5, 5);
    EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(widget_gtk(natural))), nullptr);
    gtk_widget_destroy(window);

    gdk_cursor_holder_t hand = gdk_cursor_hold(GDK_HAND2);
    EXPECT_NE(gdk_cursor_get(hand), nullptr);
    EXPECT_EQ(gdk_cursor_get(nullptr), nullptr);
}

}  // namespace
}  // namespace ui
