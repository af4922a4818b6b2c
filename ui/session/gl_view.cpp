#include "ui/session/gl_view.h"

#include <cstring>

#include <gtk/gtk.h>

#include "ui/session/gl_functions.h"
#include "ui/session/gl_renderer.h"

namespace ui::session {

gl_view_t::gl_view_t(GtkWidget* widget) : widget_t(nullptr), gl_logger_("gl_view") {
    maker_ = [](bool es) -> base::ref_ptr_t<gl_renderer_t> {
        if (es)
            return base::ref_ptr_t<gl_renderer_t>(new gles2_renderer_t());
        return base::ref_ptr_t<gl_renderer_t>(new gl2_renderer_t());
    };
    if (widget)
        attach_unnamed(widget);
}

gl_view_t::~gl_view_t() {
    teardown();
    unrealize_slot_.disconnect();
    configure_slot_.disconnect();
    draw_slot_.disconnect();
    if (context_)
        g_object_unref(context_);
    context_ = nullptr;
}

void gl_view_t::attach_unnamed(GtkWidget* widget) {
    unrealize_slot_.move_to(widget);
    draw_slot_.move_to(widget);
    configure_slot_.move_to(widget);
    widget_t::attach_unnamed(widget);
    if (!widget || !G_IS_OBJECT(widget))
        return;
    configure_slot_.disconnect();
    configure_slot_.connect(widget, "configure-event",
                            event_handler_t(this, &gl_view_t::handle_configure));
    unrealize_slot_.disconnect();
    unrealize_slot_.connect(widget, "unrealize",
                            plain_handler_t(this, &gl_view_t::handle_unrealize));
}

base::ref_ptr_t<gl_renderer_t> gl_view_t::gl_renderer() const { return renderer_.load(); }

base::ref_ptr_t<gl_functions_t> gl_view_t::functions() const { return functions_.load(); }

bool gl_view_t::uses_es() const { return context_ && gdk_gl_context_get_use_es(context_); }

bool gl_view_t::fail(const char* what) {
    gl_logger_.error("%s", what);
    teardown();
    return false;
}

bool gl_view_t::ensure_context() {
    if (context_)
        return true;
    if (renderer_failed_)
        return false;
    GtkWidget* widget = widget_gtk(*this);
    if (!configured_ || !widget || !gtk_widget_get_realized(widget))
        return fail("No GL context before the view is configured.");
    GError* error = nullptr;
    context_ = gdk_window_create_gl_context(gtk_widget_get_window(widget), &error);
    if (!context_) {
        gl_logger_.error("GL context not made: %d %s", error ? error->code : 0,
                         error ? error->message : "");
        g_clear_error(&error);
        return fail("The view draws nothing without a GL context.");
    }
    if (use_es_ >= 0)
        gdk_gl_context_set_use_es(context_, use_es_);
    if (!gdk_gl_context_realize(context_, &error)) {
        gl_logger_.error("GL context not realised: %d %s", error ? error->code : 0,
                         error ? error->message : "");
        g_clear_error(&error);
        return fail("The view draws nothing without a GL context.");
    }
    const bool es = gdk_gl_context_get_use_es(context_);
    // Older GTK copies a GLES renderbuffer upside down.
    read_back_ = force_read_back_ || (es && gtk_check_version(3, 24, 39) != nullptr);
    if (!make_current())
        return fail("The new GL context cannot be made current.");
    const base::ref_ptr_t<gl_renderer_t> renderer = maker_(es);
    if (!renderer)
        return fail("No renderer for the GL context.");
    renderer_.assign(renderer.get());
    functions_.assign(renderer->functions().get());
    gl_functions_t& gl = *renderer->functions();
    GLint major = 0, minor = 0;
    gl.glGetIntegerv(GL_MAJOR_VERSION, &major);
    gl.glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || minor < 0) {
        gl_logger_.error("GL 3.0 is needed; the context offers %d.%d.", major, minor);
        return fail("The view draws nothing below GL 3.0.");
    }
    if (!bind_framebuffer())
        return fail("The view's framebuffer cannot be bound.");
    if (!renderer->init()) {
        // Drawing with failed programs would give a silent black view.
        renderer_failed_ = true;
        return fail("The GL renderer did not start; the view stays empty.");
    }
    bgra_read_back_ = false;
    GLint count = 0;
    gl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* name = gl.glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (!name) {
            gl_logger_.warning("Extension list ends at %d: GL error 0x%x.", i, gl.glGetError());
            break;
        }
        if (std::strcmp(reinterpret_cast<const char*>(name), "GL_EXT_texture_format_BGRA8888") ==
            0) {
            bgra_read_back_ = true;
            break;
        }
    }
    draw_slot_.disconnect();
    draw_slot_.connect(widget, "draw", draw_handler_t(this, &gl_view_t::handle_draw));
    return true;
}

