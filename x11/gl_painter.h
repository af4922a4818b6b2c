// x11/gl_painter.h: the fixed-function GL painter the whiteboard overlay
// draws its shapes with, in a GL context of its own. GL is opened at run
// time, so nothing links a GL library.
#pragma once

#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/system/dynamic_library.h"

namespace x11 {

// One colour, each channel 0 to 1.
struct gl_colour_t {
    float r = 0, g = 0, b = 0, a = 1;
};

// Coordinates are GL window pixels, origin at the bottom left. Every
// operation needs the caller's context current on the calling thread;
// without a loaded library they do nothing. One thread at a time.
class gl_painter_t {
public:
    // Opens the first of "libGL.so", "libGL.so.1", "libGL.so.1.7.0" and
    // resolves the GL 1.x entry points; a missing one does nothing.
    gl_painter_t();
    gl_painter_t(const gl_painter_t&) = delete;
    gl_painter_t& operator=(const gl_painter_t&) = delete;
    // Closes the library: the context's drawing must be over.
    ~gl_painter_t();

    bool is_loaded() const;

    // Logs the GL version, loads the identity projection, enables 2D
    // textures and turns off face culling and depth testing. False (one
    // error line) when the library is missing or the context has no fixed
    // pipeline (a core profile reports an error for glMatrixMode): nothing
    // drawn through this painter would show there.
    [[nodiscard]] bool init();
    // Source-alpha blending for the translucent shapes.
    void enable_blending();
    // The viewport and an orthographic projection of `width` × `height`.
    void set_projection(int32_t width, int32_t height);
    // Clears the colour and depth buffers to `colour`.
    void clear(const gl_colour_t& colour);

    void draw_line(float x0, float y0, float x1, float y1, float width, const gl_colour_t& colour);
    // The four edges, 2 px wide.
    void draw_rect(float x0, float y0, float x1, float y1, const gl_colour_t& colour);
    void fill_rect(float x0, float y0, float x1, float y1, const gl_colour_t& colour);
    // 50 segments around (cx, cy); the outline is 2 px wide.
    void draw_circle(float cx, float cy, float radius, const gl_colour_t& colour);
    void fill_circle(float cx, float cy, float radius, const gl_colour_t& colour);
    // A shaft and a head pointing at (x1, y1); their width grows with the
    // logarithm of the length. An arrow 1 px long or less draws nothing.
    void draw_arrow(float x0, float y0, float x1, float y1, const gl_colour_t& colour);

    // Between these two, runs of primitives of one kind (and line width)
    // go to GL as one draw, in their order: a repaint of many small shapes
    // otherwise pays GL's cost per draw for each segment. The picture is
    // the one the operations draw one by one. Outside, each operation is
    // drawn when it returns.
    void begin_batch();
    void end_batch();

private:
    struct functions_t;  // in gl_painter.cpp
    // Opens a primitive of `mode` (lines, triangles or quads), continuing
    // the open one when it has the same mode and width.
    void open(uint32_t mode, float width);
    // Ends the open primitive unless a batch keeps it open.
    void close();
    void end_primitive();

    base::dynamic_library_t library_;
    bool loaded_ = false;
    bool batching_ = false;
    // The primitive between glBegin and glEnd, if any.
    bool open_ = false;
    uint32_t open_mode_ = 0;
    float open_width_ = 0;
    std::unique_ptr<functions_t> gl_;
    base::logger_t logger_;
};

}  // namespace x11
