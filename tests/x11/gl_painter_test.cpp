#include "x11/gl_painter.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/lsan_pause.h"
#include "tests/support/xvfb_server.h"

// Xlib's macros (None, Bool) would break gtest's headers: after them.
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>
#include <cstdlib>

namespace x11 {
namespace {

constexpr int side = 64;

// A double-buffered GLX window on the test's own Xvfb with either a
// legacy (fixed-function) context or a 3.2 core one, current on this thread.
class glx_target_t {
public:
    glx_target_t(Display* display, bool core) : display_(display) {
        const int attributes[] = {GLX_X_RENDERABLE,
                                  True,
                                  GLX_DRAWABLE_TYPE,
                                  GLX_WINDOW_BIT,
                                  GLX_RENDER_TYPE,
                                  GLX_RGBA_BIT,
                                  GLX_RED_SIZE,
                                  8,
                                  GLX_GREEN_SIZE,
                                  8,
                                  GLX_BLUE_SIZE,
                                  8,
                                  GLX_DOUBLEBUFFER,
                                  True,
                                  None};
        int count = 0;
        GLXFBConfig* configs =
            glXChooseFBConfig(display_, DefaultScreen(display_), attributes, &count);
        if (!configs || count == 0)
            return;
        const GLXFBConfig config = configs[0];
        XFree(configs);
        XVisualInfo* visual = glXGetVisualFromFBConfig(display_, config);
        if (!visual)
            return;
        XSetWindowAttributes wa{};
        wa.colormap =
            XCreateColormap(display_, DefaultRootWindow(display_), visual->visual, AllocNone);
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, side, side, 0,
                                visual->depth, InputOutput, visual->visual, CWColormap, &wa);
        XFree(visual);
        XMapWindow(display_, window_);
        XSync(display_, False);
        if (core) {
            auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(glXGetProcAddressARB(
                reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
            const int context_attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                              3,
                                              GLX_CONTEXT_MINOR_VERSION_ARB,
                                              2,
                                              GLX_CONTEXT_PROFILE_MASK_ARB,
                                              GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                                              None};
            if (create)
                context_ = create(display_, config, nullptr, True, context_attributes);
        } else {
            context_ = glXCreateNewContext(display_, config, GLX_RGBA_TYPE, nullptr, True);
        }
        if (context_)
            glXMakeContextCurrent(display_, window_, window_, context_);
    }
    ~glx_target_t() {
        glXMakeContextCurrent(display_, None, None, nullptr);
        if (context_)
            glXDestroyContext(display_, context_);
        if (window_)
            XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    bool ready() const { return context_ != nullptr; }

    // The back buffer as 0xRRGGBB, row 0 at the bottom as GL counts.
    uint32_t pixel(int x, int y) const {
        glFinish();
        glReadBuffer(GL_BACK);
        uint8_t rgba[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
    }

    // The whole back buffer, RGBA.
    std::vector<uint8_t> pixels() const {
        glFinish();
        glReadBuffer(GL_BACK);
        std::vector<uint8_t> rgba(side * side * 4);
        glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }

    // How many pixels of the back buffer are not black.
    int lit_pixels() const {
        glFinish();
        glReadBuffer(GL_BACK);
        std::vector<uint8_t> rgba(side * side * 4);
        glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        int lit = 0;
        for (size_t i = 0; i < rgba.size(); i += 4)
            lit += (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0;
        return lit;
    }

private:
    Display* display_;
    Window window_ = 0;
    GLXContext context_ = nullptr;
};

class gl_painter_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_XVFB(server_);
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_)
            XCloseDisplay(display_);
    }

