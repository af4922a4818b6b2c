#include "x11/drawable.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/xvfb_server.h"
#include "x11/layer.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

class drawable_test : public ::testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_XVFB(test::shared_xvfb());
        layer_ = std::make_unique<x11::layer_t>();
        x11::init(*layer_, "", false);
        display_ = x11::display();
        root_ = display_->default_root_window();
    }
    void TearDown() override {
        display_.reset();
        layer_.reset();
    }
    bool exists(base::x11_window_id_t window) {
        base::x11_window_attributes_t attributes;
        return display_->get_window_attributes(window, attributes);
    }
    // The pixel at (x, y) of a drawable, as the server holds it.
    unsigned long pixel_at(base::x11_xid_t drawable, int x, int y) {
        XImage* image = XGetImage(display_->native(), drawable, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return ~0ul;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return pixel & 0xffffff;
    }
    base::ref_ptr_t<base::x11_window_t> make_window(uint32_t window_class) {
        base::x11_set_window_attributes_t attributes;
        attributes.override_redirect = true;
        return base::ref_ptr_t<base::x11_window_t>(new base::x11_window_t(
            display_, root_, 0, 0, 40, 30, 0, window_class == InputOnly ? 0 : CopyFromParent,
            window_class, nullptr, CWOverrideRedirect, attributes));
    }

    std::unique_ptr<x11::layer_t> layer_;
    base::x11_display_ptr_t display_;
    base::x11_window_id_t root_ = 0;
};

TEST_F(drawable_test, window_creation_sets_a_context_only_for_drawable_windows) {
    struct row_t {
        const char* name;
        uint32_t window_class;
        bool gc;
    } rows[] = {{"input only", InputOnly, false}, {"input output", InputOutput, true}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        auto window = make_window(row.window_class);
        ASSERT_NE(window->id(), 0u);
        EXPECT_TRUE(window->owned());
        EXPECT_EQ(window->has_gc(), row.gc);
        EXPECT_EQ(window->drawable(), row.gc ? window->id() : 0u);
        uint32_t width = 0, height = 0;
        window->get_geometry(width, height);
        EXPECT_EQ(width, 40u);
        EXPECT_EQ(height, 30u);
    }
}

TEST_F(drawable_test, owned_windows_are_destroyed_wrapped_ones_never) {
    auto window = make_window(InputOutput);
    const base::x11_window_id_t first = window->id();
    base::x11_set_window_attributes_t attributes;
    window->create(root_, 5, 5, 20, 20, 0, CopyFromParent, InputOutput, nullptr, 0, attributes);
    display_->sync(false);
    EXPECT_FALSE(exists(first)) << "a second create destroys the first window";
    const base::x11_window_id_t second = window->id();
    EXPECT_TRUE(exists(second));
    EXPECT_EQ(window->drawable(), second);

    {
        base::ref_ptr_t<base::x11_window_t> wrapper(new base::x11_window_t(display_, second));
        EXPECT_FALSE(wrapper->owned());
        wrapper->create(root_, 0, 0, 10, 10, 0, CopyFromParent, InputOutput, nullptr, 0,
                        attributes);
        EXPECT_EQ(wrapper->id(), second) << "create on a wrapping object does nothing";
        EXPECT_FALSE(wrapper->has_gc());
    }
    display_->sync(false);
    EXPECT_TRUE(exists(second)) << "the wrapper left the window alone";
    window.reset();
    display_->sync(false);
    EXPECT_FALSE(exists(second)) << "the last reference destroys an owned window";
}

TEST_F(drawable_test, pixmaps_draw_through_their_context_and_are_freed) {
    base::x11_window_t root(display_, root_);
    base::x11_xid_t id = 0;
    {
        base::x11_pixmap_t pixmap(display_, root, 32, 32, uint32_t(display_->default_depth(0)));
        id = pixmap.id();
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(pixmap.has_gc());
        EXPECT_EQ(pixmap.drawable(), id);
        pixmap.set_foreground(0x000000);
        pixmap.fill_rectangle(0, 0, 32, 32);
        pixmap.set_foreground(0xff0000);
        pixmap.fill_rectangle(4, 4, 3, 3);
        const base::x11_point_t line[] = {{0, 20}, {31, 20}};
        pixmap.set_foreground(0x00ff00);
        pixmap.set_line_attributes(1, LineSolid, CapButt, JoinMiter);
        pixmap.draw_lines(line, 2, CoordModeOrigin);
        display_->sync(false);
        EXPECT_EQ(pixel_at(id, 5, 5), 0xff0000u);
        EXPECT_EQ(pixel_at(id, 8, 8), 0x000000u);
        EXPECT_EQ(pixel_at(id, 16, 20), 0x00ff00u);
    }
    Window root_back = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    EXPECT_FALSE(XGetGeometry(display_->native(), id, &root_back, &x, &y, &w, &h, &border, &depth))
        << "the pixmap was freed with its object";
}

