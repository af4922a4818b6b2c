// Info rows (parts by selector, state pictures and colours, wrapping) and
// the progress bar (fill within its frame at every value).
#include "ui/info_row.h"

#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/images.h"

namespace ui {
namespace {

class info_row_test_t : public test::gui_test_t {};

std::string shown(label_t& label) { return gtk_label_get_text(label_gtk(label)); }

TEST_F(info_row_test_t, selectors_reach_their_parts) {
    struct row_t {
        int which;
        bool first, second;
    };
    for (const row_t& row :
         {row_t{info_row_t::first, true, false}, row_t{info_row_t::second, false, true},
          row_t{info_row_t::both, true, true}, row_t{2, false, false}}) {
        SCOPED_TRACE(row.which);
        info_row_t info;
        info.set_text(row.which, base::string_t("<b>x</b> & y"));
        EXPECT_EQ(shown(info.name()), row.first ? "<b>x</b> & y" : "");
        EXPECT_EQ(shown(info.value()), row.second ? "<b>x</b> & y" : "");
        info.set_colour(row.which, base::string_t("#FF0000"));
        EXPECT_EQ(info.name().foreground_set, row.first);
        EXPECT_EQ(info.value().foreground_set, row.second);
        EXPECT_EQ(shown(info.value()), row.second ? "<b>x</b> & y" : "");  // still literal
        info.set_label_size(row.which, 123, -1);
        int w = 0, h = 0;
        gtk_widget_get_size_request(widget_gtk(info.value()), &w, &h);
        EXPECT_EQ(w, row.second ? 123 : -1);
    }
}

TEST_F(info_row_test_t, state_switches_picture_and_name_colour) {
    info_row_t info(images::check_on, images::check_off);
    GtkImage* image = image_gtk(info.image());
    GdkPixbuf* off = gtk_image_get_pixbuf(image);
    ASSERT_NE(off, nullptr);
    EXPECT_LE(gdk_pixbuf_get_width(off), 20);
    info.set_colour_on(base::string_t("#00AA00"));
    info.set_colour_off(base::string_t("#888888"));
    info.set_text(info_row_t::first, base::string_t("Audio"));
    info.set_state(true);
    EXPECT_NE(gtk_image_get_pixbuf(image), off);
    EXPECT_NE(info.name().foreground_attr.find(base::string_t("#00AA00")), -1);
    info.set_colour_on(base::string_t("#0000FF"));  // not shown before the next state
    EXPECT_NE(info.name().foreground_attr.find(base::string_t("#00AA00")), -1);
    info.set_state(true);
    EXPECT_NE(info.name().foreground_attr.find(base::string_t("#0000FF")), -1);
    info.set_state(false);
    EXPECT_EQ(gtk_image_get_pixbuf(image), off);
}

TEST_F(info_row_test_t, a_long_value_wraps_at_a_fixed_width) {
    info_row_t info;
    info.set_text(info_row_t::both, base::string_t("Name"));
    GtkWidget* window = test::show_in_window(widget_gtk(info));
    const int one_line = gtk_widget_get_allocated_height(widget_gtk(info));
    info.set_label_size(info_row_t::second, 100, -1);
    info.set_text(info_row_t::second,
                  base::string_t("a value long enough to need several lines at this width"));
    test::pump(50);
    EXPECT_GT(gtk_widget_get_allocated_height(widget_gtk(info)), one_line * 2);
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(info));
    gtk_widget_destroy(window);
}

TEST_F(info_row_test_t, progress_fill_stays_in_its_frame) {
    progress_bar_t bar;
    gtk_widget_set_size_request(widget_gtk(bar), 206, 25);
    GtkWidget* window = test::show_in_window(widget_gtk(bar));
    const uint32_t white = 0xFFFFFF, frame = 0xE6E6E6, blue = 0x7DA6ED;
    struct row_t {
        uint32_t value;
        int last_blue;  // x of the last blue column on the middle row; 0: none
    };
    for (const row_t& row : {row_t{0, 0}, row_t{37, 3 + 74 - 1}, row_t{100, 3 + 200 - 1},
                             row_t{150, 3 + 200 - 1}, row_t{0xFFFFFFFFu, 3 + 200 - 1}}) {
        SCOPED_TRACE(row.value);
        bar.set_value(row.value);
        test::pump(20);
        cairo_surface_t* s = test::render(widget_gtk(bar.canvas()));
        const int w = cairo_image_surface_get_width(s);
        ASSERT_EQ(w, 206);
        EXPECT_EQ(test::pixel(s, w / 2, 0), frame);
        EXPECT_EQ(test::pixel(s, w - 1, 12), frame);  // never painted over
        EXPECT_EQ(test::pixel(s, w - 3, 12), white);
        if (row.last_blue == 0) {
            EXPECT_EQ(test::pixel(s, 3, 12), white);
        } else {
            EXPECT_EQ(test::pixel(s, 3, 12), blue);
            EXPECT_EQ(test::pixel(s, row.last_blue, 12), blue);
            EXPECT_NE(test::pixel(s, row.last_blue + 1, 12), blue);
        }
        cairo_surface_destroy(s);
    }
    EXPECT_EQ(bar.value(), 0xFFFFFFFFu);
    test::write_screenshot(window, "progress-bar");
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(bar));
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui
