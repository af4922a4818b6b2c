#include "tests/support/screen_probe.h"

#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace test {

void paint_root(Display* display, unsigned long rgb) {
    XSetWindowBackground(display, DefaultRootWindow(display), rgb);
    XClearWindow(display, DefaultRootWindow(display));
    XSync(display, False);
}

uint32_t root_pixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0xFFFFFFFFu;
    const uint32_t value = uint32_t(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return value;
}

int top_windows_named(Display* display, const std::string& name) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return -1;
    int found = 0;
    for (unsigned int i = 0; i < count; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            found += name == title;
            XFree(title);
        }
    }
    if (children)
        XFree(children);
    return found;
}

bool near_rgb(uint32_t got, uint32_t want, int slack) {
    for (int shift : {0, 8, 16}) {
        const int a = int((got >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
        if (std::abs(a - b) > slack)
            return false;
    }
    return true;
}

}  // namespace test
