// Draws a known picture through the OpenGL surface on Mesa's software
// renderer under a private Xvfb, and reads it back.
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/view/gl_surface.h"
#include "tests/frontend/view/glx_backend.h"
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

// Fills the write buffer with the known picture, `shift` added to red
// inside `changed` (blocks of 16), marks those blocks and commits.
void write_frame(gl_surface_t& surface, const std::vector<std::pair<uint32_t, uint32_t>>& changed,
                 uint8_t shift, bool mark_all) {
    {
        surface_lock_t write(surface, 1, 0);
        image_buffer_t& image = write.buffer();
        for (int y = 0; y < pic_h; ++y) {
            for (int x = 0; x < pic_w; ++x) {
                bool in = false;
                for (const auto& [c, r] : changed)
                    in = in || (x / 16 == int(c) && y / 16 == int(r));
                uint8_t* p = image.row(uint32_t(y)) + x * 4;
                p[0] = uint8_t(red(x, y) + (in ? shift : 0));
                p[1] = green(x, y);
                p[2] = blue(x, y);
                p[3] = 0;
            }
        }
    }
    if (mark_all) {
        for (uint32_t r = 0; r < pic_h / 16; ++r)
            for (uint32_t c = 0; c < pic_w / 16; ++c)
                surface.mark_dirty(0, c, r);
    } else {
        for (const auto& [c, r] : changed)
            surface.mark_dirty(0, c, r);
    }
    (void)surface.commit(0);
}

// A frame that changes a few blocks redraws only them and the drawable
// then holds exactly what a whole repaint gives, scaled or not.
TEST(gl_surface_t, changed_blocks_alone_give_the_same_pixels_as_a_whole_repaint) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    test::xvfb_server_t server(640, 480, {"+extension", "GLX"});
    QX_REQUIRE_XVFB(server);
    test::glx_backend_t backend(server.display(), draw_w, draw_h);
    ASSERT_TRUE(backend.ok()) << backend.error();
    for (const uint32_t mode : {view_mode_actual, view_mode_stretch, view_mode_fit}) {
        SCOPED_TRACE(mode);
        gl_surface_t surface(nullptr, nullptr, &backend, mode);
        ASSERT_TRUE(surface.set_view_port_count(1));
        ASSERT_TRUE(surface.set_view_port(0, {pic_w, pic_h}));
        surface.layout();
        write_frame(surface, {}, 0, true);
        (void)surface.update_view_port(0);
        EXPECT_FALSE(surface.last_update_partial());
        // Two frames: the same write buffer is reused every other frame.
        write_frame(surface, {{2, 3}, {3, 3}, {15, 7}, {0, 0}}, 40, false);
        (void)surface.update_view_port(0);
        write_frame(surface, {{2, 3}, {3, 3}, {15, 7}, {0, 0}, {9, 1}}, 90, false);
        (void)surface.update_view_port(0);
        EXPECT_TRUE(surface.last_update_partial());
        backend.finish();
        const std::vector<uint8_t> partial = backend.read_pixels(0, 0, draw_w, draw_h);
        (void)surface.repaint();
        backend.finish();
        const std::vector<uint8_t> whole = backend.read_pixels(0, 0, draw_w, draw_h);
        ASSERT_EQ(partial.size(), whole.size());
        int wrong = 0;
        for (size_t i = 0; i < whole.size() && wrong < 10; i += 4) {
            if (std::memcmp(&partial[i], &whole[i], 3) != 0) {
                const int x = int(i / 4) % draw_w, y = int(i / 4) / draw_w;
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") of the GL drawable reads "
                              << int(partial[i]) << " after the update, " << int(whole[i])
                              << " after a repaint";
                ++wrong;
            }
        }
        // The shifted block really arrived: (9, 1) at picture (150, 20).
        if (mode == view_mode_actual) {
            const std::vector<uint8_t> p =
                backend.read_pixels(32 + 150, draw_h - 56 - 20 - 1, 1, 1);
            EXPECT_EQ(p[0], uint8_t(red(150, 20) + 90));
        }
    }
}

}  // namespace
}  // namespace codec
