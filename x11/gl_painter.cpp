#include "x11/gl_painter.h"

#include <GL/gl.h>  // the constants and types only; the entries are resolved
#include <cmath>

namespace x11 {
namespace {

// Each entry as GL 1.x declares it; a do-nothing stub stands in for one the
// library lacks.
#define QX_PAINTER_GL(X)                                                             \
    X(glGetError, GLenum, (), 0)                                                     \
    X(glGetString, const GLubyte*, (GLenum), nullptr)                                \
    X(glMatrixMode, void, (GLenum), )                                                \
    X(glLoadIdentity, void, (), )                                                    \
    X(glOrtho, void, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble), ) \
    X(glViewport, void, (GLint, GLint, GLsizei, GLsizei), )                          \
    X(glEnable, void, (GLenum), )                                                    \
    X(glDisable, void, (GLenum), )                                                   \
    X(glBlendFunc, void, (GLenum, GLenum), )                                         \
    X(glClearColor, void, (GLfloat, GLfloat, GLfloat, GLfloat), )                    \
    X(glClear, void, (GLbitfield), )                                                 \
    X(glLineWidth, void, (GLfloat), )                                                \
    X(glColor4f, void, (GLfloat, GLfloat, GLfloat, GLfloat), )                       \
    X(glBegin, void, (GLenum), )                                                     \
    X(glEnd, void, (), )                                                             \
    X(glVertex2f, void, (GLfloat, GLfloat), )

template <typename F>
struct painter_stub_of;
template <typename R, typename... A>
struct painter_stub_of<R (*)(A...)> {
    static R call(A...) {
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

constexpr uint32_t circle_segments = 50;

}  // namespace

struct gl_painter_t::functions_t {
#define QX_PAINTER_MEMBER(name, result, args, zero) result(*name) args = nullptr;
    QX_PAINTER_GL(QX_PAINTER_MEMBER)
#undef QX_PAINTER_MEMBER
    // GL 1.4; null where the library lacks it.
    void (*glBlendFuncSeparate)(GLenum, GLenum, GLenum, GLenum) = nullptr;
};

gl_painter_t::gl_painter_t() : gl_(std::make_unique<functions_t>()), logger_("gl_painter") {
    loaded_ = library_.load("libGL.so", "libGL.so.1", "libGL.so.1.7.0");
#define QX_PAINTER_RESOLVE(name, result, args, zero)                      \
    if (void* address = loaded_ ? library_.symbol(#name, true) : nullptr) \
        gl_->name = reinterpret_cast<decltype(gl_->name)>(address);       \
    else {                                                                \
        if (loaded_)                                                      \
            logger_.error("GL entry point %s is missing.", #name);        \
        gl_->name = &painter_stub_of<decltype(gl_->name)>::call;          \
    }
    QX_PAINTER_GL(QX_PAINTER_RESOLVE)
#undef QX_PAINTER_RESOLVE
    if (loaded_)
        gl_->glBlendFuncSeparate = reinterpret_cast<decltype(gl_->glBlendFuncSeparate)>(
            library_.symbol("glBlendFuncSeparate", true));
}

gl_painter_t::~gl_painter_t() = default;

bool gl_painter_t::is_loaded() const { return loaded_; }

bool gl_painter_t::init() {
    if (!loaded_) {
        logger_.error("No GL library: the painter cannot draw.");
        return false;
    }
    // Errors left by the context's earlier users are not ours.
    for (int i = 0; i < 16 && gl_->glGetError() != GL_NO_ERROR; ++i) {}
    const auto* version = reinterpret_cast<const char*>(gl_->glGetString(GL_VERSION));
    logger_.info("GL version %s", version ? version : "(none)");
    gl_->glMatrixMode(GL_PROJECTION);
    if (const GLenum error = gl_->glGetError(); error != GL_NO_ERROR) {
        const auto* renderer = reinterpret_cast<const char*>(gl_->glGetString(GL_RENDERER));
        logger_.error("The GL context of %s has no fixed-function pipeline (error 0x%x).",
                      renderer ? renderer : "(unknown renderer)", error);
        return false;
    }
    gl_->glLoadIdentity();
    gl_->glEnable(GL_TEXTURE_2D);
    gl_->glDisable(GL_CULL_FACE);
    gl_->glDisable(GL_DEPTH_TEST);
    return true;
}

void gl_painter_t::enable_blending() {
    end_primitive();
    gl_->glEnable(GL_BLEND);
    // A compositor takes the window's pixels as premultiplied: the colour
    // is blended by the source alpha, the alpha channel must stay a (plain
    // source-alpha blending would leave a², letting too much through).
    if (gl_->glBlendFuncSeparate)
        gl_->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                                 GL_ONE_MINUS_SRC_ALPHA);
    else
        gl_->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void gl_painter_t::set_projection(int32_t width, int32_t height) {
    end_primitive();
    gl_->glViewport(0, 0, width, height);
    gl_->glMatrixMode(GL_PROJECTION);
    gl_->glLoadIdentity();
    gl_->glOrtho(0, width, 0, height, 0, 128);
    gl_->glMatrixMode(GL_MODELVIEW);
    gl_->glLoadIdentity();
}

void gl_painter_t::clear(const gl_colour_t& colour) {
    end_primitive();
    gl_->glClearColor(colour.r, colour.g, colour.b, colour.a);
    gl_->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void gl_painter_t::begin_batch() { batching_ = true; }

void gl_painter_t::end_batch() {
    batching_ = false;
    end_primitive();
}

void gl_painter_t::open(uint32_t mode, float width) {
    // The width only matters to lines, and glLineWidth is refused between
    // glBegin and glEnd.
    if (open_ && open_mode_ == mode && (mode != GL_LINES || open_width_ == width))
        return;
    end_primitive();
    if (mode == GL_LINES)
        gl_->glLineWidth(width);
    gl_->glBegin(mode);
    open_ = true;
    open_mode_ = mode;
    open_width_ = width;
}

void gl_painter_t::close() {
    if (!batching_)
        end_primitive();
}

void gl_painter_t::end_primitive() {
    if (!open_)
        return;
    gl_->glEnd();
    open_ = false;
}

void gl_painter_t::draw_line(float x0, float y0, float x1, float y1, float width,
                             const gl_colour_t& colour) {
    open(GL_LINES, width);
    gl_->glColor4f(colour.r, colour.g, colour.b, colour.a);
    gl_->glVertex2f(x0, y0);
    gl_->glVertex2f(x1, y1);
    close();
}

void gl_painter_t::draw_rect(float x0, float y0, float x1, float y1, const gl_colour_t& colour) {
    open(GL_LINES, 2.0f);
    gl_->glColor4f(colour.r, colour.g, colour.b, colour.a);
    const float corners[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    for (int i = 0; i < 4; ++i) {
        gl_->glVertex2f(corners[i][0], corners[i][1]);
        gl_->glVertex2f(corners[i + 1][0], corners[i + 1][1]);
    }
    close();
}

void gl_painter_t::fill_rect(float x0, float y0, float x1, float y1, const gl_colour_t& colour) {
    open(GL_QUADS, 0);
    gl_->glColor4f(colour.r, colour.g, colour.b, colour.a);
    gl_->glVertex2f(x0, y0);
    gl_->glVertex2f(x1, y0);
    gl_->glVertex2f(x1, y1);
    gl_->glVertex2f(x0, y1);
    close();
}

namespace {

// The points around a circle, the first repeated at the end.
void circle_points(float cx, float cy, float radius, float (&out)[circle_segments + 1][2]) {
    for (uint32_t i = 0; i < circle_segments; ++i) {
        const float t = static_cast<float>(i) * 6.283f / circle_segments;
        out[i][0] = cx + std::cos(t) * radius;
        out[i][1] = cy + std::sin(t) * radius;
    }
    out[circle_segments][0] = out[0][0];
    out[circle_segments][1] = out[0][1];
}

}  // namespace

// The outline and the disc as separate lines and triangles (a loop or a
// fan could not share a draw with the next shape).
void gl_painter_t::draw_circle(float cx, float cy, float radius, const gl_colour_t& colour) {
    float p[circle_segments + 1][2];
    circle_points(cx, cy, radius, p);
    open(GL_LINES, 2.0f);
    gl_->glColor4f(colour.r, colour.g, colour.b, colour.a);
    for (uint32_t i = 0; i < circle_segments; ++i) {
        gl_->glVertex2f(p[i][0], p[i][1]);
        gl_->glVertex2f(p[i + 1][0], p[i + 1][1]);
    }
    close();
}

void gl_painter_t::fill_circle(float cx, float cy, float radius, const gl_colour_t& colour) {
    float p[circle_segments + 1][2];
    circle_points(cx, cy, radius, p);
    open(GL_TRIANGLES, 0);
    gl_->glColor4f(colour.r, colour.g, colour.b, colour.a);
    for (uint32_t i = 1; i + 1 < circle_segments; ++i) {
        gl_->glVertex2f(p[0][0], p[0][1]);
        gl_->glVertex2f(p[i][0], p[i][1]);
        gl_->glVertex2f(p[i + 1][0], p[i + 1][1]);
    }
    close();
}

void gl_painter_t::draw_arrow(float x0, float y0, float x1, float y1, const gl_colour_t& colour) {
    const float length = std::hypot(x1 - x0, y1 - y0);
    // The width is 4·ln(length): zero or negative up to 1 px, and the
    // direction of a zero-length arrow is undefined.
    if (!(length > 1.0f))
        return;
    const float scale = 4.0f * std::log(length) / length;
    const float o = (x1 - x0) * scale;
    const float t = (y1 - y0) * scale;
    const float v = (x0 + x1) / 2;
    const float w = (y0 + y1) / 2;
    open(GL_QUADS, 0);
    gl_->glColor4f(colour.r, colour.g, colour.b, colour.a);
    gl_->glVertex2f(x0 + t, y0 - o);
    gl_->glVertex2f(v + t, w - o);
    gl_->glVertex2f(v - t, w + o);
    gl_->glVertex2f(x0 - t, y0 + o);
    open(GL_TRIANGLES, 0);
    gl_->glColor4f(colour.r, colour.g, colour.b, colour.a);
    gl_->glVertex2f(v - 2 * t, w + 2 * o);
    gl_->glVertex2f(x1, y1);
    gl_->glVertex2f(v + 2 * t, w - 2 * o);
    close();
}

}  // namespace x11
