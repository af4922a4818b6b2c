// The banner shows itself only with a text; the dimmer tints the page
// below it by its colour and opacity and keeps the pointer off it.
#include "ui/banner.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/grid.h"
#include "ui/markup_strip.h"

namespace ui {
namespace {

class banner_test_t : public test::gui_app_test_t {};

TEST_F(banner_test_t, shows_only_while_it_has_a_text_and_paints_its_colour) {
    banner_t banner(*app_);
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(page), widget_gtk(banner), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), gtk_label_new("page"), TRUE, TRUE, 0);
    GtkWidget* window = test::show_in_window(page, 400, 200);
    // The page's show-all leaves it hidden.
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(banner)));

    banner.set_colour(base::color_t::make(0x20, 0x40, 0x60, 255));
    banner.set_text(base::string_t("**New:** {what} [read](https://example.com/n \"more\")"));
    banner.set_placeholder(base::string_t("what"), base::string_t("<b>version 7</b>"));
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(widget_gtk(banner)); }));
    EXPECT_TRUE(banner.has_text());
    // Placeholder values are plain text, never markup.
    EXPECT_EQ(banner.strip().texts(),
              (std::vector<std::string>{"New:", " ", "<b>version 7</b>", " ", "[read]"}));
    test::pump(30);
    EXPECT_EQ(gtk_widget_get_allocated_height(widget_gtk(banner)), banner_t::height);
    EXPECT_EQ(gtk_widget_get_allocated_width(widget_gtk(banner)), 400);
    cairo_surface_t* drawn = test::render(widget_gtk(banner));
    EXPECT_EQ(test::pixel(drawn, 2, 2), 0x204060u);
    EXPECT_EQ(test::pixel(drawn, 397, 27), 0x204060u);
    cairo_surface_destroy(drawn);
    test::write_screenshot(window, "banner");

    banner.set_text(base::string_t());
    EXPECT_FALSE(banner.has_text());
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(banner)));
    gtk_container_remove(GTK_CONTAINER(page), widget_gtk(banner));
    gtk_widget_destroy(window);
}

TEST_F(banner_test_t, the_dimmer_tints_the_page_and_takes_its_clicks) {
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* button = gtk_button_new_with_label("below");
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    int clicks = 0;
    g_signal_connect(button, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer n) { ++*static_cast<int*>(n); }), &clicks);
    // A white page, so the tint can be read back.
    GtkWidget* page = gtk_event_box_new();
    g_signal_connect(page, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) {
                         return gboolean(paint_white_background(w, cr));
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(page), button);
    gtk_container_add(GTK_CONTAINER(overlay), page);
    dimmer_t dimmer;
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), widget_gtk(dimmer));
    GtkWidget* window = test::show_in_window(overlay, 300, 200);
    EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(dimmer)));
    test::xtest_click(button, 1);
    ASSERT_TRUE(test::pump_until([&] { return clicks == 1; }));

    struct row_t {
        base::color_t colour;
        double opacity;
        uint32_t corner;  // the page's white under the layer
    } rows[] = {
        {base::color_t::make(0, 0, 0, 255), 0.3, 0xb3b3b3},
        {base::color_t::make(128, 128, 128, 255), 1.0, 0x808080},
        {base::color_t::make(0, 0, 0, 255), 7.0, 0x000000},  // clamped to opaque
    };
    dimmer.show();
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.opacity);
        dimmer.set_colour(row.colour);
        dimmer.set_opacity(row.opacity);
        test::pump(20);
        cairo_surface_t* drawn = test::render(overlay);
        const uint32_t got = test::pixel(drawn, 1, 1);
        cairo_surface_destroy(drawn);
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((got >> shift) & 0xff), int((row.corner >> shift) & 0xff), 2);
    }
    EXPECT_DOUBLE_EQ(dimmer.opacity(), 1.0);
    // Over the dimmed page a click reaches nothing below.
    test::xtest_click(button, 1);
    test::pump(100);
    EXPECT_EQ(clicks, 1);
    dimmer.hide();
    test::pump(20);
    test::xtest_click(button, 1);
    ASSERT_TRUE(test::pump_until([&] { return clicks == 2; }));
    gtk_container_remove(GTK_CONTAINER(overlay), widget_gtk(dimmer));
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui
