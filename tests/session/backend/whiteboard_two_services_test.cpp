// The whiteboard end to end: quenlix-relay, A's and B's services, B's real
// "quenlix --backend" on the test's Xvfb (grey root) and A's stand-in front
// end drawing as a viewer does (--collab). Under a compositing manager a
// drag shows on B's root window blended at alpha 119 and "erase all"
// takes it away; without one nothing covers B's screen.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collab/whiteboard/whiteboard_overlay.h"
#include "tests/service/two_services.h"
#include "tests/support/child_process.h"
#include "tests/support/screen_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>

namespace service {
namespace {

using two::line_child_t;
using two::two_services_t;

constexpr unsigned long grey = 0x808080;

class whiteboard_road_t : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<::test::xvfb_server_t>(1280, 1024);
        QX_REQUIRE_XVFB(*server_);
        own_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(own_, nullptr);
        ::test::paint_root(own_, grey);
    }
    void TearDown() override {
        if (compositor_) {
            compositor_->kill(SIGTERM);
            (void)compositor_->wait_exit();
        }
        if (own_)
            XCloseDisplay(own_);
    }
    void start_compositor() {
        if (::access("/usr/bin/xcompmgr", X_OK) != 0 && !::test::running_under_ci())
            GTEST_SKIP() << "xcompmgr not installed (scripts/bootstrap.sh installs it)";
        ::test::child_options_t options;
        // The test's display alone: an inherited DISPLAY would come first.
        options.env = {"DISPLAY=" + server_->display()};
        options.replace_env = true;
        compositor_ = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{"/usr/bin/xcompmgr"}, options);
        ASSERT_TRUE(compositor_->started());
        const Atom selection = XInternAtom(own_, "_NET_WM_CM_S0", False);
        ASSERT_TRUE(::test::wait_until([&] { return XGetSelectionOwner(own_, selection) != 0; }))
            << "xcompmgr never took the screen";
    }
    uint32_t root_pixel(int x, int y) { return ::test::root_pixel(own_, x, y); }
    int overlay_windows() {
        return ::test::top_windows_named(own_, collab::whiteboard_overlay_t::window_name);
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

    std::unique_ptr<::test::xvfb_server_t> server_;
    Display* own_ = nullptr;
    std::unique_ptr<::test::child_process_t> compositor_;
    ::test::temp_dir_t shots_;
};

using ::test::near_rgb;

TEST_F(whiteboard_road_t, a_viewers_drag_shows_on_bs_screen_until_erase_all) {
    start_compositor();
    if (IsSkipped() || HasFatalFailure())
        return;
    two_services_t s(false, false, false, server_->display());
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
    two_services_t s(false, false, false, server_->display());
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