TEST_F(drawable_test, fonts_measure_and_draw_two_byte_text) {
    base::x11_font_t missing(display_, base::string_t("-no-such-font-at-all-*"));
    EXPECT_FALSE(missing.is_loaded());
    const base::x11_char_struct_t none = missing.text_extents16(base::string_t("abc"));
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.ascent, 0);

    base::x11_font_t fixed(display_, base::string_t("fixed"));
    ASSERT_TRUE(fixed.is_loaded()) << "Xvfb's built-in font";
    const int one = fixed.text_extents16(base::string_t("a")).width;
    ASSERT_GT(one, 0);
    EXPECT_EQ(fixed.text_extents16(base::string_t("ab")).width, 2 * one);
    // A character beyond U+FFFF is left out, not measured as something.
    EXPECT_EQ(fixed.text_extents16(base::string_t("a\xF0\x9F\x98\x80")).width, one);

    base::x11_window_t root(display_, root_);
    base::x11_pixmap_t pixmap(display_, root, 40, 20, uint32_t(display_->default_depth(0)));
    auto lit_pixels = [&] {
        int lit = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                lit += pixel_at(pixmap.id(), x, y) != 0;
        return lit;
    };
    pixmap.set_foreground(0);
    pixmap.fill_rectangle(0, 0, 40, 20);
    pixmap.set_font(missing);  // nothing, and no error
    pixmap.set_font(fixed);
    pixmap.set_foreground(0xffffff);
    pixmap.draw_string16(base::string_t("\xF0\x9F\x98\x80"), 2, 15);
    display_->sync(false);
    EXPECT_EQ(lit_pixels(), 0) << "nothing drawn for a text of dropped characters";
    pixmap.draw_string16(base::string_t("W"), 2, 15);
    display_->sync(false);
    EXPECT_GT(lit_pixels(), 5);
}

TEST_F(drawable_test, dpms_record_on_a_server_without_dpms) {
    ASSERT_FALSE(display_->has_extension("DPMS")) << "Xvfb offers no DPMS";
    base::x11_dpms_t dpms(display_);
    EXPECT_FALSE(dpms.is_present());
    EXPECT_FALSE(dpms.is_enabled());
}

TEST_F(drawable_test, window_wrappers_read_the_tree_properties_and_pointer) {
    auto window = make_window(InputOutput);
    window->move(50, 60);
    window->map();
    const char text[] = "hello";
    window->change_property(XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const uint8_t*>(text), 5);
    display_->sync(false);

    base::x11_window_id_t root = 0, parent = 0;
    std::vector<base::x11_window_id_t> children;
    ASSERT_TRUE(display_->query_tree(root_, root, parent, children));
    EXPECT_EQ(root, root_);
    EXPECT_NE(std::find(children.begin(), children.end(), window->id()), children.end());

    unsigned long count = 0;
    base::x11_atom_t type = 0;
    int32_t format = 0;
    uint8_t* data = display_->get_window_property(window->id(), XA_WM_NAME, count, type, format);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "hello");
    EXPECT_EQ(type, XA_STRING);
    EXPECT_EQ(format, 8);
    display_->free(data);

    base::x11_window_attributes_t attributes;
    ASSERT_TRUE(display_->get_window_attributes(window->id(), attributes));
    EXPECT_EQ(attributes.x, 50);
    EXPECT_EQ(attributes.y, 60);
    EXPECT_EQ(attributes.width, 40);
    EXPECT_TRUE(attributes.override_redirect);

    int32_t x = 0, y = 0;
    base::x11_window_id_t child = 0;
    display_->translate_coordinates(window->id(), root_, 1, 2, x, y, child);
    EXPECT_EQ(x, 51);
    EXPECT_EQ(y, 62);

    ASSERT_NE(display_->fake_motion_event(0, 55, 65, 0), 0);
    display_->sync(false);
    int32_t root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    uint32_t buttons = 0;
    ASSERT_TRUE(
        display_->query_pointer(root_, root, child, root_x, root_y, window_x, window_y, buttons));
    EXPECT_EQ(root_x, 55);
    EXPECT_EQ(root_y, 65);
    EXPECT_EQ(child, window->id());
}

TEST_F(drawable_test, compositing_manager_is_the_owner_of_the_cm_selection) {
    EXPECT_FALSE(display_->has_compositing_manager());
    Display* other = XOpenDisplay(test::shared_xvfb().display().c_str());
    ASSERT_NE(other, nullptr);
    Window owner = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other, XInternAtom(other, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(display_->has_compositing_manager());
    XCloseDisplay(other);  // the selection goes with its owner
    display_->sync(false);
    EXPECT_FALSE(display_->has_compositing_manager());
}

}  // namespace