    ::test::lsan_pause_t pause_;
    test::xvfb_server_t server_{320, 240};
    Display* display_ = nullptr;
};

constexpr gl_colour_t black{0, 0, 0, 1};
constexpr gl_colour_t red{1, 0, 0, 1};
constexpr uint32_t red_rgb = 0xff0000;

TEST_F(gl_painter_test_t, draws_each_shape_where_window_pixels_say) {
    glx_target_t target(display_, false);
    ASSERT_TRUE(target.ready());
    gl_painter_t painter;
    ASSERT_TRUE(painter.is_loaded());
    ASSERT_TRUE(painter.init());
    painter.set_projection(side, side);

    struct case_t {
        const char* name;
        void (*draw)(gl_painter_t&);
        int inside_x, inside_y;    // a pixel the shape covers
        int outside_x, outside_y;  // one it leaves alone
    };
    const case_t cases[] = {
        {"filled rectangle", [](gl_painter_t& p) { p.fill_rect(10, 20, 30, 40, red); }, 20, 30, 20,
         45},
        {"rectangle outline", [](gl_painter_t& p) { p.draw_rect(10, 10, 50, 50, red); }, 30, 10, 30,
         30},
        {"line", [](gl_painter_t& p) { p.draw_line(5, 32, 60, 32, 3, red); }, 40, 32, 40, 40},
        {"filled circle", [](gl_painter_t& p) { p.fill_circle(32, 32, 10, red); }, 35, 35, 32, 50},
        {"circle outline", [](gl_painter_t& p) { p.draw_circle(32, 32, 20, red); }, 52, 32, 32, 32},
        // Length 50: the head's half-width is 2·4·ln 50 ≈ 31 px across the
        // midpoint, the shaft's about half that.
        {"arrow", [](gl_painter_t& p) { p.draw_arrow(5, 32, 55, 32, red); }, 40, 32, 10, 60},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        painter.clear(black);
        c.draw(painter);
        EXPECT_EQ(target.pixel(c.inside_x, c.inside_y), red_rgb);
        EXPECT_EQ(target.pixel(c.outside_x, c.outside_y), 0u);
    }
}

// A repaint hands its shapes to GL in runs; the picture must be the one
// the operations draw one by one: translucent shapes of other colours
// overlap (so their order shows), lines of two widths alternate, and each
// kind of operation follows each other.
TEST_F(gl_painter_test_t, a_batch_draws_the_picture_of_its_operations_one_by_one) {
    glx_target_t target(display_, false);
    ASSERT_TRUE(target.ready());
    gl_painter_t painter;
    ASSERT_TRUE(painter.init());
    painter.set_projection(side, side);
    painter.enable_blending();
    const gl_colour_t r{1, 0, 0, 0.47f}, g{0, 1, 0, 0.47f}, b{0, 0, 1, 0.47f};
    auto scene = [&] {
        painter.draw_line(2, 2, 60, 50, 2, r);
        painter.draw_line(2, 50, 60, 2, 1, g);
        painter.draw_line(2, 30, 60, 30, 2, b);
        painter.fill_rect(10, 10, 40, 40, r);
        painter.fill_circle(32, 32, 16, b);
        painter.fill_rect(20, 20, 50, 50, g);
        painter.draw_circle(30, 30, 25, r);
        painter.draw_rect(5, 5, 58, 58, g);
        painter.draw_arrow(4, 60, 60, 8, b);
        painter.draw_line(0, 10, 63, 12, 2, g);
        painter.fill_circle(16, 48, 10, r);
    };
    painter.clear(black);
    scene();
    const std::vector<uint8_t> one_by_one = target.pixels();
    painter.clear(black);
    painter.begin_batch();
    scene();
    painter.end_batch();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(target.pixels() == one_by_one);
    // After the batch, operations draw at once again.
    painter.clear(black);
    painter.fill_rect(0, 0, 8, 8, red);
    EXPECT_EQ(target.pixel(4, 4), red_rgb);
}

TEST_F(gl_painter_test_t, blends_a_translucent_shape_over_the_picture) {
    glx_target_t target(display_, false);
    ASSERT_TRUE(target.ready());
    gl_painter_t painter;
    ASSERT_TRUE(painter.init());
    painter.set_projection(side, side);
    painter.enable_blending();
    painter.clear(gl_colour_t{0, 0, 1, 1});
    painter.fill_rect(0, 0, side, side, gl_colour_t{1, 0, 0, 0.5f});
    const uint32_t mixed = target.pixel(32, 32);
    EXPECT_NEAR(int(mixed >> 16), 128, 2);
    EXPECT_NEAR(int(mixed & 0xff), 128, 2);
}

TEST_F(gl_painter_test_t, an_arrow_of_one_pixel_or_less_draws_nothing) {
    glx_target_t target(display_, false);
    ASSERT_TRUE(target.ready());
    gl_painter_t painter;
    ASSERT_TRUE(painter.init());
    painter.set_projection(side, side);
    // ln of a length below 1 is negative, of 0 undefined: such an arrow
    // would turn inside out or fill the view with NaN vertices.
    const float arrows[][4] = {{32, 32, 32, 32}, {32, 32, 32.5f, 32}, {32, 32, 33, 32}};
    painter.clear(black);
    painter.draw_arrow(32, 32, 34, 32, red);
    ASSERT_GT(target.lit_pixels(), 0) << "an arrow of 2 px shows";
    for (const auto& a : arrows) {
        painter.clear(black);
        painter.draw_arrow(a[0], a[1], a[2], a[3], red);
        EXPECT_EQ(target.lit_pixels(), 0) << "to x " << a[2];
    }
}

TEST_F(gl_painter_test_t, init_fails_in_a_core_profile_context) {
    glx_target_t target(display_, true);
    ASSERT_TRUE(target.ready());
    gl_painter_t painter;
    ASSERT_TRUE(painter.is_loaded());
    EXPECT_FALSE(painter.init());
}

}  // namespace
}  // namespace x11