bool gl_view_t::make_current() {
    if (!ensure_context())
        return false;
    if (gdk_gl_context_get_current() != context_)
        gdk_gl_context_make_current(context_);
    if (gdk_gl_context_get_current() != context_) {
        gl_logger_.error("The view's GL context is not current.");
        return false;
    }
    return true;
}

bool gl_view_t::resize() {
    const base::ref_ptr_t<gl_functions_t> functions = functions_.load();
    if (!functions)
        return false;
    gl_functions_t& gl = *functions;
    if (!framebuffer_made_) {
        if (!make_current())
            return false;
        framebuffer_made_ = true;
        gl.glGenFramebuffers(1, &framebuffer_);
        gl.glGenRenderbuffers(1, &renderbuffer_);
        return resize();
    }
    if (!make_current())
        return false;
    GtkWidget* widget = widget_gtk(*this);
    // Device pixels: at GDK_SCALE=2 a remote pixel is still one pixel.
    const int scale = gtk_widget_get_scale_factor(widget);
    const int width = gtk_widget_get_allocated_width(widget) * scale;
    const int height = gtk_widget_get_allocated_height(widget) * scale;
    gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB8, width, height);
    if (const base::ref_ptr_t<gl_renderer_t> renderer = renderer_.load())
        renderer->set_viewport(width, height);
    gtk_widget_queue_draw(widget);
    return true;
}

bool gl_view_t::bind_framebuffer() {
    if (!framebuffer_made_ && !resize())
        return false;
    if (!make_current())
        return false;
    const base::ref_ptr_t<gl_functions_t> functions = functions_.load();
    if (!functions)
        return false;
    functions->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    functions->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                         renderbuffer_);
    return true;
}

bool gl_view_t::handle_configure(GtkWidget*, GdkEvent*) {
    configured_ = true;
    if (context_)
        resize();
    return false;
}

void gl_view_t::handle_unrealize(GObject*) {
    configure_slot_.disconnect();
    configured_ = false;
    renderer_failed_ = false;
    teardown();
}

bool gl_view_t::handle_draw(GtkWidget* widget, cairo_t* cr) {
    if (!cr || !make_current() || !bind_framebuffer())
        return true;
    const base::ref_ptr_t<gl_functions_t> functions = functions_.load();
    const int scale = gtk_widget_get_scale_factor(widget);
    // The framebuffer is in device pixels.
    const int width = gtk_widget_get_allocated_width(widget) * scale;
    const int height = gtk_widget_get_allocated_height(widget) * scale;
    ++frames_shown_;
    if (!read_back_) {
        gdk_cairo_draw_from_gl(cr, gtk_widget_get_window(widget), int(renderbuffer_),
                               GL_RENDERBUFFER, scale, 0, 0, width, height);
        return true;
    }
    gl_functions_t& gl = *functions;
    cairo_surface_t* image =
        cairo_surface_create_similar_image(cairo_get_target(cr), CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_set_device_scale(image, scale, scale);
    const int stride = cairo_image_surface_get_stride(image);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                 renderbuffer_);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
    cairo_surface_flush(image);
    uint8_t* data = cairo_image_surface_get_data(image);
    gl.glReadPixels(0, 0, width, height, bgra_read_back_ ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE,
                    data);
    gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (!bgra_read_back_) {
        // Cairo's RGB24 is B, G, R, X in memory on this byte order.
        for (int y = 0; y < height; ++y) {
            uint8_t* p = data + size_t(y) * size_t(stride);
            for (int x = 0; x < width; ++x, p += 4)
                std::swap(p[0], p[2]);
        }
    }
    cairo_surface_mark_dirty(image);
    cairo_save(cr);
    cairo_scale(cr, 1, -1);
    cairo_translate(cr, 0, -double(height) / scale);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_finish(image);
    cairo_surface_destroy(image);
    return true;
}

void gl_view_t::teardown() {
    draw_slot_.disconnect();
    if (context_) {
        const base::ref_ptr_t<gl_functions_t> functions = functions_.load();
        const base::ref_ptr_t<gl_renderer_t> renderer = renderer_.load();
        // Not make_current: that would make a new context while tearing
        // down.
        if (gdk_gl_context_get_current() != context_)
            gdk_gl_context_make_current(context_);
        const bool current = gdk_gl_context_get_current() == context_;
        if (current && functions && framebuffer_made_) {
            framebuffer_made_ = false;
            functions->glDeleteRenderbuffers(1, &renderbuffer_);
            functions->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            functions->glDeleteFramebuffers(1, &framebuffer_);
        }
        if (current && renderer)
            renderer->release_objects();
        if (gdk_gl_context_get_current() == context_)
            gdk_gl_context_clear_current();
        g_object_unref(context_);
        context_ = nullptr;
    }
    framebuffer_made_ = false;
    framebuffer_ = renderbuffer_ = 0;
    functions_.reset();
    renderer_.reset();
    read_back_ = false;
    bgra_read_back_ = false;
}

}  // namespace ui::session
