// tests/x11/painter.h: a second client of the test's display that draws on
// the root window, as another program would.
#pragma once

#include <string>

// Xlib last in every includer: its macros clash with GoogleTest.
#include <X11/Xlib.h>

namespace test {

class painter_t {
public:
    explicit painter_t(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    painter_t(const painter_t&) = delete;
    painter_t& operator=(const painter_t&) = delete;
    ~painter_t() {
        if (display_)
            XCloseDisplay(display_);
    }
    Display* display() const { return display_; }
    // Fills a rectangle of the root window and waits until the server drew it.
    void fill(int x, int y, int w, int h, unsigned long colour) {
        GC gc = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
        XSetForeground(display_, gc, colour);
        XFillRectangle(display_, DefaultRootWindow(display_), gc, x, y, unsigned(w), unsigned(h));
        XFreeGC(display_, gc);
        XSync(display_, False);
    }

private:
    Display* display_;
};

}  // namespace test
