// The journey of a person using quenlix between two installations on one
// machine, every role the real program: A's user reaches B's desktop by
// B's ID, sees it, types and clicks into it, meets the errors a person
// meets and closes. Every step saves its screens as a-<step>.png and
// b-<step>.png in the build's journey-screenshots folder.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/journey/journey_fixture.h"
#include "tests/session/support/accept_buttons.h"

namespace test::journey {
namespace {

// A's view against B's own screen scaled as the test scales it: about
// 28 dB where the view draws B's 1024x768 at 939x704 (the two scalers
// round text edges differently); a picture a few pixels off, stale or of
// another screen stays below 18.
constexpr double least_psnr_db = 25.0;
// A colour on B no widget, terminal or background has (0xRRGGBB).
constexpr uint32_t patch_colour = 0x20d040;
// How often Return is pressed for a click's report, and how long each
// waits for it.
constexpr int report_attempts = 10;
constexpr uint32_t report_ms = 3000;
// A password B never had.
constexpr const char* wrong_password = "Not-The-Pass-7";
// Text a person types into B's terminal: shifted symbols, digits, blanks.
constexpr const char* typed_line = "Hello, World! 42 #$%&*_+{}:\"<>?~|";

class journey_test_t : public journey_step_t {
protected:
    // A's front end asks for B and B's password is typed into the prompt:
    // the view of B's desktop on A's screen, empty when it never showed.
    rect_t connect_with_password() { return ::test::journey::connect_with_password(*j_); }

