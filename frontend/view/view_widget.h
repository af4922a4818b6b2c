// frontend/view/view_widget.h: what the display surfaces need of the session
// window: its display widget, the widget's renderer and the GL back-end the
// renderer makes current. The session window implements them (GL 2.1,
// GLES 2 and fixed-function back-ends); no GL or GTK header is seen here.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math/geometry.h"
#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"

namespace x11 {
class cursor_shape_t;
}

namespace codec {

class image_buffer_t;

// A colour of a quad's corner, each component in [0, 1]; alpha counts
// only while blending is on.
struct gl_colour_t {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;

    static gl_colour_t grey(float level) { return gl_colour_t{level, level, level}; }
    bool operator==(const gl_colour_t& other) const = default;
};

// A part of a texture drawn into a rectangle of the drawable: the same
// coordinates and texture mapping as gl_context_t::draw_texture.
struct gl_texture_part_t {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

// Drawing through the current GL context. Coordinates have their origin at
// the bottom-left of the drawable, y upwards. Only called inside a work item
// of view_renderer_t::run_with_context.
class gl_context_t {
public:
    gl_context_t() = default;
    gl_context_t(const gl_context_t&) = delete;
    gl_context_t& operator=(const gl_context_t&) = delete;
    virtual ~gl_context_t();

    // Preparation at the start of every paint and update.
    virtual void begin() = 0;
    // Viewport and orthographic projection of a drawable of this size;
    // nothing when the size did not change.
    virtual void set_viewport(int32_t width, int32_t height) = 0;
    // Fills (x1, y1)-(x2, y2); the colours belong to (x1, y1), (x1, y2),
    // (x2, y1) and (x2, y2) in that order.
    virtual void fill_quad(const gl_colour_t& c11, const gl_colour_t& c12, const gl_colour_t& c21,
                           const gl_colour_t& c22, int32_t x1, int32_t y1, int32_t x2,
                           int32_t y2) = 0;
    // pixel_format_x8b8g8r8 for GL 2.1 and GLES 2, pixel_format_x8r8g8b8 for
    // the fixed-function pipeline.
    virtual uint32_t preferred_pixel_format() const = 0;
    // A 2D RGBA8 texture of width x height, linear filtering, edges clamped,
    // contents undefined. 0 when it could not be made (GL reported an
    // error); every other value is a texture name.
    virtual uint32_t create_texture(uint32_t width, uint32_t height) = 0;
    virtual void delete_texture(uint32_t id) = 0;
    // For each rectangle, the pixels of `image` (row length `width`) into
    // the same place of texture `id` of width x height. The image's format
    // decides the byte order: x8r8g8b8 is B, G, R, A in memory, x8b8g8r8 is
    // R, G, B, A; the fourth byte is the alpha.
    virtual void upload_rects(uint32_t id, uint32_t width, uint32_t height,
                              const std::vector<base::rect_t>& rects,
                              const image_buffer_t& image) = 0;
    // Draws texture `id` into (x1, y1)-(x2, y2); texture coordinate
    // (left, top) lands on (x1, y1), (right, bottom) on (x2, y2). Row 0 of
    // an upload has texture coordinate 0.
    virtual void draw_texture(uint32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              float left, float top, float right, float bottom) = 0;
    // Draws every part of texture `id`; the default draws them one by one,
    // a renderer batches them.
    virtual void draw_texture_parts(uint32_t id, const std::vector<gl_texture_part_t>& parts);
    // Changes whenever the drawable's contents were lost (a new or resized
    // target): a surface that redraws only what changed must then draw
    // everything. Never changes for a context that keeps them.
    virtual uint64_t target_generation() const { return 0; }
    // Blending with source alpha and one minus source alpha, or none.
    virtual void set_blend(bool on) = 0;
    virtual void set_scissor_test(bool on) = 0;
    virtual void set_scissor(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

// GL work run by a renderer; its result goes back to the caller of
// run_with_context.
using gl_work_t = base::callback_t<int64_t(gl_context_t&)>;

// The display widget's renderer.
class view_renderer_t {
public:
    view_renderer_t() = default;
    view_renderer_t(const view_renderer_t&) = delete;
    view_renderer_t& operator=(const view_renderer_t&) = delete;
    virtual ~view_renderer_t();

    // The widget's drawable in pixels, origin at the top-left. Any thread.
    virtual void drawable_rect(base::rect_t& out) const = 0;
    // Shows `shape` as the widget's pointer cursor. GUI thread only.
    virtual void set_pointer_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& shape,
                                    uint32_t flags) = 0;
    // Shows what was drawn since the last present; inside a work item.
    virtual void present() = 0;
    // The same when only `area` of the drawable (pixels, origin at the
    // top-left) changed since the last present; the default shows all.
    virtual void present_area(const base::rect_t& area);
    // Called once with 1 by the OpenGL surface.
    virtual void set_draw_mode(int32_t mode) = 0;
    // Runs `work` with the GL context current and returns its result; an
    // exception of the work reaches the caller. A call from inside a work
    // item runs the nested work at once on the same context.
    virtual int64_t run_with_context(const gl_work_t& work) = 0;
};

// The viewer's display widget as the display surfaces see it.
class view_widget_t {
public:
    view_widget_t() = default;
    view_widget_t(const view_widget_t&) = delete;
    view_widget_t& operator=(const view_widget_t&) = delete;
    virtual ~view_widget_t();

    // Borrowed; lives as long as the widget. May be null before the widget
    // is realised.
    virtual view_renderer_t* renderer() = 0;
    // An operation the surface forwards unchanged.
    virtual uint64_t hook(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) = 0;
};

// The session controller's settings as the surface factory reads them.
class view_mode_source_t {
public:
    virtual ~view_mode_source_t();
    // The session's view mode (0 to 4); 0 without view state.
    virtual uint32_t view_mode() const = 0;
};

}  // namespace codec
