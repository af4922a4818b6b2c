// The picture slideshow: one picture visible at a time, switching on the
// GUI thread, nothing after destruction.
#include "ui/slideshow.h"

#include <gtk/gtk.h>

#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/ui/ui_fixture.h"
#include "ui/images.h"

namespace ui {
namespace {

class slideshow_test_t : public test::gui_test_t {};

int visible_index(image_slideshow_t& s) {
    int shown = -1;
    for (uint32_t i = 0; i < s.count(); ++i) {
        if (gtk_widget_get_visible(widget_gtk(s.image_at(i)))) {
            if (shown >= 0)
                return -2;  // two at once
            shown = int(i);
        }
    }
    return shown;
}

const std::vector<const embedded_image_t*> two = {&images::screen, &images::test_marker};

TEST_F(slideshow_test_t, switches_in_turn_with_one_picture_visible) {
    gui_context_t gui;
    image_slideshow_t show(gui, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), two, 1);
    GtkWidget* window = test::show_in_window(widget_gtk(show));  // show_all
    show.set_interval_ms(20);
    std::vector<int> seen = {visible_index(show)};
    while (seen.size() < 4) {
        const uint32_t before = show.current();
        ASSERT_TRUE(test::pump_until([&] { return show.current() != before; }, 2000));
        seen.push_back(visible_index(show));
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0, 1}));
    gtk_widget_destroy(window);
}

TEST_F(slideshow_test_t, real_interval_of_one_second) {
    gui_context_t gui;
    image_slideshow_t show(gui, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), two, 1);
    const gint64 start = g_get_monotonic_time();
    ASSERT_TRUE(test::pump_until([&] { return show.current() == 1; }, 3000));
    const gint64 first = g_get_monotonic_time() - start;
    ASSERT_TRUE(test::pump_until([&] { return show.current() == 0; }, 3000));
    const gint64 second = g_get_monotonic_time() - start;
    EXPECT_GE(first, 900000);
    EXPECT_GE(second, 1900000);
    EXPECT_EQ(visible_index(show), 0);
}

TEST_F(slideshow_test_t, one_picture_never_starts_the_timer) {
    gui_context_t gui;
    image_slideshow_t show(gui, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), {&images::screen}, 1);
    EXPECT_FALSE(show.timer_running());
    EXPECT_EQ(visible_index(show), 0);
    EXPECT_THROW(image_slideshow_t(gui, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), {}, 1),
                 base::invalid_argument_exception_t);
}

// Ticks queued on the main loop when the slideshow goes: none runs on it.
TEST_F(slideshow_test_t, destroyed_with_ticks_queued) {
    gui_context_t gui;
    for (int round = 0; round < 20; ++round) {
        auto show = std::make_unique<image_slideshow_t>(
            gui, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), two, 1);
        show->set_interval_ms(1);
        g_usleep(5000);  // expiries post without the loop running
        show.reset();
        test::pump(5);  // ASan: nothing touches the freed slideshow
    }
}

}  // namespace
}  // namespace ui
