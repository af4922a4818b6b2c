// tests/frontend/view/null_gl.h: a GL context that draws nothing (texture
// names count up from 1) and a renderer that runs work items at once on it,
// for benchmarks and fuzz targets that only watch what would reach GL.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/image_buffer.h"
#include "frontend/view/view_widget.h"

namespace test {

class null_gl_t : public codec::gl_context_t {
public:
    void begin() override {}
    void set_viewport(int32_t, int32_t) override {}
    void fill_quad(const codec::gl_colour_t&, const codec::gl_colour_t&, const codec::gl_colour_t&,
                   const codec::gl_colour_t&, int32_t, int32_t, int32_t, int32_t) override {}
    uint32_t preferred_pixel_format() const override { return codec::pixel_format_x8b8g8r8; }
    uint32_t create_texture(uint32_t, uint32_t) override { return ++textures; }
    void delete_texture(uint32_t) override {}
    void upload_rects(uint32_t, uint32_t, uint32_t, const std::vector<base::rect_t>&,
                      const codec::image_buffer_t&) override {}
    void draw_texture(uint32_t, int32_t, int32_t, int32_t, int32_t, float, float, float,
                      float) override {}
    void set_blend(bool) override {}
    void set_scissor_test(bool) override {}
    void set_scissor(int32_t, int32_t, int32_t, int32_t) override {}

    uint32_t textures = 0;
};

template <typename gl_t>
class immediate_renderer_t : public codec::view_renderer_t {
public:
    void drawable_rect(base::rect_t& out) const override { out = drawable; }
    void set_pointer_cursor(const base::ref_ptr_t<x11::cursor_shape_t>&, uint32_t) override {}
    void present() override { ++presents; }
    void set_draw_mode(int32_t) override {}
    int64_t run_with_context(const codec::gl_work_t& work) override { return work(gl); }

    base::rect_t drawable = base::rect_t::make(0, 0, 1920, 1080);
    gl_t gl;
    int presents = 0;
};

}  // namespace test
