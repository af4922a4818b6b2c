// The journey through the main bar's menus while A's user sees B's
// desktop: the display menu's view modes and night mode. Each step
// saves its screens as a-<step>.png and b-<step>.png like the others.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/journey/journey_fixture.h"
#include "tests/support/wait.h"

namespace test::journey {
namespace {

// A view mode that changes the picture's size changes its width by more
// than this share of it (Original draws B's 1024 columns where the
// scaled view drew about 940).
constexpr int size_change_share = 25;
// Night mode darkens the picture to at most this share of its brightness;
// turned off it comes back to at least the other share.
constexpr double night_share = 2.0 / 3.0;
constexpr double restored_share = 0.9;
// How long a menu that may not be the one sought is given to show.
constexpr uint32_t probe_ms = 8000;

class journey_bar_test_t : public journey_step_t {
protected:
    // The width of what A's main window shows of B's desktop now.
    int shown_width() {
        return j_->a_screen().screenshot(j_->main_window()).box_of(b_background, 8).width;
    }
    // The display menu's button, found after the actions menu's: the
    // first icon right of it whose menu shows `entry`, which is chosen.
    point_t display_choosing(const std::string& entry) {
        const point_t actions = actions_button(j_->a_screen(), j_->main_window());
        if (actions.first < 0) {
            ADD_FAILURE() << "no actions button on the bar";
            return actions;
        }
        std::vector<point_t> icons = bar_icons(j_->a_screen(), j_->main_window());
        std::reverse(icons.begin(), icons.end());
        for (const point_t& icon : icons)
            if (icon.first > actions.first &&
                choose_from_menu(j_->a_screen(), icon, entry, probe_ms))
                return icon;
        ADD_FAILURE() << "no menu right of the actions menu shows \"" << entry << "\"";
        return {-1, -1};
    }
};

TEST_F(journey_bar_test_t, original_and_stretch_change_the_pictures_size) {
    const rect_t view = connect_with_password(*j_);
    ASSERT_FALSE(view.empty());
    const int scaled = shown_width();
    const int least_change = scaled / size_change_share;
    const point_t display = display_choosing("original");
    ASSERT_GE(display.first, 0) << j_->report();
    int original = 0;
    EXPECT_TRUE(::test::wait_until(
        [&] {
            original = shown_width();
            return std::abs(original - scaled) > least_change;
        },
        slow_ms))
        << "scaled " << scaled << ", original " << original;
    j_->a_screen().save("view-original");

    ASSERT_TRUE(choose_from_menu(j_->a_screen(), display, "stretch")) << j_->report();
    int stretched = 0;
    EXPECT_TRUE(::test::wait_until(
        [&] {
            stretched = shown_width();
            return std::abs(stretched - original) > least_change;
        },
        slow_ms))
        << "original " << original << ", stretched " << stretched;
    RecordProperty("widths", std::to_string(scaled) + " " + std::to_string(original) + " " +
                                 std::to_string(stretched));
}

TEST_F(journey_bar_test_t, night_mode_darkens_the_picture_until_unticked) {
    const rect_t view = connect_with_password(*j_);
    ASSERT_FALSE(view.empty());
    screen_t& a = j_->a_screen();
    const double day = mean_brightness(a.screenshot(view));
    const point_t display = display_choosing("night mode");
    ASSERT_GE(display.first, 0) << j_->report();
    double night = day;
    EXPECT_TRUE(::test::wait_until(
        [&] {
            night = mean_brightness(a.screenshot(view));
            return night <= day * night_share;
        },
        slow_ms))
        << "brightness " << day << " by day, " << night << " in night mode";
    a.save("night-mode");

    ASSERT_TRUE(choose_from_menu(a, display, "night mode")) << j_->report();
    double again = night;
    EXPECT_TRUE(::test::wait_until(
        [&] {
            again = mean_brightness(a.screenshot(view));
            return again >= day * restored_share;
        },
        slow_ms))
        << "brightness " << day << " by day, " << again << " after night mode";
    RecordProperty("brightness",
                   std::to_string(day) + " " + std::to_string(night) + " " + std::to_string(again));
}

TEST_F(journey_bar_test_t, the_tab_shows_the_address_book_name) {
    GTEST_SKIP() << "the journey cannot yet put B into A's address book through A's window: "
                    "its installations are signed in to no account";
}

}  // namespace
}  // namespace test::journey
