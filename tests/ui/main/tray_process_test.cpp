// The real "quenlix --tray" on the test's own display with trayer as the
// notification area and a real local service of its prefix: the icon is
// embedded, its clicks start front ends, and Quit ends the service and the
// tray; the tray runs the user's cache service. Run as nobody when the test runs as root (GUI roles refuse root).
#include <gdk/gdk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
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
#include "tests/ui/support/x_windows.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// A pop-up menu of the tray's is up: an override-redirect window of a
// menu's size, viewable.
bool menu_shown(Display* display) {
    Window parent_return, root_return;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children,
                    &count))
        return false;
    bool shown = false;
    for (unsigned int i = 0; i < count && !shown; ++i) {
        XWindowAttributes a;
        shown = XGetWindowAttributes(display, children[i], &a) && a.override_redirect &&
                a.map_state == IsViewable && a.width > 40 && a.height > 30;
    }
    if (children)
        XFree(children);
    return shown;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class tray_process_test_t : public test::gui_test_t {};

TEST_F(tray_process_test_t, the_tray_under_trayer_starts_front_ends_and_quits_the_service) {
    app::test::prefix_scope_t names;
    test::temp_dir_t home;
    chmod(home.path().c_str(), 0777);
    const app::test::data_folder_t data(names, home.path());
    std::vector<std::string> as_user;
    if (geteuid() == 0)
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const auto command = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = as_user;
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    const std::string display = getenv("DISPLAY");
    test::child_options_t options;
    options.replace_env = true;
    options.env = {"QX_PREFIX=" + names.text(), "HOME=" + home.path(), "PATH=/usr/bin:/bin",
                   "DISPLAY=" + display, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                   // No session bus of the machine: the own user's session.
                   "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home.file("no_bus")};
    // The toolkit's process-long caches, as the GUI tests themselves
    // ignore them (tests/ui/lsan_gtk.cpp); none of it is ours.
    options.env.push_back(::test::gui_lsan_options(home.file("lsan.supp")));
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = getenv(keep))
            options.env.push_back(std::string(keep) + "=" + v);

    test::child_options_t quiet;
    quiet.output_file = home.file("trayer.out");
    quiet.error_file = home.file("trayer.err");
    test::child_process_t trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right"}, quiet);
    ASSERT_TRUE(trayer.started());

    options.output_file = home.file("keepalive.out");
    options.error_file = home.file("keepalive.err");
    test::child_process_t keepalive(command({app::test::quenlix_path() + "-keepalive"}), options);
    ASSERT_TRUE(test::wait_until([&] {
        return test::read_file(home.file("keepalive.out")).find("registered") != std::string::npos;
    })) << test::read_file(home.file("keepalive.err"));
    options.output_file = home.file("service.out");
    options.error_file = home.file("service.err");
    test::child_process_t service(command({app::test::quenlix_path(), "--local-service"}), options);
    ASSERT_TRUE(test::wait_until([&] {
        return data.trace().find("serves in the local namespace") != std::string::npos;
    })) << data.trace();
    options.output_file = home.file("tray.out");
    options.error_file = home.file("tray.err");
    test::child_process_t tray(command({app::test::quenlix_path(), "--tray"}), options);

    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    test::x_window_t icon;
    EXPECT_TRUE(test::wait_until([&] {
        return test::find_embedded_icon(x, DefaultRootWindow(x), "Quenlix", icon);
    })) << data.trace()
        << test::read_file(home.file("tray.err"));
    const auto click = [&](unsigned int button) {
        XTestFakeMotionEvent(x, -1, icon.x + icon.width / 2, icon.y + icon.height / 2, 0);
        XTestFakeButtonEvent(x, button, True, 0);
        XTestFakeButtonEvent(x, button, False, 0);
        XFlush(x);
    };
    const auto key = [&](KeySym sym) {
        const KeyCode code = XKeysymToKeycode(x, sym);
        XTestFakeKeyEvent(x, code, True, 0);
        XTestFakeKeyEvent(x, code, False, 0);
        XFlush(x);
    };
    const auto front_ends = [&] { return count_of(data.trace(), "starting as --frontend"); };
    const auto kill_front_ends = [&] {
        // Each front end said its pid when it started.
        const std::string text = data.trace();
        const std::string mark = "starting as --frontend (pid ";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            const pid_t pid = pid_t(std::stol(text.substr(at + mark.size())));
            if (pid > 1)
                ::kill(pid, SIGKILL);
        }
    };
    if (!HasFailure()) {
        // The user's cache service runs in the tray, in its own folder.
        EXPECT_TRUE(data.wait_for_trace("the user's cache service in ")) << data.trace();
        struct stat cache_folder {};
        EXPECT_EQ(stat((data.path() + "/cache").c_str(), &cache_folder), 0);
        EXPECT_EQ(cache_folder.st_mode & 07777, 0700u);
        // Embedded by trayer at the right end of its top panel.
        EXPECT_GT(icon.x, 1280 - 100);
        EXPECT_LT(icon.y, 30);
        // Activation: one front end.
        click(1);
        EXPECT_TRUE(test::wait_until([&] { return front_ends() == 1; })) << data.trace();
        // The menu: New Session above Quit.
        click(3);
        ASSERT_TRUE(test::wait_until([&] { return menu_shown(x); }));
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 1280 - 300, 0, 300, 120);
        ASSERT_NE(shot, nullptr);
        const std::string dir = QX_UI_SCREENSHOT_DIR;
        g_mkdir_with_parents(dir.c_str(), 0755);
        gdk_pixbuf_save(shot, (dir + "/tray_menu.png").c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        key(XK_Down);
        key(XK_Return);
        EXPECT_TRUE(test::wait_until([&] { return front_ends() == 2; })) << data.trace();
        // Quit: the service is told to stop, the tray ends well.
        click(3);
        ASSERT_TRUE(test::wait_until([&] { return menu_shown(x); }));
        key(XK_Down);
        key(XK_Down);
        key(XK_Return);
        EXPECT_EQ(tray.wait_exit_for(test::wait_ceiling_ms), 0)
            << test::read_file(home.file("tray.err"));
        EXPECT_EQ(service.wait_exit_for(test::wait_ceiling_ms), 0) << data.trace();
        EXPECT_EQ(front_ends(), 2u);
    }
    kill_front_ends();
    XCloseDisplay(x);
    trayer.kill(SIGTERM);
}

}  // namespace
