#include "tests/frontend/view/glx_backend.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include "codec/image_buffer.h"
#include "tests/support/lsan_pause.h"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace test {

namespace {

// The GL 2.1 drawing interface over the current context.
class gl21_context_t : public codec::gl_context_t {
public:
    void begin() override {
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
    }
    void set_viewport(int32_t width, int32_t height) override {
        if (width == width_ && height == height_)
            return;
        width_ = width;
        height_ = height;
        glViewport(0, 0, width, height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, width, 0, height, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    void fill_quad(const codec::gl_colour_t& c11, const codec::gl_colour_t& c12,
                   const codec::gl_colour_t& c21, const codec::gl_colour_t& c22, int32_t x1,
                   int32_t y1, int32_t x2, int32_t y2) override {
        glDisable(GL_TEXTURE_2D);
        glBegin(GL_QUADS);
        glColor3f(c11.r, c11.g, c11.b);
        glVertex2i(x1, y1);
        glColor3f(c12.r, c12.g, c12.b);
        glVertex2i(x1, y2);
        glColor3f(c22.r, c22.g, c22.b);
        glVertex2i(x2, y2);
        glColor3f(c21.r, c21.g, c21.b);
        glVertex2i(x2, y1);
        glEnd();
    }
    uint32_t preferred_pixel_format() const override { return codec::pixel_format_x8b8g8r8; }
    uint32_t create_texture(uint32_t width, uint32_t height) override {
        while (glGetError() != GL_NO_ERROR) {}
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &id);
            return 0;
        }
        return id;
    }
    void delete_texture(uint32_t id) override {
        const GLuint name = id;
        glDeleteTextures(1, &name);
    }
    void upload_rects(uint32_t id, uint32_t, uint32_t, const std::vector<base::rect_t>& rects,
                      const codec::image_buffer_t& image) override {
        const GLenum format = image.format() == codec::pixel_format_x8r8g8b8 ? GL_BGRA : GL_RGBA;
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, image.stride() / 4);
        for (const base::rect_t& r : rects) {
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.x1);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, r.y1);
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x1, r.y1, r.width(), r.height(), format,
                            GL_UNSIGNED_BYTE, image.pixels());
        }
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    void draw_texture(uint32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float left,
                      float top, float right, float bottom) override {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBegin(GL_QUADS);
        glTexCoord2f(left, top);
        glVertex2i(x1, y1);
        glTexCoord2f(left, bottom);
        glVertex2i(x1, y2);
        glTexCoord2f(right, bottom);
        glVertex2i(x2, y2);
        glTexCoord2f(right, top);
        glVertex2i(x2, y1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
    }
    void set_blend(bool on) override {
        if (on) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            glDisable(GL_BLEND);
        }
    }
    void set_scissor_test(bool on) override {
        if (on)
            glEnable(GL_SCISSOR_TEST);
        else
            glDisable(GL_SCISSOR_TEST);
    }
    void set_scissor(int32_t x, int32_t y, int32_t width, int32_t height) override {
        glScissor(x, y, width, height);
    }

private:
    int32_t width_ = -1;
    int32_t height_ = -1;
};

}  // namespace

struct glx_backend_t::impl_t {
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0;
    gl21_context_t gl;
};

glx_backend_t::glx_backend_t(const std::string& display, int width, int height)
    : impl_(std::make_unique<impl_t>()), width_(width), height_(height) {
    lsan_pause_t pause;
    impl_->display = XOpenDisplay(display.c_str());
    if (!impl_->display) {
        error_ = "cannot open display " + display;
        return;
    }
    int error_base = 0, event_base = 0;
    if (!glXQueryExtension(impl_->display, &error_base, &event_base)) {
        error_ = "the X server offers no GLX";
        return;
    }
    int attributes[] = {
        GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    XVisualInfo* visual =
        glXChooseVisual(impl_->display, DefaultScreen(impl_->display), attributes);
    if (!visual) {
        error_ = "no RGBA double-buffered GLX visual";
        return;
    }
    const Window root = RootWindow(impl_->display, visual->screen);
    impl_->colormap = XCreateColormap(impl_->display, root, visual->visual, AllocNone);
    XSetWindowAttributes swa{};
    swa.colormap = impl_->colormap;
    impl_->window = XCreateWindow(impl_->display, root, 0, 0, unsigned(width), unsigned(height), 0,
                                  visual->depth, InputOutput, visual->visual, CWColormap, &swa);
    XMapWindow(impl_->display, impl_->window);
    XSync(impl_->display, False);
    GLXContext context = glXCreateContext(impl_->display, visual, nullptr, True);
    XFree(visual);
    if (!context || !glXMakeCurrent(impl_->display, impl_->window, context)) {
        error_ = "cannot make a GLX context current";
        if (context)
            glXDestroyContext(impl_->display, context);
        return;
    }
    context_ = context;
}

glx_backend_t::~glx_backend_t() {
    lsan_pause_t pause;
    if (!impl_->display)
        return;
    if (context_) {
        glXMakeCurrent(impl_->display, None, nullptr);
        glXDestroyContext(impl_->display, static_cast<GLXContext>(context_));
    }
    if (impl_->window)
        XDestroyWindow(impl_->display, impl_->window);
    if (impl_->colormap)
        XFreeColormap(impl_->display, impl_->colormap);
    XCloseDisplay(impl_->display);
}

std::string glx_backend_t::renderer_name() {
    const GLubyte* name = glGetString(GL_RENDERER);
    return name ? reinterpret_cast<const char*>(name) : "";
}

void glx_backend_t::drawable_rect(base::rect_t& out) const {
    out = base::rect_t::make(0, 0, width_, height_);
}

void glx_backend_t::present() {
    glFinish();
    ++presents_;
}

int64_t glx_backend_t::run_with_context(const codec::gl_work_t& work) {
    lsan_pause_t pause;
    return work(impl_->gl);
}

std::vector<uint8_t> glx_backend_t::read_pixels(int x, int y, int width, int height) {
    std::vector<uint8_t> out(size_t(width) * height * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

void glx_backend_t::finish() { glFinish(); }

}  // namespace test
