#include "ui/session/gl_view.h"

#include <algorithm>
#include <cmath>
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
    // GDK blits a renderbuffer into the window only when the window's own
    // painting context shares it. The view's window turns native once
    // shown in a page and then paints with a context of its own, which
    // would not share with one made before: every frame would go through
    // GDK's read-back into a new image.
    gdk_window_ensure_native(gtk_widget_get_window(widget));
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
    // Desktop GL reads GL_BGRA; GLES needs an extension for it.
    bgra_read_back_ = !es;
    GLint count = 0;
    gl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* name = gl.glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (!name) {
            gl_logger_.warning("Extension list ends at %d: GL error 0x%x.", i, gl.glGetError());
            break;
        }
        if (bgra_read_back_)
            break;
        if (std::strcmp(reinterpret_cast<const char*>(name), "GL_EXT_read_format_bgra") == 0) {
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
    if (const base::ref_ptr_t<gl_renderer_t> renderer = renderer_.load()) {
        renderer->set_viewport(width, height);
        renderer->target_lost();
    }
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
    const int scale = gtk_widget_get_scale_factor(widget);
    const int logical_w = gtk_widget_get_allocated_width(widget);
    const int logical_h = gtk_widget_get_allocated_height(widget);
    // Only what GTK asks for is copied: a frame that changed a few blocks
    // invalidates only them.
    double cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
    cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
    const int lx1 = std::max(0, int(std::floor(cx1)));
    const int ly1 = std::max(0, int(std::floor(cy1)));
    const int lx2 = std::min(logical_w, int(std::ceil(cx2)));
    const int ly2 = std::min(logical_h, int(std::ceil(cy2)));
    if (lx1 >= lx2 || ly1 >= ly2)
        return true;
    ++frames_shown_;
    // The framebuffer is in device pixels, its rows from the bottom.
    const int height = logical_h * scale;
    const int x = lx1 * scale, w = (lx2 - lx1) * scale, h = (ly2 - ly1) * scale;
    const int y = height - ly2 * scale;
    // On an Xlib target the view's own copy into one kept image costs a
    // little less than GDK's blit (0.9x); GDK's copy of a window painted
    // without GL would read the whole buffer into a new image each frame.
    last_read_back_ = read_back_ || (!gdk_copy_ && cairo_surface_get_type(cairo_get_target(cr)) ==
                                                       CAIRO_SURFACE_TYPE_XLIB);
    cairo_save(cr);
    cairo_translate(cr, lx1, ly1);
    if (!last_read_back_)
        gdk_cairo_draw_from_gl(cr, gtk_widget_get_window(widget), int(renderbuffer_),
                               GL_RENDERBUFFER, scale, x, y, w, h);
    else
        draw_read_back(cr, scale, x, y, w, h);
    cairo_restore(cr);
    return true;
}

void gl_view_t::draw_read_back(cairo_t* cr, int scale, int x, int y, int w, int h) {
    gl_functions_t& gl = *functions_.load();
    // One image for every frame, made again only when the part grows.
    if (!read_back_image_ || cairo_image_surface_get_width(read_back_image_) < w ||
        cairo_image_surface_get_height(read_back_image_) < h) {
        if (read_back_image_)
            cairo_surface_destroy(read_back_image_);
        read_back_image_ =
            cairo_surface_create_similar_image(cairo_get_target(cr), CAIRO_FORMAT_RGB24, w, h);
    }
    cairo_surface_t* image = read_back_image_;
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
    gl.glReadPixels(x, y, w, h, bgra_read_back_ ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE, data);
    gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (!bgra_read_back_) {
        // Cairo's RGB24 is B, G, R, X in memory on this byte order.
        for (int row = 0; row < h; ++row) {
            uint8_t* p = data + size_t(row) * size_t(stride);
            for (int col = 0; col < w; ++col, p += 4)
                std::swap(p[0], p[2]);
        }
    }
    cairo_surface_mark_dirty_rectangle(image, 0, 0, w, h);
    // Row 0 of the image is the bottom row of the part.
    const double lw = double(w) / scale, lh = double(h) / scale;
    cairo_rectangle(cr, 0, 0, lw, lh);
    cairo_clip(cr);
    cairo_scale(cr, 1, -1);
    cairo_translate(cr, 0, -lh);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
}

void gl_view_t::teardown() {
    draw_slot_.disconnect();
    if (read_back_image_) {
        cairo_surface_destroy(read_back_image_);
        read_back_image_ = nullptr;
    }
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
