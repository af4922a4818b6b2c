// tests/x11/overlay_fixture.h: the X11 layer on the tests' Xvfb with its
// dispatcher thread, and a second connection that looks at what the server
// holds; for the tests of the overlay windows.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/xvfb_server.h"
#include "x11/display.h"
#include "x11/layer.h"
// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace test {

class x11_overlay_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_XVFB(shared_xvfb());
        layer_ = std::make_unique<x11::layer_t>();
        x11::init(*layer_, shared_xvfb().display().c_str(), true);
        peek_ = XOpenDisplay(shared_xvfb().display().c_str());
        ASSERT_NE(nullptr, peek_);
    }
    void TearDown() override {
        if (peek_)
            XCloseDisplay(peek_);
        layer_.reset();
    }
    // The overlays need core fonts: a missing one fails, naming the package.
    void require_font(const char* pattern, const char* package) {
        int count = 0;
        char** names = XListFonts(peek_, pattern, 1, &count);
        if (names)
            XFreeFontNames(names);
        ASSERT_GT(count, 0) << "no core font matches " << pattern << " (" << package << ")";
    }
    // After the layer's requests have reached the server.
    XWindowAttributes attributes(unsigned long window) {
        x11::display()->sync(false);
        XWindowAttributes a{};
        XGetWindowAttributes(peek_, window, &a);
        return a;
    }

    // True when a click at (x, y) reaches a plain window lying under every
    // other window there, false when a window above takes it.
    bool click_lands_below(int x, int y) {
        x11::display()->sync(false);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = ButtonPressMask;
        const Window below = XCreateWindow(peek_, DefaultRootWindow(peek_), x - 40, y - 40, 80, 80,
                                           0, CopyFromParent, InputOutput, CopyFromParent,
                                           CWOverrideRedirect | CWEventMask, &a);
        XMapWindow(peek_, below);
        XLowerWindow(peek_, below);
        XSync(peek_, False);
        XTestFakeMotionEvent(peek_, 0, x, y, CurrentTime);
        XTestFakeButtonEvent(peek_, 1, True, CurrentTime);
        XTestFakeButtonEvent(peek_, 1, False, CurrentTime);
        XSync(peek_, False);
        bool landed = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!landed && std::chrono::steady_clock::now() < until) {
            while (XPending(peek_)) {
                XEvent e;
                XNextEvent(peek_, &e);
                landed |= e.type == ButtonPress && e.xbutton.window == below;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        XDestroyWindow(peek_, below);
        XSync(peek_, False);
        return landed;
    }

    std::unique_ptr<x11::layer_t> layer_;
    Display* peek_ = nullptr;
};

}  // namespace test
