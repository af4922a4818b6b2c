// tests/x11/overlay_fixture.h: the X11 layer on the tests' Xvfb with its
// dispatcher thread, and a second connection that looks at what the server
// holds; for the tests of the overlay windows.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "tests/support/xvfb_server.h"
#include "x11/display.h"
#include "x11/layer.h"
// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>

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

    std::unique_ptr<x11::layer_t> layer_;
    Display* peek_ = nullptr;
};

}  // namespace test
