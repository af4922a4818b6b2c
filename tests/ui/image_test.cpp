// Embedded pictures and toggle groups.
#include "ui/image.h"

#include <gtk/gtk.h>

#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/images.h"
#include "ui/toggle_group.h"

namespace ui {
namespace {

class image_test_t : public test::gui_test_t {};

// RGB of one pixel of a pixbuf.
uint32_t rgb_at(GdkPixbuf* p, int x, int y) {
    const guchar* row = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p);
    const guchar* px = row + x * gdk_pixbuf_get_n_channels(p);
    return uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
}

TEST_F(image_test_t, decodes_at_natural_or_scaled_size) {
    struct case_t {
        int w, h, expect_w, expect_h;
    };
    const case_t cases[] = {
        {-1, -1, 16, 16}, {144, -1, 144, 144}, {20, 20, 20, 20}, {-1, 32, 32, 32}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        plain_widget_t image(gtk_image_new());
        image_set_from_data(image, images::test_marker, c.w, c.h, 0);
        GdkPixbuf* p = gtk_image_get_pixbuf(image_gtk(image));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(p), c.expect_w);
        EXPECT_EQ(gdk_pixbuf_get_height(p), c.expect_h);
        pixbuf_holder_t holder;
        EXPECT_TRUE(pixbuf_from_data(holder, images::test_marker, c.w, c.h));
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf_gdk(holder)), c.expect_w);
    }
    EXPECT_EQ(images::screen.count, 2u);  // with its @2x variant
    pixbuf_holder_t none;
    EXPECT_FALSE(pixbuf_from_data(none, embedded_image_t{}, -1, -1));
}

TEST_F(image_test_t, rotation_180_equals_the_picture_turned_upside_down) {
    plain_widget_t straight(gtk_image_new()), turned(gtk_image_new());
    image_set_from_data(straight, images::test_marker, -1, -1, 0);
    image_set_from_data(turned, images::test_marker, -1, -1, 180);
    GdkPixbuf* a = gtk_image_get_pixbuf(image_gtk(straight));
    GdkPixbuf* b = gtk_image_get_pixbuf(image_gtk(turned));
    ASSERT_TRUE(a && b);
    int differs_from_straight = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(rgb_at(b, x, y), rgb_at(a, 15 - x, 15 - y)) << x << "," << y;
            differs_from_straight += rgb_at(b, x, y) != rgb_at(a, x, y);
        }
    }
    EXPECT_GT(differs_from_straight, 0);  // the marker is asymmetric
}

// Natural-size pictures are decoded once and shared: the user's reference
// plus the picture cache's, nothing more; scaled ones are new each time.
TEST_F(image_test_t, window_icon_and_button_image_leave_no_reference_behind) {
    widget_t window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    window_set_icon_from_data(window, images::screen);
    GdkPixbuf* first = gtk_window_get_icon(GTK_WINDOW(widget_gtk(window)));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(G_OBJECT(first)->ref_count, 2u);  // the window's and the cache's
    window_set_icon_from_data(window, images::test_marker);
    GdkPixbuf* second = gtk_window_get_icon(GTK_WINDOW(widget_gtk(window)));
    EXPECT_EQ(G_OBJECT(second)->ref_count, 2u);
    EXPECT_EQ(G_OBJECT(first)->ref_count, 1u);  // the window let it go
    EXPECT_EQ(gdk_pixbuf_get_width(second), 16);
    gtk_widget_destroy(widget_gtk(window));

    widget_t button(gtk_button_new());
    button_set_image_from_data(button, images::check);
    GtkWidget* image = gtk_button_get_image(GTK_BUTTON(widget_gtk(button)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(G_OBJECT(gtk_image_get_pixbuf(GTK_IMAGE(image)))->ref_count, 2u);
}

TEST_F(image_test_t, natural_size_pictures_are_decoded_once) {
    pixbuf_holder_t a, b, scaled_a, scaled_b;
    ASSERT_TRUE(pixbuf_from_data(a, images::test_marker, -1, -1));
    ASSERT_TRUE(pixbuf_from_data(b, images::test_marker, -1, -1));
    EXPECT_EQ(pixbuf_gdk(a), pixbuf_gdk(b));
    ASSERT_TRUE(pixbuf_from_data(scaled_a, images::test_marker, 8, -1));
    ASSERT_TRUE(pixbuf_from_data(scaled_b, images::test_marker, 8, -1));
    EXPECT_NE(pixbuf_gdk(scaled_a), pixbuf_gdk(scaled_b));
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf_gdk(scaled_a)), 8);
    // A picture that does not decode is never stored.
    static const uint8_t junk[] = {1, 2, 3, 4};
    static const uint32_t junk_size[] = {4};
    static const uint8_t* const junk_data[] = {junk};
    const embedded_image_t broken{1, junk_size, junk_data};
    pixbuf_holder_t none;
    EXPECT_FALSE(pixbuf_from_data(none, broken, -1, -1));
    EXPECT_FALSE(pixbuf_from_data(none, broken, -1, -1));
}

struct member_t : toggle_group_member_t {
    bool checked = false;
    int calls = 0;
    bool is_checked() const override { return checked; }
    void set_checked(bool c) override {
        checked = c;
        ++calls;
    }
};

TEST(toggle_group_t, keeps_at_most_one_member_checked) {
    struct case_t {
        const char* name;
        void (*run)(toggle_group_t&, member_t*);  // members a, b, c, foreign
        std::vector<bool> checked;                // a, b, c after the run
        uint32_t count;
    };
    const case_t cases[] = {
        {"first joins checked, others unchecked",
         [](toggle_group_t&, member_t*) {},
         {true, false, false},
         3},
        {"select b",
         [](toggle_group_t& g, member_t* m) {
             m[1].checked = true;
             g.select(&m[1]);
         },
         {false, true, false},
         3},
        {"select a foreign member",
         [](toggle_group_t& g, member_t* m) { g.select(&m[3]); },
         {false, false, false},
         3},
        {"add twice",
         [](toggle_group_t& g, member_t* m) { g.add(&m[1]); },
         {true, false, false},
         3},
        {"remove the checked one",
         [](toggle_group_t& g, member_t* m) { g.remove(&m[0]); },
         {true, false, false},
         2},
        {"null and unknown members change nothing",
         [](toggle_group_t& g, member_t* m) {
             g.add(nullptr);
             g.remove(&m[3]);
         },
         {true, false, false},
         3},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        base::ref_ptr_t<toggle_group_t> group(new toggle_group_t);
        member_t m[4];
        for (int i = 0; i < 3; ++i)
            group->add(&m[i]);
        const int b_calls = m[1].calls;
        c.run(*group, m);
        EXPECT_EQ((std::vector<bool>{m[0].checked, m[1].checked, m[2].checked}), c.checked);
        EXPECT_EQ(group->count(), c.count);
        if (std::string(c.name) == "select b") {
            EXPECT_EQ(m[1].calls, b_calls);  // the kept member is not told
        }
    }
}

}  // namespace
}  // namespace ui
