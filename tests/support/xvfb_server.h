// tests/support/xvfb_server.h: a private Xvfb server for tests that need an
// X display. The server picks a free display number itself (-displayfd), so
// parallel test processes never collide, and it listens on no TCP port.
// GUI-free: links only libX11, so X11, input and GUI tests share it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace test {

class xvfb_server_t {
public:
    enum class state_t { running, not_installed, failed };

    // Starts `Xvfb -displayfd <fd> -screen 0 <W>x<H>x24 -nolisten tcp
    // -noreset +extension MIT-SHM +extension DAMAGE <extra...>`, sets DISPLAY
    // and waits (10 s at most) until a client connection opens.
    explicit xvfb_server_t(int width = 1280, int height = 1024,
                           std::vector<std::string> extra_args = {});
    xvfb_server_t(const xvfb_server_t&) = delete;
    xvfb_server_t& operator=(const xvfb_server_t&) = delete;
    // Ends the server by its pid and reaps it.
    ~xvfb_server_t();

    state_t state() const { return state_; }
    bool running() const { return state_ == state_t::running; }
    // ":N", the value for DISPLAY or XOpenDisplay ("" unless running).
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }
    // Why it is not running, for the skip or failure message.
    const std::string& error() const { return error_; }

private:
    void stop();

    pid_t pid_ = -1;
    state_t state_ = state_t::failed;
    std::string display_;
    std::string error_;
};

// One server per test process (1280x1024), started on first use and ended
// at exit. Sets DISPLAY.
xvfb_server_t& shared_xvfb();

// True when the variable CI is set (to anything but "" or "0").
bool running_under_ci();

// The text a test skips with when Xvfb is missing.
inline constexpr const char* xvfb_missing_text =
    "Xvfb not installed (scripts/bootstrap.sh installs the xvfb package)";

}  // namespace test

// In a test body or fixture SetUp: skips when Xvfb is not installed, fails on
// any other start failure. Under CI (the variable CI set) a missing Xvfb
// fails too, so CI never passes by skipping the X tests.
#define QX_REQUIRE_XVFB(server)                                                  \
    do {                                                                         \
        if ((server).state() == ::test::xvfb_server_t::state_t::not_installed && \
            !::test::running_under_ci())                                         \
            GTEST_SKIP() << ::test::xvfb_missing_text;                           \
        ASSERT_TRUE((server).running()) << (server).error();                     \
    } while (0)
