// tests/ui/e2e/x_screen.h: what the front end's runs between services do
// on the viewer's display from the outside: grab a region of the root
// window, save it as PNG, press keys and buttons through XTest, and read
// the widget map (QX_UI_WIDGET_MAP) that aims them.
// Include after GoogleTest (Xlib's macros break its headers).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/ui/support/x_windows.h"

namespace test::e2e {

using rect_t = ::test::x_window_t;

// A region of a display's root window, 0xRRGGBB per pixel.
struct shot_t {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // The bounding box of the pixels within `tolerance` per channel of
    // `colour`; empty when none is.
    rect_t box_of(uint32_t colour, int tolerance = 24) const {
        int left = width, top = height, right = -1, bottom = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (near(at(x, y), colour, tolerance)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right < 0)
            return {};
        return {0, left, top, right - left + 1, bottom - top + 1};
    }
    static bool near(uint32_t a, uint32_t b, int tolerance) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tolerance)
                return false;
        return true;
    }
};

inline shot_t grab(Display* d, const rect_t& r) {
    shot_t out;
    XImage* image = XGetImage(d, DefaultRootWindow(d), r.x, r.y, unsigned(r.width),
                              unsigned(r.height), AllPlanes, ZPixmap);
    if (!image)
        return out;
    out.width = r.width;
    out.height = r.height;
    out.pixels.resize(size_t(r.width) * size_t(r.height));
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            out.pixels[size_t(y) * size_t(r.width) + size_t(x)] =
                uint32_t(XGetPixel(image, x, y)) & 0xffffff;
    XDestroyImage(image);
    return out;
}

// True once two grabs of `r` a moment apart agree: what was asked for is
// drawn.
inline bool wait_settled(Display* d, const rect_t& r) {
    shot_t before = grab(d, r);
    return ::test::wait_until([&] {
        shot_t now = grab(d, r);
        const bool same = now.pixels == before.pixels;
        before = std::move(now);
        return same;
    });
}

// The front end's main window once one is mapped; empty after the wait's
// ceiling.
inline rect_t wait_main_window(Display* d) {
    rect_t found;
    (void)::test::wait_until([&] {
        const std::vector<rect_t> shown = windows_named(d, "Quenlix");
        if (shown.empty())
            return false;
        found = shown.front();
        return true;
    });
    return found;
}

// Into `dir`/`name`.png.
inline void save_png(const shot_t& shot, const std::string& dir, const std::string& name) {
    if (shot.pixels.empty())
        return;
    std::vector<uint8_t> rgb(shot.pixels.size() * 3);
    for (size_t i = 0; i < shot.pixels.size(); ++i) {
        rgb[i * 3] = uint8_t(shot.pixels[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(shot.pixels[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(shot.pixels[i]);
    }
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, shot.width, shot.height,
                                 shot.width * 3, nullptr, nullptr);
    mkdir(dir.c_str(), 0755);
    gdk_pixbuf_save(pixbuf, (dir + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
}

// XTest on one display.
class hands_t {
public:
    explicit hands_t(Display* d) : d_(d) {}
    void move(int x, int y) {
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XSync(d_, False);
    }
    void click(int x, int y, unsigned button = 1) {
        move(x, y);
        XTestFakeButtonEvent(d_, button, True, CurrentTime);
        XTestFakeButtonEvent(d_, button, False, CurrentTime);
        XSync(d_, False);
    }
    // Presses or releases `number` where the pointer is (a drag's ends).
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(d_, number, down ? True : False, CurrentTime);
        XSync(d_, False);
    }
    void key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(d_, sym);
        XTestFakeKeyEvent(d_, code, True, CurrentTime);
        XTestFakeKeyEvent(d_, code, False, CurrentTime);
        XSync(d_, False);
    }
    // Clicks into the entry at (x, y), clears it and types `text`, again
    // while `shown()` stays false: on a loaded machine the click may land
    // before the entry takes the focus, and the keys then go nowhere.
    // False when the entry never showed it.
    template <class shown_t>
    bool type_into(int x, int y, const std::string& text, shown_t shown) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            click(x, y);
            key(XK_End);
            for (size_t i = 0; i < 40; ++i)
                key(XK_BackSpace);
            type(text);
            if (::test::wait_until(shown, 5000))
                return true;
        }
        return false;
    }
    // Letters, digits, '-', '/', ';', '.' and blanks.
    void type(const std::string& text) {
        for (char c : text) {
            const bool upper = c >= 'A' && c <= 'Z';
            if (upper)
                press(XK_Shift_L, true);
            KeySym sym = XStringToKeysym(std::string(1, c).c_str());
            switch (c) {
            case '-': sym = XK_minus; break;
            case '/': sym = XK_slash; break;
            case ';': sym = XK_semicolon; break;
            case '.': sym = XK_period; break;
            case ' ': sym = XK_space; break;
            default: break;
            }
            key(sym);
            if (upper)
                press(XK_Shift_L, false);
        }
    }

private:
    void press(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
        XSync(d_, False);
    }
    Display* d_;
};

// One line of the front end's widget map.
struct mapped_t {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool sensitive = false;
    std::string text;
};

inline std::vector<mapped_t> read_map(const std::string& path) {
    std::vector<mapped_t> out;
    std::istringstream in(::test::read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        mapped_t m;
        int sensitive = 0;
        if (!(words >> m.name >> m.x >> m.y >> m.width >> m.height >> sensitive))
            continue;
        m.sensitive = sensitive != 0;
        std::getline(words, m.text);
        if (!m.text.empty() && m.text[0] == ' ')
            m.text.erase(0, 1);
        out.push_back(m);
    }
    return out;
}

// The texts of the widgets named `name`, in map order.
inline std::vector<std::string> texts_of(const std::vector<mapped_t>& map,
                                         const std::string& name) {
    std::vector<std::string> out;
    for (const mapped_t& m : map)
        if (m.name == name)
            out.push_back(m.text);
    return out;
}

// The first widget named `name`; an empty name when none is.
inline mapped_t find_named(const std::vector<mapped_t>& map, const std::string& name) {
    for (const mapped_t& m : map)
        if (m.name == name)
            return m;
    return mapped_t();
}

}  // namespace test::e2e
