#include "x11/text_window.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"
#include "tests/x11/overlay_fixture.h"
#include "x11/drawable.h"
// Xlib last: its macros clash with GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11 {
namespace {

constexpr unsigned long background = 0x2040A0;
constexpr unsigned long foreground = 0xFFFF00;

class no_shape_window_t : public text_window_t {
public:
    using text_window_t::text_window_t;

protected:
    bool server_has_shape() override { return false; }
};

class text_window_test : public test::x11_overlay_test_t {
protected:
    void SetUp() override {
        x11_overlay_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        require_font(text_window_t::default_font, "xfonts-75dpi");
        require_font("-*-fixed-*-r-*-*-12-*-*-*-*-*-iso10646-1", "xfonts-base");
    }

    std::unique_ptr<text_window_t> make(uint8_t opacity = 70, const char* font = "") {
        return std::make_unique<text_window_t>(base::string_t("Alice"), background, foreground,
                                               opacity, base::string_t(font));
    }
    // Xlib hands format-32 values out as longs, sign-extended.
    unsigned long cardinal(Window window, const char* name) {
        x11::display()->sync(false);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom property = XInternAtom(peek_, name, False);
        if (XGetWindowProperty(peek_, window, property, 0, 8, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) != Success ||
            !data)
            return 0xDEADBEEF;
        const unsigned long v =
            count ? reinterpret_cast<unsigned long*>(data)[0] & 0xFFFFFFFFu : 0xDEADBEEF;
        XFree(data);
        return v;
    }
    std::vector<unsigned long> longs(Window window, const char* name) {
        x11::display()->sync(false);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(peek_, window, XInternAtom(peek_, name, False), 0, 8, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            data) {
            out.assign(reinterpret_cast<unsigned long*>(data),
                       reinterpret_cast<unsigned long*>(data) + count);
            XFree(data);
        }
        return out;
    }
};

TEST_F(text_window_test, created_once_with_its_properties) {
    auto window = make();
    window->create();
    ASSERT_TRUE(window->is_created());
    const Window id = window->window_id();
    window->create();
    EXPECT_EQ(id, Window(window->window_id()));
    EXPECT_FALSE(window->is_shown());

    const XWindowAttributes a = attributes(id);
    EXPECT_TRUE(a.override_redirect);
    EXPECT_EQ(IsUnmapped, a.map_state);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(peek_, id, &name));
    EXPECT_STREQ("text_window", name);
    XFree(name);
    EXPECT_EQ(XInternAtom(peek_, "_NET_WM_WINDOW_TYPE_DESKTOP", False),
              cardinal(id, "_NET_WM_WINDOW_TYPE"));
    EXPECT_EQ((std::vector<unsigned long>{2, 0, 0, 0, 0}), longs(id, "_MOTIF_WM_HINTS"));
    EXPECT_EQ(1u, cardinal(id, "_NET_WM_BYPASS_COMPOSITOR"));
    EXPECT_EQ(XInternAtom(peek_, "_NET_WM_STATE_ABOVE", False), cardinal(id, "_NET_WM_STATE"));
}

TEST_F(text_window_test, opacity_becomes_the_32_bit_property) {
    struct case_t {
        uint8_t percent;
        unsigned long value;
    } cases[] = {{0, 0}, {70, 3006477106u}, {100, 4294967295u}};
    for (const case_t& c : cases) {
        auto window = make(c.percent);
        window->create();
        ASSERT_TRUE(window->is_created());
        EXPECT_EQ(c.value, cardinal(window->window_id(), "_NET_WM_WINDOW_OPACITY"))
            << int(c.percent);
    }
}

TEST_F(text_window_test, move_maps_moves_and_paints_and_sizes_once) {
    auto window = make();
    window->move(10, 10);  // before create: nothing
    EXPECT_FALSE(window->is_shown());
    window->create();
    const Window id = window->window_id();
    EXPECT_EQ((base::rect_t{0, 0, 100, 16}), window->rect());

    window->move(200, 150);
    EXPECT_TRUE(window->is_shown());
    const XWindowAttributes a = attributes(id);
    EXPECT_EQ(IsViewable, a.map_state);
    EXPECT_EQ(200, a.x);
    EXPECT_EQ(150, a.y);
    // The text's width + 4 by its ascent + 5.
    base::x11_font_t font(x11::display(), text_window_t::default_font);
    const base::x11_char_struct_t extents = font.text_extents16("Alice");
    EXPECT_EQ(extents.width + 4, a.width);
    EXPECT_EQ(extents.ascent + 5, a.height);
    EXPECT_EQ((base::rect_t{0, 0, a.width, a.height}), window->rect());

    // Background around the text, the text's colour inside it.
    XImage* image = XGetImage(peek_, id, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(background, XGetPixel(image, 0, 0) & 0xFFFFFF);
    bool text_seen = false;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            text_seen |= (XGetPixel(image, x, y) & 0xFFFFFF) == foreground;
    XDestroyImage(image);
    EXPECT_TRUE(text_seen);

    window->move(0, 0);
    EXPECT_EQ(a.width, attributes(id).width);  // kept after the first draw
}

TEST_F(text_window_test, hide_sends_nothing_unless_shown) {
    auto window = make();
    window->create();
    Display* own = x11::display()->native();
    const unsigned long before = NextRequest(own);
    window->hide();
    EXPECT_EQ(before, NextRequest(own));
    window->move(5, 5);
    window->hide();
    EXPECT_FALSE(window->is_shown());
    EXPECT_EQ(IsUnmapped, attributes(window->window_id()).map_state);
}

TEST_F(text_window_test, without_shape_or_font_nothing_is_created) {
    test::trace_capture_t trace;
    no_shape_window_t bare(base::string_t("x"), background, foreground, 50, base::string_t());
    bare.create();
    bare.move(1, 1);
    bare.show();
    EXPECT_FALSE(bare.is_created());
    EXPECT_FALSE(bare.is_shown());
    EXPECT_EQ(0u, Window(bare.window_id()));
    EXPECT_EQ(0u, trace.count("text_window"));

    auto unknown = make(50, "-nobody-nofont-*");
    unknown->create();
    EXPECT_FALSE(unknown->is_created());
    unknown->move(1, 1);
    EXPECT_FALSE(unknown->is_shown());
    EXPECT_EQ(1u, trace.count("font \"-nobody-nofont-*\" not found"));
}

}  // namespace
}  // namespace x11
