// tests/input/quiet_probe.h: a desktop probe with nothing to report (no
// cursor, the pointer at 0,0, no monitors, no active-window support), for
// tests that drive the desktop monitor's idle test by hand.
#pragma once

#include <vector>

#include "input/desktop_monitor.h"

namespace test {

struct quiet_probe_t : input::desktop_probe_t {
    input::cursor_state_t cursor() override { return {}; }
    bool pointer(int32_t& x, int32_t& y) override {
        x = y = 0;
        return true;
    }
    std::vector<input::monitor_rect_t> monitors() override { return {}; }
    bool active_window_supported() override { return false; }
};

}  // namespace test
