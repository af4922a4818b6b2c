// tests/session/support/accept_buttons.h: the local user of a controlled
// desktop, played from outside the backend process. The accept window's
// Accept and Dismiss buttons are found on the display by their own solid
// colours (no widget tree reaches across processes) and clicked through
// XTest; the display can be saved as a PNG to look at.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/exception.h"
#include "codec/image.h"
#include "codec/image_buffer.h"
// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace test {

// The buttons' fill colours (0xRRGGBB), as the panel paints them.
inline constexpr uint32_t accept_button_colour = 0x2e973e;
inline constexpr uint32_t dismiss_button_colour = 0xec1c24;

// The root window as XGetImage reads it, as X8R8G8B8; empty on failure.
inline codec::image_buffer_t root_picture(Display* display) {
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XImage* shot =
        XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!shot)
        return codec::image_buffer_t();
    codec::image_buffer_t out(width, height, codec::pixel_format_x8r8g8b8);
    for (int y = 0; y < height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(out.row(y));
        for (int x = 0; x < width; ++x)
            row[x] = uint32_t(XGetPixel(shot, x, y)) & 0xffffff;
    }
    XDestroyImage(shot);
    return out;
}

// Saves the display as a PNG; false when it cannot.
inline bool save_root_png(Display* display, const std::string& path) {
    const codec::image_buffer_t picture = root_picture(display);
    if (!picture.has_pixels())
        return false;
    try {
        codec::image_t(picture, false).save_png(base::string_t(path.c_str()));
    } catch (const base::exception_t&) {
        return false;
    }
    return true;
}

struct spot_t {
    int x = -1;
    int y = -1;
    bool found() const { return x >= 0; }
};

// The middle of the widest run of `colour` on the display and of the
// rows above and below that share its middle column: a button's centre.
// Not found unless the run is at least `min_width` pixels wide.
inline spot_t colour_spot(Display* display, uint32_t colour, int min_width = 40) {
    const codec::image_buffer_t picture = root_picture(display);
    if (!picture.has_pixels())
        return {};
    const int width = int(picture.width()), height = int(picture.height());
    const auto at = [&](int x, int y) {
        return reinterpret_cast<const uint32_t*>(picture.row(uint32_t(y)))[x] == colour;
    };
    int best_len = 0, best_x = 0, best_y = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width;) {
            int end = x;
            while (end < width && at(end, y))
                ++end;
            if (end - x > best_len) {
                best_len = end - x;
                best_x = x;
                best_y = y;
            }
            x = end > x ? end : x + 1;
        }
    if (best_len < min_width)
        return {};
    const int mid = best_x + best_len / 2;
    int top = best_y, bottom = best_y;
    while (top > 0 && at(mid, top - 1))
        --top;
    while (bottom + 1 < height && at(mid, bottom + 1))
        ++bottom;
    return {mid, (top + bottom) / 2};
}

// A left click at `spot` through XTest, as the local user gives it.
inline void xtest_click_at(Display* display, spot_t spot) {
    XTestFakeMotionEvent(display, -1, spot.x, spot.y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

}  // namespace test
