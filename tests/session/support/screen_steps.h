// tests/session/support/screen_steps.h: drawing steps on a display's root
// window, each a kind of content the screen codec treats its own way, and
// the comparison of a viewer's decoded picture (a PNG) with the display's
// framebuffer as XGetImage reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors/exception.h"
#include "codec/image.h"
#include "tests/support/wait.h"
// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace test {

// Bytes per pixel of a decoded picture: RGB files stay three channels.
inline int channels_of(const codec::image_t& image) {
    return image.row_stride() >= image.width() * 4 ? 4 : 3;
}

// Pixels whose colour differs between the PNG at `path` and the root
// window as XGetImage reads it; -1 when the PNG cannot be read or its size
// is not the display's. `width` x `height`: the top-left monitor's size
// instead, for a monitor smaller than the screen.
inline long differing_pixels(Display* display, const std::string& path, int width = 0,
                             int height = 0) {
    base::ref_ptr_t<codec::image_t> png;
    try {
        png = base::ref_ptr_t<codec::image_t>(new codec::image_t(base::string_t(path.c_str())));
    } catch (const base::exception_t&) {
        return -1;
    }
    if (width <= 0 || height <= 0) {
        width = DisplayWidth(display, DefaultScreen(display));
        height = DisplayHeight(display, DefaultScreen(display));
    }
    if (png->width() != width || png->height() != height)
        return -1;
    XImage* shot =
        XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!shot)
        return -1;
    long differing = 0;
    const int n = channels_of(*png);
    for (int y = 0; y < height; ++y) {
        const uint8_t* rgb = png->pixels() + size_t(y) * png->row_stride();
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            const uint8_t r = uint8_t(pixel >> 16), g = uint8_t(pixel >> 8), b = uint8_t(pixel);
            if (rgb[n * x] != r || rgb[n * x + 1] != g || rgb[n * x + 2] != b)
                ++differing;
        }
    }
    XDestroyImage(shot);
    return differing;
}

// Drawing steps on the root window, each a kind of content the codec
// treats its own way.
inline void fill_rectangles(Display* display) {
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    const unsigned long colours[] = {0x102030, 0xff0000, 0x00ff7f, 0x3355ff, 0xfafafa, 0x808000};
    int i = 0;
    for (unsigned long colour : colours) {
        XSetForeground(display, gc, colour);
        XFillRectangle(display, root, gc, 37 * i, 23 * i, 300 + 41 * i, 200 + 17 * i);
        ++i;
    }
    XFreeGC(display, gc);
    XSync(display, False);
}

inline void draw_text(Display* display) {
    const Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XFontStruct* font = XLoadQueryFont(display, "fixed");
    if (font)
        XSetFont(display, gc, font->fid);
    XSetForeground(display, gc, 0xffffff);
    XFillRectangle(display, root, gc, 500, 400, 600, 300);
    XSetForeground(display, gc, 0x000000);
    const std::string text = "The quick brown fox jumps over the lazy dog 0123456789";
    for (int line = 0; line < 18; ++line)
        XDrawString(display, root, gc, 505 + line, 415 + 16 * line, text.c_str(), int(text.size()));
    if (font)
        XFreeFont(display, font);
    XFreeGC(display, gc);
    XSync(display, False);
}

// The picture file at `path` (real program pixels), put with XPutImage.
inline bool put_picture(Display* display, const std::string& path) {
    base::ref_ptr_t<codec::image_t> picture;
    try {
        picture = base::ref_ptr_t<codec::image_t>(new codec::image_t(base::string_t(path.c_str())));
    } catch (const base::exception_t&) {
        return false;
    }
    const int width = picture->width(), height = picture->height();
    std::vector<uint32_t> words(size_t(width) * height);
    const int n = channels_of(*picture);
    for (int y = 0; y < height; ++y) {
        const uint8_t* rgb = picture->pixels() + size_t(y) * picture->row_stride();
        for (int x = 0; x < width; ++x)
            words[size_t(y) * width + x] =
                uint32_t(rgb[n * x]) << 16 | uint32_t(rgb[n * x + 1]) << 8 | rgb[n * x + 2];
    }
    const int screen = DefaultScreen(display);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(words.data()), width, height, 32, 0);
    if (!image)
        return false;
    GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    XPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, 211, 137, width, height);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XFreeGC(display, gc);
    XSync(display, False);
    return true;
}

// Waits until the PNG at `path` equals the framebuffer; `refresh` runs
// before each comparison (it has the viewer write the picture, or reads
// its lines meanwhile). `differing` keeps the last count.
inline bool framebuffer_shown(Display* display, const std::string& path,
                              const std::function<void()>& refresh, long& differing, int width = 0,
                              int height = 0) {
    return ::test::wait_until(
        [&] {
            refresh();
            differing = differing_pixels(display, path, width, height);
            return differing == 0;
        },
        60000);
}

// The drawing steps in turn on the root window, `check` after each with
// the step's name; false when the picture at `picture` cannot be put.
inline bool run_drawing_steps(Display* display, const std::string& picture,
                              const std::function<void(const char*)>& check) {
    fill_rectangles(display);
    check("filled rectangles");
    draw_text(display);
    check("core-font text");
    if (!put_picture(display, picture))
        return false;
    check("a picture put with XPutImage");
    return true;
}

}  // namespace test
