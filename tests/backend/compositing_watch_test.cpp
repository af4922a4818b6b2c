#include "backend/compositing_watch.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "x11/event_dispatcher.h"
#include "x11/layer.h"

// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>

namespace session {
namespace {

using ::test::wait_until;

// A compositing manager as far as the selection goes: a client of its own
// that owns _NET_WM_CM_S0 through a window.
struct fake_manager_t {
    explicit fake_manager_t(const std::string& display) : d(XOpenDisplay(display.c_str())) {
        if (!d)
            return;
        atom = XInternAtom(d, "_NET_WM_CM_S0", False);
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    }
    ~fake_manager_t() { close(); }
    void take() {
        XSetSelectionOwner(d, atom, window, CurrentTime);
        XSync(d, False);
    }
    void give_up() {
        XSetSelectionOwner(d, atom, 0, CurrentTime);
        XSync(d, False);
    }
    void destroy_window() {
        XDestroyWindow(d, window);
        XSync(d, False);
    }
    void close() {
        if (d)
            XCloseDisplay(d);
        d = nullptr;
    }
    Display* d = nullptr;
    Atom atom = 0;
    Window window = 0;
};

struct compositing_watch_test : ::testing::Test {
    void SetUp() override {
        QX_REQUIRE_XVFB(server);
        layer = std::make_unique<x11::layer_t>();
        x11::init(*layer, server.display().c_str(), true);
        ASSERT_TRUE(x11::event_dispatcher());
    }
    void TearDown() override { layer.reset(); }
    ::test::xvfb_server_t server;
    std::unique_ptr<x11::layer_t> layer;
};

TEST_F(compositing_watch_test, follows_the_manager_in_and_out_however_it_leaves) {
    struct case_t {
        const char* name;
        void (fake_manager_t::*leave)();
    };
    const case_t cases[] = {
        {"gives the selection up", &fake_manager_t::give_up},
        {"its window goes", &fake_manager_t::destroy_window},
        {"its client closes", &fake_manager_t::close},
    };
    compositing_watch_t watch(*x11::event_dispatcher());
    ASSERT_TRUE(watch.start());
    EXPECT_FALSE(watch.composited());
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        fake_manager_t manager(server.display());
        ASSERT_NE(manager.d, nullptr);
        manager.take();
        EXPECT_TRUE(wait_until([&] { return watch.composited(); }));
        (manager.*c.leave)();
        EXPECT_TRUE(wait_until([&] { return !watch.composited(); }));
    }
    watch.stop();
    EXPECT_FALSE(watch.watching());
}

TEST_F(compositing_watch_test, a_manager_already_running_counts_from_the_start) {
    fake_manager_t manager(server.display());
    ASSERT_NE(manager.d, nullptr);
    manager.take();
    compositing_watch_t watch(*x11::event_dispatcher());
    // Before the start the server is asked.
    EXPECT_TRUE(watch.composited());
    ASSERT_TRUE(watch.start());
    EXPECT_TRUE(watch.composited());
    manager.give_up();
    EXPECT_TRUE(wait_until([&] { return !watch.composited(); }));
}

}  // namespace
}  // namespace session
