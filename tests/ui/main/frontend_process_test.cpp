// The real "quenlix --frontend" on the test's own display: as a user it
// opens its main window and ends when that window is closed; as root it
// shows only the root warning, and OK or closing that window ends it
// with 0. Screenshots land in the build's ui-screenshots folder.
#include <gdk/gdk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/cli_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_lsan.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/ui/ui_fixture.h"

// After gtest: Xlib's macros would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/ui/support/x_windows.h"

namespace {

using found_t = test::x_window_t;
using test::windows_named;

// What a window manager sends when the user closes the window.
void close_window(Display* display, Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
}

// Whether the window shows more than one colour (its first draw came).
bool drawn(const found_t& f) {
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), f.x, f.y, f.width, f.height);
    if (!shot)
        return false;
    const guchar* p = gdk_pixbuf_read_pixels(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    bool varied = false;
    for (int y = 0; y < f.height && !varied; ++y)
        for (int x = 0; x < f.width && !varied; ++x) {
            const guchar* q = p + y * stride + x * channels;
            varied = q[0] != p[0] || q[1] != p[1] || q[2] != p[2];
        }
    g_object_unref(shot);
    return varied;
}

void save_shot(const found_t& f, const std::string& name) {
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), f.x, f.y, f.width, f.height);
    if (!shot)
        return;
    const std::string dir = QX_UI_SCREENSHOT_DIR;
    g_mkdir_with_parents(dir.c_str(), 0755);
    gdk_pixbuf_save(shot, (dir + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

class frontend_process_test_t : public test::gui_test_t {
protected:
    void SetUp() override {
        test::gui_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        chmod(home_.path().c_str(), 0777);
        options_.replace_env = true;
        options_.env = {"QX_PREFIX=" + names_.text(),
                        "HOME=" + home_.path(),
                        "PATH=/usr/bin:/bin",
                        "DISPLAY=" + std::string(getenv("DISPLAY")),
                        "GDK_BACKEND=x11",
                        "NO_AT_BRIDGE=1",
                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home_.file("no_bus")};
        options_.env.push_back(::test::gui_lsan_options(home_.file("lsan.supp")));
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = getenv(keep))
                options_.env.push_back(std::string(keep) + "=" + v);
        options_.output_file = home_.file("front.out");
        options_.error_file = home_.file("front.err");
        x_ = XOpenDisplay(getenv("DISPLAY"));
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override {
        if (x_)
            XCloseDisplay(x_);
        test::gui_test_t::TearDown();
    }
    std::string errors() const { return test::read_file(home_.file("front.err")); }

    app::test::prefix_scope_t names_;
    test::temp_dir_t home_;
    test::child_options_t options_;
    Display* x_ = nullptr;
};

TEST_F(frontend_process_test_t, as_root_only_the_warning_shows_and_ok_or_close_end_it) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the root warning needs the test to run as root";
    for (const char* how : {"ok", "close"}) {
        SCOPED_TRACE(how);
        test::child_process_t front({app::test::quenlix_path(), "--frontend"}, options_);
        ASSERT_TRUE(front.started());
        std::vector<found_t> shown;
        ASSERT_TRUE(test::wait_until([&] {
            shown = windows_named(x_, "Quenlix - Error");
            return !shown.empty();
        })) << errors();
        EXPECT_EQ(shown.size(), 1u);
        // No main window beside it: the root road never builds one.
        EXPECT_TRUE(windows_named(x_, "Quenlix").empty());
        const found_t w = shown.front();
        if (std::string(how) == "ok") {
            save_shot(w, "root_warning_process");
            // OK has the keyboard; without a window manager the keys go
            // where the pointer is.
            XTestFakeMotionEvent(x_, -1, w.x + w.width / 2, w.y + w.height / 2, 0);
            const KeyCode enter = XKeysymToKeycode(x_, XK_Return);
            XTestFakeKeyEvent(x_, enter, True, 0);
            XTestFakeKeyEvent(x_, enter, False, 0);
            XFlush(x_);
        } else {
            close_window(x_, w.window);
        }
        EXPECT_EQ(front.wait_exit_for(test::wait_ceiling_ms), 0) << errors();
    }
}

TEST_F(frontend_process_test_t, as_a_user_the_main_window_opens_and_closing_it_ends_the_process) {
    std::vector<std::string> argv;
    if (geteuid() == 0)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(app::test::quenlix_path());
    argv.push_back("--frontend");
    test::child_process_t front(argv, options_);
    ASSERT_TRUE(front.started());
    std::vector<found_t> shown;
    ASSERT_TRUE(test::wait_until([&] {
        shown = windows_named(x_, "Quenlix");
        return !shown.empty();
    })) << errors();
    EXPECT_TRUE(windows_named(x_, "Quenlix - Error").empty());
    // Photographed once drawn: more than the background's one colour.
    EXPECT_TRUE(test::wait_until([&] { return drawn(shown.front()); })) << errors();
    save_shot(shown.front(), "frontend_main_window");
    close_window(x_, shown.front().window);
    EXPECT_EQ(front.wait_exit_for(test::wait_ceiling_ms), 0) << errors();
}

}  // namespace
