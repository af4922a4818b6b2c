// tests/ui/support/x_windows.h: the viewable top-level windows of a
// display by their title, for tests that look at GUI processes from the
// outside. Include after GoogleTest (Xlib's macros break its headers).
#pragma once

#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace test {

struct x_window_t {
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;  // in root coordinates
    bool empty() const { return width <= 0 || height <= 0; }
};

namespace internal {
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace internal

// Calls `visit` with each child of the root window. A window can go
// between the listing and the questions about it: its errors are ignored
// meanwhile (Xlib's own handler would end the test).
template <class visit_t>
void for_each_top_window(Display* d, visit_t visit) {
    XSync(d, False);
    const auto previous = XSetErrorHandler(internal::ignore_x_error);
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent_return, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            visit(children[i]);
        if (children)
            XFree(children);
    }
    XSync(d, False);
    XSetErrorHandler(previous);
}

inline std::vector<x_window_t> windows_named(Display* d, const std::string& title) {
    std::vector<x_window_t> out;
    for_each_top_window(d, [&](Window window) {
        char* name = nullptr;
        XWindowAttributes a;
        const bool named = XFetchName(d, window, &name) && name && title == name;
        if (name)
            XFree(name);
        if (!named || !XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable)
            return;
        x_window_t w;
        w.window = window;
        Window child;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &w.x, &w.y, &child);
        w.width = a.width;
        w.height = a.height;
        out.push_back(w);
    });
    return out;
}

// The viewable override-redirect windows of the root (menus, tooltips,
// popovers' own windows).
inline std::vector<Window> popup_windows(Display* d) {
    std::vector<Window> out;
    for_each_top_window(d, [&](Window window) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, window, &a) && a.override_redirect &&
            a.map_state == IsViewable && a.width > 1 && a.height > 1)
            out.push_back(window);
    });
    return out;
}

namespace internal {
inline bool find_embedded_icon_below(Display* d, Window window, const std::string& title,
                                     x_window_t& found) {
    XWindowAttributes a;
    char* name = nullptr;
    const bool named = XFetchName(d, window, &name) && name && title == name;
    if (name)
        XFree(name);
    if (named && XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable && a.width >= 8 &&
        a.height >= 8) {
        Window child;
        found.window = window;
        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &found.x, &found.y, &child);
        found.width = a.width;
        found.height = a.height;
        return true;
    }
    Window parent_return, root_return;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, window, &root_return, &parent_return, &children, &count))
        return false;
    bool hit = false;
    for (unsigned int i = 0; i < count && !hit; ++i)
        hit = find_embedded_icon_below(d, children[i], title, found);
    if (children)
        XFree(children);
    return hit;
}
}  // namespace internal

// The window titled `title` anywhere below `window` that is viewable and
// at least 8 x 8, in root coordinates: how a notification area shows an
// icon it embedded (its size follows the icon theme and the area).
// Windows going while the tree is walked are passed over (their errors
// ignored), as in windows_named.
inline bool find_embedded_icon(Display* d, Window window, const std::string& title,
                               x_window_t& found) {
    XSync(d, False);
    const auto previous = XSetErrorHandler(internal::ignore_x_error);
    const bool hit = internal::find_embedded_icon_below(d, window, title, found);
    XSync(d, False);
    XSetErrorHandler(previous);
    return hit;
}

}  // namespace test
