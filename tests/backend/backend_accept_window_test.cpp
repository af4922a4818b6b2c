// B's local user answers in the real accept window: quenlix-relay, A's
// and B's services, B's real "quenlix --backend" on an Xvfb of the test's
// own. A session that asks the local user (interactive access 0, A's user
// types no password) shows its page on B's display; an XTest click on its Accept
// starts the session, one on Dismiss refuses it.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"
#include "tests/support/wait.h"
// Xlib last: its macros clash with GoogleTest.
#include "tests/input/x_fixture.h"
#include "tests/session/support/accept_buttons.h"
#include "tests/x11/randr_modes.h"

namespace service {
namespace {

using two::line_child_t;
using two::two_services_t;

// A's stand-in front end whose user types no password: B's user decides.
std::unique_ptr<line_child_t> asking_frontend(two_services_t& s) {
    return std::make_unique<line_child_t>(
        std::vector<std::string>{::test::helper_path("frontend_standin"),
                                 "--namespace=" + s.a().prefix(), "--type=1",
                                 "--address=" + std::to_string(s.b().id()), "--channels=61",
                                 "--timeout=180000", "--hold-challenge"},
        s.a().options());
}

int states_seen(line_child_t& fe) {
    int states = 0;
    while (states < 17 && !fe.wait_for("record 06", 60000).empty())
        ++states;
    return states;
}

std::string shot_path(const std::string& name) {
    const std::string dir = QX_UI_SCREENSHOT_DIR;
    (void)mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

// B on a display without a window manager, the test's X connection to it.
struct b_display_t {
    ::test::display_env_guard_t restore_display;
    ::test::xvfb_server_t xvfb{1024, 768};
    Display* display = nullptr;
    b_display_t() {
        if (xvfb.running())
            display = XOpenDisplay(xvfb.display().c_str());
    }
    ~b_display_t() {
        if (display)
            XCloseDisplay(display);
    }
};

// Without a window manager too: the window stays centred while its first
// page fills it, so Accept is on the screen to be clicked.
TEST(backend_accept_window, the_local_user_accepts_in_the_window_on_bs_display) {
    b_display_t b;
    QX_REQUIRE_XVFB(b.xvfb);
    Display* display = b.display;
    ASSERT_NE(display, nullptr);
    two_services_t s(false, false, false, b.xvfb.display(), "qx.security.interactive_access=0\n");
    ASSERT_TRUE(s.ready());
    auto fe = asking_frontend(s);
    ::test::spot_t accept;
    const bool shown = ::test::wait_until([&] {
        accept = ::test::colour_spot(display, ::test::accept_button_colour);
        return accept.found();
    });
    EXPECT_TRUE(::test::save_root_png(display, shot_path("backend_accept_request.png")));
    ASSERT_TRUE(shown) << fe->lines() << s.traces();
    // Nothing is granted before the user decides.
    EXPECT_EQ(fe->lines().find("record 06"), std::string::npos) << fe->lines();
    ::test::xtest_click_at(display, accept);
    EXPECT_EQ(states_seen(*fe), 17) << fe->lines() << s.traces();
    // A running session's page answers no more: its Accept is gone.
    EXPECT_TRUE(::test::wait_until([&] {
        return !::test::colour_spot(display, ::test::accept_button_colour).found();
    })) << s.traces();
    EXPECT_TRUE(::test::save_root_png(display, shot_path("backend_accept_running.png")));
}

TEST(backend_accept_window, the_local_user_dismisses_in_the_window_on_bs_display) {
    b_display_t b;
    QX_REQUIRE_XVFB(b.xvfb);
    Display* display = b.display;
    ASSERT_NE(display, nullptr);
    two_services_t s(false, false, false, b.xvfb.display(), "qx.security.interactive_access=0\n");
    ASSERT_TRUE(s.ready());
    auto fe = asking_frontend(s);
    ::test::spot_t dismiss;
    ASSERT_TRUE(::test::wait_until([&] {
        if (!::test::colour_spot(display, ::test::accept_button_colour).found())
            return false;
        dismiss = ::test::colour_spot(display, ::test::dismiss_button_colour);
        return dismiss.found();
    })) << fe->lines()
        << s.traces();
    ::test::xtest_click_at(display, dismiss);
    EXPECT_EQ(fe->wait_for("0x0b ", 60000).rfind("0x0b 5 ", 0), 0u) << fe->lines() << s.traces();
    EXPECT_EQ(fe->lines().find("record 06"), std::string::npos)
        << "states before the local user decided:\n"
        << fe->lines();
    EXPECT_TRUE(::test::save_root_png(display, shot_path("backend_accept_dismissed.png")));
}

}  // namespace
}  // namespace service
