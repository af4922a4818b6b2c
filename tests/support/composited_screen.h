// tests/support/composited_screen.h: a private Xvfb whose root the test
// paints and reads back from a connection of its own, with a compositing
// manager (xcompmgr) on it when asked: the screen a controlled side's
// overlays draw on. Xlib stays out of the header: its macros clash with
// GoogleTest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

struct _XDisplay;

namespace test {

class composited_screen_t {
public:
    static constexpr unsigned long grey = 0x808080;

    // Starts the server and, once it runs, paints its root grey.
    explicit composited_screen_t(int width = 1280, int height = 1024);
    composited_screen_t(const composited_screen_t&) = delete;
    composited_screen_t& operator=(const composited_screen_t&) = delete;
    // Ends the compositing manager first, then the connection and server.
    ~composited_screen_t();

    xvfb_server_t& server() { return *server_; }
    const std::string& display() const { return server_->display(); }
    // Whether the test's own connection is open (the server runs).
    bool open() const { return own_ != nullptr; }

    // Whether xcompmgr can be started here at all.
    static bool compositor_installed();
    // Starts xcompmgr on this display alone; "" once it owns the screen,
    // else why not.
    std::string start_compositor();

    // The root's pixel at (x, y) as 0xRRGGBB; 0xFFFFFFFF if unreadable.
    uint32_t root_pixel(int x, int y);
    // How many windows directly under the root carry `name`.
    int top_windows_named(const std::string& name);

private:
    std::unique_ptr<xvfb_server_t> server_;
    _XDisplay* own_ = nullptr;
    std::unique_ptr<child_process_t> compositor_;
};

// In a test body or fixture: skips when xcompmgr is missing outside CI,
// fails when it does not take the screen.
#define QX_START_COMPOSITOR(screen)                                                              \
    do {                                                                                         \
        if (!::test::composited_screen_t::compositor_installed() && !::test::running_under_ci()) \
            GTEST_SKIP() << "xcompmgr not installed (scripts/bootstrap.sh installs it)";         \
        const std::string why_not = (screen).start_compositor();                                 \
        ASSERT_EQ(why_not, "");                                                                  \
    } while (0)

}  // namespace test
