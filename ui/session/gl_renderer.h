// ui/session/gl_renderer.h: the renderers that draw the remote screen into
// the session view's GL context: desktop GL with GLSL 1.20 and vertex
// buffers (gl2_renderer_t) and OpenGL ES with client-side arrays
// (gles2_renderer_t). Each is also the display surface's codec::gl_context_t.
// Every call needs the renderer's context current on the GTK main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "frontend/view/view_widget.h"  // gl_context_t is a base
#include "ui/session/gl_functions.h"

namespace codec {
class image_buffer_t;
}

namespace ui::session {

enum renderer_kind_t : int32_t { renderer_fixed = 1, renderer_shader = 2 };

class gl_renderer_t : public base::ref_counted_t, public codec::gl_context_t {
public:
    // `functions` must not be null.
    gl_renderer_t(const char* logger_name, const base::ref_ptr_t<gl_functions_t>& functions);
    ~gl_renderer_t() override;

    // Once, with the context current. False when a shader does not compile
    // or a program does not link (one error line with the GL renderer's
    // name and the log); the renderer must then not draw.
    [[nodiscard]] virtual bool init() = 0;
    // Deletes the GL objects init made, while the context is current.
    virtual void release_objects() = 0;
    virtual int32_t kind() const = 0;

    void enable_blending();
    void flush();
    void finish();
    void clear(float r, float g, float b, float a);
    // Colours of (x0, y0), (x0, y1), (x1, y0), (x1, y1), with their alpha.
    virtual void fill_gradient_rect(const codec::gl_colour_t& c1, const codec::gl_colour_t& c2,
                                    const codec::gl_colour_t& c3, const codec::gl_colour_t& c4,
                                    float x0, float y0, float x1, float y1) = 0;
    // `positions` and `coords` hold 4 * count (x, y) and (s, t) pairs; one
    // quad per four.
    virtual void draw_textures(uint32_t texture, const float* positions, const float* coords,
                               uint32_t count) = 0;
    void bind_texture(uint32_t target, uint32_t texture);
    void set_blending(bool on);
    bool is_loaded() const { return table_->is_loaded(); }
    // A whole entry of the context's extension list.
    bool has_extension(const char* name) const;
    // A new reference to the entry points.
    base::ref_ptr_t<gl_functions_t> functions() const { return functions_.load(); }
    // Applied viewport size; 0 before the first set_viewport.
    uint32_t viewport_width() const { return width_; }
    uint32_t viewport_height() const { return height_; }
    // How often the projection was recomputed (a new size).
    uint32_t projection_changes() const { return projection_changes_; }

    // codec::gl_context_t
    void begin() override;
    // Nothing when the size was applied last.
    void set_viewport(int32_t width, int32_t height) override;
    void fill_quad(const codec::gl_colour_t& c11, const codec::gl_colour_t& c12,
                   const codec::gl_colour_t& c21, const codec::gl_colour_t& c22, int32_t x1,
                   int32_t y1, int32_t x2, int32_t y2) override;
    uint32_t preferred_pixel_format() const override;
    // 0 when GL reported an error (the name is deleted again).
    uint32_t create_texture(uint32_t width, uint32_t height) override;
    void delete_texture(uint32_t id) override;
    // Pixel formats x8r8g8b8 and x8b8g8r8; other formats are refused with
    // an error line.
    void upload_rects(uint32_t id, uint32_t width, uint32_t height,
                      const std::vector<base::rect_t>& rects,
                      const codec::image_buffer_t& image) override;
    void draw_texture(uint32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float left,
                      float top, float right, float bottom) override;
    // One draw call for all parts.
    void draw_texture_parts(uint32_t id,
                            const std::vector<codec::gl_texture_part_t>& parts) override;
    uint64_t target_generation() const override { return generation_; }
    // The drawing target was made again (its contents are undefined).
    void target_lost();
    void set_blend(bool on) override { set_blending(on); }
    void set_scissor_test(bool on) override;
    void set_scissor(int32_t x, int32_t y, int32_t width, int32_t height) override;

protected:
    virtual void draw_texture_quad(uint32_t texture, float x0, float y0, float x1, float y1,
                                   float s0, float t0, float s1, float t1) = 0;
    // Whether GL_BGRA may be handed to glTexSubImage2D as it is.
    virtual bool takes_bgra() const = 0;
    // Triangles of texture `texture` from `vertices`: (x, y, s, t) each.
    virtual void draw_texture_triangles(uint32_t texture, const float* vertices,
                                        uint32_t vertex_count) = 0;
    // Compiles and links the two programs and looks up their locations.
    bool build_programs(const char* version_lines);
    // Uses `program` with the projection and enables its two arrays.
    void use(uint32_t program, int32_t projection, int32_t a, int32_t b);
    void unuse(int32_t a, int32_t b);
    void delete_programs();

