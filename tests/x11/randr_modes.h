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

// Sets the first output to its width x height mode and the screen to that
// size, as a display settings program does; false when there is no such
// mode or the server refuses.
inline bool set_output_mode(Display* d, unsigned width, unsigned height) {
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* res = XRRGetScreenResources(d, root);
    if (!res || res->noutput == 0) {
        if (res)
            XRRFreeScreenResources(res);
        return false;
    }
    RRMode mode = None;
    for (int i = 0; i < res->nmode && mode == None; ++i)
        if (res->modes[i].width == width && res->modes[i].height == height)
            mode = res->modes[i].id;
    XRROutputInfo* out = XRRGetOutputInfo(d, res, res->outputs[0]);
    const RRCrtc crtc = out ? out->crtc : None;
    if (out)
        XRRFreeOutputInfo(out);
    bool done = false;
    if (mode != None && crtc != None) {
        const int screen = DefaultScreen(d);
        const int mm_w = int(double(DisplayWidthMM(d, screen)) * width / DisplayWidth(d, screen));
        const int mm_h =
            int(double(DisplayHeightMM(d, screen)) * height / DisplayHeight(d, screen));
        // The screen must hold the CRTC at every step: it grows first and
        // shrinks last.
        const bool grows =
            int(width) > DisplayWidth(d, screen) || int(height) > DisplayHeight(d, screen);
        if (grows)
            XRRSetScreenSize(d, root, int(width), int(height), mm_w, mm_h);
        done = XRRSetCrtcConfig(d, res, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0,
                                &res->outputs[0], 1) == RRSetConfigSuccess;
        if (done && !grows)
            XRRSetScreenSize(d, root, int(width), int(height), mm_w, mm_h);
    }
    XRRFreeScreenResources(res);
    XSync(d, False);
    return done;
}

}  // namespace test
