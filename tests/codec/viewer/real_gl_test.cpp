// Draws a known picture through the OpenGL surface on Mesa's software
// renderer under a private Xvfb, and reads it back.
#include <cstdlib>

#include <gtest/gtest.h>

#include "codec/viewer/gl_surface.h"
#include "tests/codec/viewer/glx_backend.h"
#include "tests/support/xvfb_server.h"

namespace codec {
namespace {

// 256 x 128 in a 320 x 240 drawable, actual size: V = (32, 56, 288, 184).
constexpr int pic_w = 256, pic_h = 128, draw_w = 320, draw_h = 240;

uint8_t red(int x, int y) { return uint8_t(x); }
uint8_t green(int x, int y) { return uint8_t(y * 2); }
uint8_t blue(int x, int y) { return uint8_t((x * 7 + y * 13) & 0xFF); }

TEST(gl_surface_t, draws_a_known_picture_through_real_opengl) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    test::xvfb_server_t server(640, 480, {"+extension", "GLX"});
    QX_REQUIRE_XVFB(server);
    test::glx_backend_t backend(server.display(), draw_w, draw_h);
    ASSERT_TRUE(backend.ok()) << backend.error();
    RecordProperty("renderer", backend.renderer_name());

    gl_surface_t surface(nullptr, nullptr, &backend, view_mode_actual);
    ASSERT_EQ(surface.pixel_format(), uint32_t(pixel_format_x8b8g8r8));
    ASSERT_TRUE(surface.set_view_port_count(1));
    ASSERT_TRUE(surface.set_view_port(0, {pic_w, pic_h}));
    {
        surface_lock_t write(surface, 1, 0);
        image_buffer_t& image = write.buffer();
        for (int y = 0; y < pic_h; ++y) {
            for (int x = 0; x < pic_w; ++x) {
                uint8_t* p = image.row(uint32_t(y)) + x * 4;
                p[0] = red(x, y);
                p[1] = green(x, y);
                p[2] = blue(x, y);
                p[3] = 0;
            }
        }
    }
    for (uint32_t r = 0; r < pic_h / 16; ++r)
        for (uint32_t c = 0; c < pic_w / 16; ++c)
            surface.mark_dirty(0, c, r);
    (void)surface.commit(0);
    (void)surface.update_view_port(0);
    EXPECT_EQ(backend.presents(), 1);

    base::rect_t v;
    surface.view_rect(v);
    ASSERT_EQ(v, base::rect_t::make(32, 56, 288, 184));
    const std::vector<uint8_t> shown = backend.read_pixels(v.x1, draw_h - v.y2, pic_w, pic_h);
    int wrong = 0;
    for (int row = 0; row < pic_h && wrong < 10; ++row) {
        const int y = pic_h - 1 - row;  // GL rows run upwards
        for (int x = 0; x < pic_w && wrong < 10; ++x) {
            const uint8_t* p = &shown[(size_t(row) * pic_w + x) * 4];
            if (p[0] != red(x, y) || p[1] != green(x, y) || p[2] != blue(x, y)) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") reads " << int(p[0]) << ","
                              << int(p[1]) << "," << int(p[2]);
                ++wrong;
            }
        }
    }
    // The background above the gradient is grey 0.5, the frame around V
    // grey 0.2.
    const std::vector<uint8_t> grey = backend.read_pixels(5, draw_h - 5, 1, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(grey[i], 128, 1);
    const std::vector<uint8_t> frame = backend.read_pixels(v.x1 - 1, draw_h - 100, 1, 1);
    EXPECT_NEAR(frame[0], 51, 1);
}

}  // namespace
}  // namespace codec
