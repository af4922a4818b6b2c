// The whiteboard end to end: quenlix-relay, A's and B's services, B's real
// "quenlix --backend" on the test's Xvfb (grey root) and A's stand-in front
// end drawing as a viewer does (--collab). Under a compositing manager a
// drag shows on B's root window blended at alpha 119 and "erase all"
// takes it away; without one nothing covers B's screen.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collab/whiteboard/whiteboard_overlay.h"
#include "tests/service/two_services.h"
#include "tests/support/composited_screen.h"
#include "tests/support/screen_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service {
namespace {

using two::line_child_t;
using two::two_services_t;

constexpr unsigned long grey = ::test::composited_screen_t::grey;

class whiteboard_road_t : public ::testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_XVFB(screen_.server());
        ASSERT_TRUE(screen_.open());
    }
    void start_compositor() { QX_START_COMPOSITOR(screen_); }
    uint32_t root_pixel(int x, int y) { return screen_.root_pixel(x, y); }
    int overlay_windows() {
        return screen_.top_windows_named(collab::whiteboard_overlay_t::window_name);
    }
    // A's viewer, once B's permission states arrived.
    std::unique_ptr<line_child_t> viewer(two_services_t& s) {
        std::vector<std::string> argv = {
            ::test::helper_path("frontend_standin"), "--namespace=" + s.a().prefix(), "--type=1",
            "--address=" + std::to_string(s.b().id()), "--channels=61", "--timeout=180000",
            std::string("--password=") + two::b_password, "--collab",
            // The screen runs, and with it B's pointer input.
            "--screen-png=" + shots_.file("screen.png")};
        auto fe = std::make_unique<line_child_t>(argv, s.a().options());
        EXPECT_EQ(fe->wait_for("collab ready", 60000), "collab ready") << fe->lines() << s.traces();
        return fe;
    }

    ::test::composited_screen_t screen_;
    ::test::temp_dir_t shots_;
};

using ::test::near_rgb;

TEST_F(whiteboard_road_t, a_viewers_drag_shows_on_bs_screen_until_erase_all) {
    start_compositor();
    if (IsSkipped() || HasFatalFailure())
        return;
    two_services_t s(false, false, false, screen_.display());
    ASSERT_TRUE(s.ready());
    auto fe = viewer(s);
    ASSERT_FALSE(HasFailure());
    // A line: its ends come with the begin and end packets. (The moves
    // between travel as pointer input on another thread of B's backend,
    // so a scripted drag's end may overtake them.)
    fe->write_line("tool 2");
    fe->write_line("colour 255 0 0");
    fe->write_line("drag 100 100 300 200");
    ASSERT_EQ(fe->wait_for("dragged"), "dragged") << fe->lines();
    // Red at alpha 119 over the grey root, along the path.
    const uint32_t blended = 0xBB4444;
    EXPECT_TRUE(::test::wait_until([&] { return near_rgb(root_pixel(200, 150), blended); }))
        << std::hex << root_pixel(200, 150) << std::dec << "\n"
        << fe->lines() << s.traces();
    EXPECT_EQ(root_pixel(200, 120), grey) << "off the path";
    fe->write_line("erase");
    EXPECT_TRUE(::test::wait_until([&] { return root_pixel(200, 150) == grey; }))
        << std::hex << root_pixel(200, 150);
}

TEST_F(whiteboard_road_t, without_a_compositing_manager_nothing_covers_bs_screen) {
    two_services_t s(false, false, false, screen_.display());
    ASSERT_TRUE(s.ready());
    auto fe = viewer(s);
    ASSERT_FALSE(HasFailure());
    fe->write_line("tool 3");
    fe->write_line("drag 100 100 300 200");
    ASSERT_EQ(fe->wait_for("dragged"), "dragged") << fe->lines();
    // B's backend offered no whiteboard, so the stroke drew nothing.
    EXPECT_NE(s.b().trace().find("whiteboard is 0 (forbidden unsupported)"), std::string::npos)
        << s.traces();
    EXPECT_EQ(overlay_windows(), 0);
    EXPECT_EQ(root_pixel(100, 100), grey);
    EXPECT_EQ(root_pixel(200, 150), grey);
}

}  // namespace
}  // namespace service
