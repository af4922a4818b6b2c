// tests/x11/randr_modes.h: a private screen whose monitor can change size
// under the code tested: a mode added to the first output.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/xvfb_server.h"

// Xlib last in every includer: its macros clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace test {

// A private server sets DISPLAY; later tests get the shared one back.
struct display_env_guard_t {
    std::string saved;
    display_env_guard_t() {
        shared_xvfb();
        const char* d = std::getenv("DISPLAY");
        saved = d ? d : "";
    }
    ~display_env_guard_t() { setenv("DISPLAY", saved.c_str(), 1); }
};

// Adds a width x height mode to the first output; false when the screen
// has no output.
inline bool add_output_mode(Display* d, unsigned width, unsigned height) {
    XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
    if (!res || res->noutput == 0) {
        if (res)
            XRRFreeScreenResources(res);
        return false;
    }
    XRRModeInfo info{};
    std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
    info.width = width;
    info.height = height;
    info.name = name.data();
    info.nameLength = unsigned(name.size());
    info.dotClock = 148500000;
    info.hTotal = width + 280;
    info.vTotal = height + 45;
    const RRMode mode = XRRCreateMode(d, DefaultRootWindow(d), &info);
    XRRAddOutputMode(d, res->outputs[0], mode);
    XRRFreeScreenResources(res);
    XSync(d, False);
    return true;
}

}  // namespace test