    base::logger_t logger_;
    gl_functions_t* table_;  // held by functions_
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t projection_changes_ = 0;
    float projection_[16] = {};
    uint32_t colour_fragment_ = 0, colour_vertex_ = 0, texture_fragment_ = 0, texture_vertex_ = 0;
    uint32_t colour_program_ = 0, texture_program_ = 0;
    int32_t colour_pos_ = -1, colour_colour_ = -1, colour_projection_ = -1;
    int32_t texture_pos_ = -1, texture_coord_ = -1, texture_projection_ = -1;

private:
    uint32_t compile(uint32_t type, const char* version_lines, const char* body, bool& ok);
    uint32_t link(uint32_t vertex, uint32_t fragment, bool& ok);

    base::locked_ref_ptr_t<gl_functions_t> functions_;
    std::vector<uint8_t> swizzle_;  // BGRA rows turned into RGBA
    std::vector<float> part_vertices_;
    uint64_t generation_;
};

// Binds a texture for its scope and binds 0 to the same target after.
class texture_binding_t {
public:
    texture_binding_t(gl_renderer_t& renderer, uint32_t target, uint32_t texture);
    texture_binding_t(const texture_binding_t&) = delete;
    texture_binding_t& operator=(const texture_binding_t&) = delete;
    ~texture_binding_t();

private:
    gl_renderer_t& renderer_;
    uint32_t target_;
};

// Desktop GL 2.1 and later (also a core profile: it binds a vertex array).
class gl2_renderer_t : public gl_renderer_t {
public:
    // Opens libGL ("libGL.so", "libGL.so.1", "libGL.so.1.7.0").
    gl2_renderer_t();
    explicit gl2_renderer_t(const base::ref_ptr_t<gl_functions_t>& functions);
    ~gl2_renderer_t() override;

    bool init() override;
    void release_objects() override;
    int32_t kind() const override { return renderer_shader; }
    void fill_gradient_rect(const codec::gl_colour_t& c1, const codec::gl_colour_t& c2,
                            const codec::gl_colour_t& c3, const codec::gl_colour_t& c4, float x0,
                            float y0, float x1, float y1) override;
    void draw_textures(uint32_t texture, const float* positions, const float* coords,
                       uint32_t count) override;

protected:
    void draw_texture_quad(uint32_t texture, float x0, float y0, float x1, float y1, float s0,
                           float t0, float s1, float t1) override;
    bool takes_bgra() const override { return true; }
    void draw_texture_triangles(uint32_t texture, const float* vertices,
                                uint32_t vertex_count) override;

private:
    uint32_t vertex_array_ = 0;
    uint32_t colour_buffer_ = 0;
    uint32_t texture_buffer_ = 0;
    uint32_t batch_buffer_ = 0;
};

// OpenGL ES 2 and later.
class gles2_renderer_t : public gl_renderer_t {
public:
    // Opens libGLESv2 ("libGLESv2.so", "libGLESv2.so.2",
    // "libGLESv2.so.2.0.0").
    gles2_renderer_t();
    explicit gles2_renderer_t(const base::ref_ptr_t<gl_functions_t>& functions);
    ~gles2_renderer_t() override;

    bool init() override;
    void release_objects() override;
    int32_t kind() const override { return renderer_shader; }
    void fill_gradient_rect(const codec::gl_colour_t& c1, const codec::gl_colour_t& c2,
                            const codec::gl_colour_t& c3, const codec::gl_colour_t& c4, float x0,
                            float y0, float x1, float y1) override;
    void draw_textures(uint32_t texture, const float* positions, const float* coords,
                       uint32_t count) override;

protected:
    void draw_texture_quad(uint32_t texture, float x0, float y0, float x1, float y1, float s0,
                           float t0, float s1, float t1) override;
    // GLES takes BGRA only with a BGRA texture; uploads are swizzled.
    bool takes_bgra() const override { return false; }
    void draw_texture_triangles(uint32_t texture, const float* vertices,
                                uint32_t vertex_count) override;
};

}  // namespace ui::session
