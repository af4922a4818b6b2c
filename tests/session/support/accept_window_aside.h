// tests/session/support/accept_window_aside.h: keeps B's accept window off
// B's display for tests about something else on that display. Every
// session gets a page, raised over the desktop, and no window manager on a
// test's Xvfb iconifies it, so it would stand in a picture a test compares
// or under a click it sends. While this lives, B's backends started from
// now on answer through the accept pipe instead (nobody writes to it: a
// session that asks its user waits).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace test {

class accept_window_aside_t {
public:
    accept_window_aside_t() {
        ok_ = mkfifo(folder_.file("answers").c_str(), 0600) == 0;
        if (ok_)
            setenv("QX_ACCEPT_PIPE", folder_.path().c_str(), 1);
    }
    accept_window_aside_t(const accept_window_aside_t&) = delete;
    accept_window_aside_t& operator=(const accept_window_aside_t&) = delete;
    ~accept_window_aside_t() { unsetenv("QX_ACCEPT_PIPE"); }
    bool ok() const { return ok_; }

private:
    temp_dir_t folder_;
    bool ok_ = false;
};

}  // namespace test
