#include "x11/user_pointer_overlay.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/x11/overlay_fixture.h"
#include "x11/drawable.h"
// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>

namespace x11 {
namespace {

TEST(user_pointer_overlay, labels_are_cut_at_a_character_boundary) {
    struct case_t {
        std::string name, label;
    } cases[] = {
        {std::string(30, 'a'), std::string(30, 'a')},
        {std::string(31, 'b'), std::string(27, 'b') + "..."},
        // A two-byte character across byte 27 is left out whole.
        {std::string(26, 'c') + "\xC3\xA9" + std::string(10, 'd'), std::string(26, 'c') + "..."},
        {"Bob", "Bob"},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(c.label,
                  user_pointer_overlay_t::label_of(base::string_t(c.name.c_str())).c_str());
}

TEST(user_pointer_overlay, colours_repeat_every_three_indexes) {
    EXPECT_EQ(0xB2B2FFu, user_pointer_overlay_t::colour_of(0));
    EXPECT_EQ(0xB2FFB2u, user_pointer_overlay_t::colour_of(1));
    EXPECT_EQ(0xFFB2B2u, user_pointer_overlay_t::colour_of(2));
    EXPECT_EQ(user_pointer_overlay_t::colour_of(0), user_pointer_overlay_t::colour_of(3));
}

class overlay_test : public test::x11_overlay_test_t {
protected:
    void SetUp() override {
        x11_overlay_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        require_font(user_pointer_overlay_t::label_font, "xfonts-base");
    }
    int map_state(unsigned long window) { return attributes(window).map_state; }
};

TEST_F(overlay_test, the_pointer_shows_moves_and_hides) {
    user_pointer_overlay_t overlay(base::string_t("Alice"), 3);
    overlay.move_pointer(10, 10, 0);  // before create: nothing
    EXPECT_FALSE(overlay.is_shown());
    overlay.create();
    ASSERT_TRUE(overlay.is_created());
    EXPECT_EQ(0xB2B2FFu, overlay.colour());
    const unsigned long arrow = overlay.arrow_window_id();
    EXPECT_EQ(IsUnmapped, map_state(arrow));

    overlay.move_pointer(300, 200, 0);
    EXPECT_TRUE(overlay.is_shown());
    EXPECT_EQ(IsViewable, map_state(arrow));
    EXPECT_EQ(IsViewable, map_state(overlay.window_id()));
    XWindowAttributes a{};
    XGetWindowAttributes(peek_, arrow, &a);
    EXPECT_EQ(300, a.x);
    EXPECT_EQ(200, a.y);
    XGetWindowAttributes(peek_, overlay.window_id(), &a);
    EXPECT_EQ(310, a.x);
    EXPECT_EQ(215, a.y);
    EXPECT_EQ(0u, overlay.ripple_count());  // no click

    overlay.on_hide_expiry();
    EXPECT_FALSE(overlay.is_shown());
    EXPECT_EQ(IsUnmapped, map_state(arrow));
    EXPECT_EQ(IsUnmapped, map_state(overlay.window_id()));
    overlay.move_pointer(50, 60, 0);
    EXPECT_TRUE(overlay.is_shown());
}

// No input shape: clicks on the arrow's shape stop there, clicks beside it
// (inside its 20 x 20 window) reach the window below.
TEST_F(overlay_test, clicks_pass_beside_the_arrow_but_not_through_it) {
    user_pointer_overlay_t overlay(base::string_t("Dan"), 0);
    overlay.create();
    ASSERT_TRUE(overlay.is_created());
    overlay.move_pointer(500, 400, 0);
    EXPECT_TRUE(click_lands_below(500 + 16, 400 + 2));
    EXPECT_FALSE(click_lands_below(500 + 2, 400 + 8));
}

TEST_F(overlay_test, at_most_five_ripples_and_each_runs_twenty_steps) {
    user_pointer_overlay_t overlay(base::string_t("Bob"), 1);
    overlay.create();
    ASSERT_TRUE(overlay.is_created());
    for (int i = 0; i < 6; ++i) {
        overlay.move_pointer(100 + 10 * i, 100, 2);
        EXPECT_LE(overlay.ripple_count(), 5u);
    }
    EXPECT_EQ(5u, overlay.ripple_count());
    EXPECT_TRUE(overlay.animation_running());
    // The hide expiry leaves the ripples running.
    overlay.on_hide_expiry();
    EXPECT_EQ(5u, overlay.ripple_count());
    for (int i = 0; i < 19; ++i)
        overlay.animate();
    EXPECT_EQ(0u, overlay.ripple_count());
    EXPECT_FALSE(overlay.animation_running());
}

TEST_F(overlay_test, ripple_diameters_grow_to_96_and_shrink) {
    base::x11_display_ptr_t display = x11::display();
    base::x11_set_window_attributes_t attributes;
    attributes.override_redirect = true;
    base::x11_window_ptr_t window(new base::x11_window_t(display, display->default_root_window(), 0,
                                                         0, 96, 96, 0, 0, 1, nullptr,
                                                         CWOverrideRedirect, attributes));
    click_ripple_t ripple(display, window, 200, 200, 0xFF0000);
    std::vector<int32_t> seen;
    ripple.show();
    seen.push_back(ripple.diameter());
    while (!ripple.is_finished()) {
        ripple.step();
        if (!ripple.is_finished())
            seen.push_back(ripple.diameter());
    }
    const std::vector<int32_t> expect = {10, 20, 30, 40, 50, 60, 70, 80, 90, 96,
                                         86, 76, 66, 56, 46, 36, 26, 16, 6};
    EXPECT_EQ(expect, seen);  // and the twentieth step finishes it
    ripple.hide();
}

}  // namespace
}  // namespace x11