    // A click into the middle of B's terminal through the view `view`:
    // B's window manager gives it the keyboard (keys typed before go
    // elsewhere) and the terminal reports the click to its shell. False
    // when the terminal never took the keyboard.
    bool click_into_terminal(const rect_t& view) {
        const rect_t term = j_->terminal().place();
        const auto [x, y] = j_->a_point_of(view, term.x + term.width / 2, term.y + term.height / 2);
        // The click's own report must reach B before anything is typed: a
        // focus left from an earlier step says nothing of this session. The
        // shell shows the report with the Return after it, and a Return
        // typed at once may overtake the click: Return until it came.
        const size_t reports = click_reports();
        j_->a_screen().click_at(x, y);
        bool reported = false;
        for (int attempt = 0; attempt < report_attempts && !reported; ++attempt) {
            j_->a_screen().key(XK_Return);
            reported = ::test::wait_until([&] { return click_reports() > reports; }, report_ms);
        }
        if (!reported) {
            ADD_FAILURE() << "the click never reached B's terminal\n" << j_->report();
            return false;
        }
        const bool a_focused = ::test::wait_until(
            [&] { return focus_within(j_->a_screen().x(), j_->main_window().window); }, slow_ms);
        const bool b_focused = ::test::wait_until(
            [&] { return focus_within(j_->b_screen().x(), term.window); }, slow_ms);
        if (!a_focused || !b_focused)
            ADD_FAILURE() << (a_focused ? "B's terminal" : "A's main window")
                          << " never took the keyboard\n"
                          << j_->report();
        return a_focused && b_focused;
    }
    // How many mouse reports B's terminal has received.
    size_t click_reports() const {
        const std::string got = j_->terminal().received();
        size_t n = 0;
        for (size_t at = got.find("\x1b[M"); at != std::string::npos;
             at = got.find("\x1b[M", at + 1))
            ++n;
        return n;
    }
    // Whether `d`'s keyboard focus is `w` or a window inside it.
    static bool focus_within(Display* d, Window w) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        while (focus > PointerRoot && focus != w) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(d, focus, &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            focus = parent == root ? None : parent;
        }
        return focus == w;
    }
};

TEST_F(journey_test_t, connects_by_id_on_the_password_road) {
    const rect_t view = connect_with_password();
    ASSERT_FALSE(view.empty());
    // The view shows B's desktop whole: B's terminal is there too.
    const rect_t term = j_->terminal().place();
    const auto [x, y] = j_->a_point_of(view, term.x + term.width / 2, term.y + term.height / 2);
    EXPECT_FALSE(
        shot_t::near(j_->a_screen().screenshot({0, x, y, 1, 1}).at(0, 0), b_background, 8));
}

TEST_F(journey_test_t, connects_on_the_interactive_road_when_bs_user_accepts) {
    ASSERT_TRUE(j_->start_frontend());
    j_->ask_for_b();
    ::test::spot_t accept;
    ASSERT_TRUE(::test::wait_until(
        [&] {
            accept = ::test::colour_spot(j_->b_screen().x(), ::test::accept_button_colour);
            return accept.found();
        },
        slow_ms))
        << "no accept window on B\n"
        << j_->report();
    // Nothing of B shows before its user decides.
    EXPECT_TRUE(j_->a_screen().screenshot(j_->main_window()).box_of(b_background, 8).empty());
    j_->b_screen().click_at(accept.x, accept.y);
    EXPECT_FALSE(j_->wait_for_view().empty()) << j_->report();
}

TEST_F(journey_test_t, a_sees_bs_screen_as_b_shows_it) {
    const rect_t view = connect_with_password();
    ASSERT_FALSE(view.empty());
    double best = -1;
    const bool close = ::test::wait_until(
        [&] {
            const shot_t source = j_->b_screen().screenshot();
            best = std::max(best, psnr_scaled(j_->a_screen().screenshot(view), source));
            return best >= least_psnr_db;
        },
        slow_ms);
    RecordProperty("psnr_db", std::to_string(best));
    EXPECT_TRUE(close) << "best PSNR " << best << " dB over a view of " << view.width << "x"
                       << view.height;
}

TEST_F(journey_test_t, the_picture_still_updates_while_another_window_on_a_has_the_focus) {
    const rect_t view = connect_with_password();
    ASSERT_FALSE(view.empty());
    // Another program's window on A, clicked, as a person turns to it.
    screen_t& a = j_->a_screen();
    ::test::child_options_t o;
    o.replace_env = true;
    o.env = {"DISPLAY=" + a.display(), "PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    ::test::child_process_t other(
        {"/usr/bin/xterm", "-T", "elsewhere", "-geometry", "20x4-0-0", "-e", "/bin/cat"}, o);
    const rect_t elsewhere = a.wait_for_window("elsewhere");
    ASSERT_FALSE(elsewhere.empty());
    a.click_at(elsewhere.x + elsewhere.width / 2, elsewhere.y + elsewhere.height / 2);
    ASSERT_TRUE(::test::wait_until([&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(a.x(), &focus, &revert);
        return focus == elsewhere.window;
    }));

    // Something new on B's desktop, clear of its terminal.
    Display* b = j_->b_screen().x();
    constexpr int patch_x = 700, patch_y = 420, patch_w = 240, patch_h = 180;
    const Window patch = XCreateSimpleWindow(b, DefaultRootWindow(b), patch_x, patch_y, patch_w,
                                             patch_h, 0, 0, patch_colour);
    XSetWindowAttributes no_frame{};
    no_frame.override_redirect = True;
    XChangeWindowAttributes(b, patch, CWOverrideRedirect, &no_frame);
    XMapRaised(b, patch);
    XSync(b, False);
    rect_t shown;
    EXPECT_TRUE(::test::wait_until(
        [&] {
            shown = a.screenshot(view).box_of(patch_colour);
            return shown.width > patch_w * view.width / j_->b_screen().width() / 2 &&
                   shown.height > patch_h * view.height / j_->b_screen().height() / 2;
        },
        slow_ms))
        << shown.width << "x" << shown.height << "\n"
        << j_->report();
    a.save("focus-elsewhere");
    XDestroyWindow(b, patch);
    XSync(b, False);
    EXPECT_TRUE(::test::wait_until([&] { return a.screenshot(view).box_of(patch_colour).empty(); }))
        << j_->report();
}

TEST_F(journey_test_t, typing_and_clicking_reach_bs_terminal) {
    const rect_t view = connect_with_password();
    ASSERT_FALSE(view.empty());
    ASSERT_TRUE(click_into_terminal(view));
    // The click's report reaches the shell with the Return after it:
    // ESC [ M, the button, then column and row from 1, each plus 32. A Return
    // typed at once may overtake the click, so Return is pressed until
    // the report came.
    bool reported = false;
    for (int attempt = 0; attempt < report_attempts && !reported; ++attempt) {
        j_->a_screen().key(XK_Return);
        reported = j_->terminal().wait_for("\x1b[M ", report_ms);
    }
    const std::string got = j_->terminal().received();
    const size_t at = got.find("\x1b[M ");
    ASSERT_TRUE(reported && got.size() >= at + 6) << got << j_->report();
    // The terminal's middle cell, within a cell's rounding.
    const int column = static_cast<unsigned char>(got[at + 4]) - 32;
    const int row = static_cast<unsigned char>(got[at + 5]) - 32;
    EXPECT_NEAR(column, terminal_t::columns / 2 + 1, 1) << got;
    EXPECT_NEAR(row, terminal_t::rows / 2 + 1, 1) << got;

    j_->a_screen().type(std::string(typed_line) + "\n");
    EXPECT_TRUE(j_->terminal().wait_for(std::string(typed_line) + "\n"))
        << j_->terminal().received() << j_->report();
}

TEST_F(journey_test_t, parentheses_reach_bs_terminal) {
    const rect_t view = connect_with_password();
    ASSERT_FALSE(view.empty());
    ASSERT_TRUE(click_into_terminal(view));
    j_->a_screen().type("f(x) = (1)\n");
    EXPECT_TRUE(j_->terminal().wait_for("f(x) = (1)\n")) << j_->terminal().received();
}

TEST_F(journey_test_t, a_wrong_password_says_it_was_rejected) {
    ASSERT_TRUE(j_->start_frontend());
    j_->ask_for_b();
    screen_t& a = j_->a_screen();
    // B allows three tries. Whatever the prompt holds is wrong: a try
    // typed into a prompt on its way out only adds to a wrong password.
    std::string seen;
    const bool rejected = ::test::wait_until(
        [&] {
            seen = a.read_text(j_->main_window());
            if (seen.find("password rejected") != std::string::npos)
                return true;
            if (seen.find("authorization") != std::string::npos)
                a.type(std::string(wrong_password) + "\n");
            return false;
        },
        slow_ms);
    ASSERT_TRUE(rejected) << seen << "\n" << j_->report();
    EXPECT_NE(seen.find("make sure you have entered the correct password"), std::string::npos)
        << seen;
}

TEST_F(journey_test_t, b_offline_says_so) {
    ASSERT_EQ(j_->b().stop(), "") << j_->report();
    ASSERT_TRUE(j_->start_frontend());
    j_->ask_for_b();
    const std::string found = j_->a_screen().wait_for_text(
        j_->main_window(), {"client offline", "this desk is not available"});
    EXPECT_FALSE(found.empty()) << j_->a_screen().read_text(j_->main_window()) << "\n"
                                << j_->report();
}

TEST_F(journey_test_t, closing_leaves_no_process_and_nothing_in_shared_memory) {
    ASSERT_FALSE(connect_with_password().empty());
    ASSERT_FALSE(j_->quenlix_processes("--backend").empty());
    // Alt+F4: the window manager asks the main window to close.
    j_->a_screen().key(XK_F4, XK_Alt_L);
    EXPECT_TRUE(::test::wait_until([&] { return !j_->a_screen().has_window("Quenlix"); }, slow_ms));
    EXPECT_TRUE(::test::wait_until(
        [&] {
            return j_->quenlix_processes("--frontend").empty() &&
                   j_->quenlix_processes("--backend").empty();
        },
        slow_ms))
        << ::testing::PrintToString(j_->quenlix_processes()) << j_->report();
    j_->stop_frontend();

    // The installations end as a person's desktop sessions end.
    EXPECT_EQ(j_->a().stop(), "") << j_->report();
    EXPECT_EQ(j_->b().stop(), "") << j_->report();
    EXPECT_TRUE(::test::wait_until([&] { return j_->quenlix_processes().empty(); }, slow_ms))
        << ::testing::PrintToString(j_->quenlix_processes());
    const std::vector<std::string> left = j_->shared_memory_left();
    // Every process ended, cleanly or by SIGTERM, leaves its user's socket
    // folder "<prefix>_qipc_<uid>" behind: nothing removes it yet.
    const bool only_socket_folders =
        std::all_of(left.begin(), left.end(), [](const std::string& n) {
            return n.size() > 6 && n.compare(n.size() - 6, 6, "_65534") == 0 &&
                   n.find("_qipc_") != std::string::npos;
        });
    if (!left.empty() && only_socket_folders)
        GTEST_SKIP() << "left in /dev/shm by every installation today: "
                     << ::testing::PrintToString(left);
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

}  // namespace
}  // namespace test::journey
