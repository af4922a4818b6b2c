// tests/session/support/still_cursor.h: pointer shapes a test can tell
// apart by their picture. Font cursors are no good for that: the installed
// cursor theme replaces them, and some of its shapes (the watch) are
// animated, so two captures of one definition may show two frames.
#pragma once

#include <cstdint>
#include <vector>

#include <X11/Xlib.h>

namespace test {

// Puts a still 16 x 16 shape drawn from `pattern` (each byte of its bitmap)
// on the root window and waits until the server has it, so the next capture
// sees it. With `warp`, the pointer first goes to (5, 5) over the root.
inline void define_still_root_cursor(Display* display, uint8_t pattern, bool warp = false) {
    const Window root = DefaultRootWindow(display);
    const std::vector<char> bits(32, char(pattern)), mask(32, char(0xff));
    const Pixmap source = XCreateBitmapFromData(display, root, bits.data(), 16, 16);
    const Pixmap shape = XCreateBitmapFromData(display, root, mask.data(), 16, 16);
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xffff;
    const Cursor cursor = XCreatePixmapCursor(display, source, shape, &black, &white, 0, 0);
    XDefineCursor(display, root, cursor);
    if (warp)
        XWarpPointer(display, None, root, 0, 0, 0, 0, 5, 5);
    XFreeCursor(display, cursor);
    XFreePixmap(display, source);
    XFreePixmap(display, shape);
    XSync(display, False);
}

}  // namespace test
