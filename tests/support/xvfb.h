// tests/support/xvfb.h: a private Xvfb server for tests that need an X
// display. The server picks a free display number itself (-displayfd), so
// parallel test binaries never collide, and it listens on no TCP port.
#pragma once

#include <string>
#include <sys/types.h>

namespace test {

class xvfb_t {
public:
    // Starts Xvfb with one screen of width x height x depth; started()
    // tells whether it came up (Xvfb missing, or no answer within 10 s).
    explicit xvfb_t(int width = 1280, int height = 800, int depth = 24,
                    const std::string& extra_args = "");
    xvfb_t(const xvfb_t&) = delete;
    xvfb_t& operator=(const xvfb_t&) = delete;
    // Terminates the server and reaps it.
    ~xvfb_t();

    bool started() const { return pid_ > 0 && !display_.empty(); }
    // ":N", the value for DISPLAY or XOpenDisplay.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// One server per test binary, started on first use and stopped at exit;
// also sets DISPLAY for the process. Returns "" when it cannot start, so a
// test can GTEST_SKIP with a message.
const std::string& shared_display();

}  // namespace test
