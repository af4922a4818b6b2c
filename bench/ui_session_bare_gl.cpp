#include "bench/ui_session_bare_gl.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

namespace bench {

namespace {

struct bare_state_t {
    int width = 0;
    int height = 0;
    bool blit = false;
    bool part = false;
    GdkGLContext* context = nullptr;
    GLuint texture = 0;
    GLuint read_fb = 0, draw_fb = 0, renderbuffer = 0;
};

bare_state_t* state_of(GtkWidget* area) {
    return static_cast<bare_state_t*>(g_object_get_data(G_OBJECT(area), "bare-gl"));
}

bool make_current(bare_state_t& s) {
    if (!s.context)
        return false;
    gdk_gl_context_make_current(s.context);
    return gdk_gl_context_get_current() == s.context;
}

void on_realize(GtkWidget* area, gpointer) {
    bare_state_t& s = *state_of(area);
    GError* error = nullptr;
    s.context = gdk_window_create_gl_context(gtk_widget_get_window(area), &error);
    if (!s.context || !gdk_gl_context_realize(s.context, &error)) {
        g_clear_error(&error);
        g_clear_object(&s.context);
        return;
    }
    if (!make_current(s))
        return;
    glGenTextures(1, &s.texture);
    glBindTexture(GL_TEXTURE_2D, s.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s.width, s.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 nullptr);
    if (!s.blit)
        return;
    glGenFramebuffers(1, &s.read_fb);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.read_fb);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.texture, 0);
    glGenRenderbuffers(1, &s.renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, s.renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB8, s.width, s.height);
    glGenFramebuffers(1, &s.draw_fb);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.draw_fb);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              s.renderbuffer);
}

gboolean on_draw(GtkWidget* area, cairo_t* cr, gpointer) {
    bare_state_t& s = *state_of(area);
    if (!make_current(s))
        return TRUE;
    if (s.blit && s.part) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        const int x = int(x1), y = int(y1), w = int(x2) - x, h = int(y2) - y;
        if (w <= 0 || h <= 0)
            return TRUE;
        cairo_save(cr);
        cairo_translate(cr, x, y);
        gdk_cairo_draw_from_gl(cr, gtk_widget_get_window(area), int(s.renderbuffer),
                               GL_RENDERBUFFER, 1, x, s.height - y - h, w, h);
        cairo_restore(cr);
        return TRUE;
    }
    if (s.blit) {
        gdk_cairo_draw_from_gl(cr, gtk_widget_get_window(area), int(s.renderbuffer),
                               GL_RENDERBUFFER, 1, 0, 0, s.width, s.height);
        return TRUE;
    }
    gdk_cairo_draw_from_gl(cr, gtk_widget_get_window(area), int(s.texture), GL_TEXTURE, 1, 0, 0,
                           s.width, s.height);
    return TRUE;
}

void free_state(gpointer p) {
    auto* s = static_cast<bare_state_t*>(p);
    if (s->context && make_current(*s)) {
        if (s->texture)
            glDeleteTextures(1, &s->texture);
        if (s->renderbuffer)
            glDeleteRenderbuffers(1, &s->renderbuffer);
        for (GLuint* fb : {&s->read_fb, &s->draw_fb})
            if (*fb)
                glDeleteFramebuffers(1, fb);
    }
    if (s->context) {
        gdk_gl_context_clear_current();
        g_object_unref(s->context);
    }
    delete s;
}

}  // namespace

GtkWidget* bare_gl_area_new(int width, int height, bool blit, bool part) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, width, height);
    auto* s = new bare_state_t;
    s->width = width;
    s->height = height;
    s->blit = blit;
    s->part = blit && part;
    g_object_set_data_full(G_OBJECT(area), "bare-gl", s, free_state);
    g_signal_connect(area, "realize", G_CALLBACK(on_realize), nullptr);
    g_signal_connect(area, "draw", G_CALLBACK(on_draw), nullptr);
    return area;
}

bool bare_gl_area_upload(GtkWidget* area, const codec::image_buffer_t& frame,
                         const std::vector<base::rect_t>& rects) {
    bare_state_t& s = *state_of(area);
    if (!make_current(s) || !s.texture)
        return false;
    glBindTexture(GL_TEXTURE_2D, s.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(frame.stride() / 4));
    for (const base::rect_t& r : rects)
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1, GL_BGRA,
                        GL_UNSIGNED_BYTE, frame.row(uint32_t(r.y1)) + size_t(r.x1) * 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (s.blit) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s.read_fb);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.draw_fb);
        for (const base::rect_t& r : rects)
            glBlitFramebuffer(r.x1, r.y1, r.x2, r.y2, r.x1, r.y1, r.x2, r.y2, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
    }
    if (!s.part)
        gtk_widget_queue_draw(area);
    for (const base::rect_t& r : s.part ? rects : std::vector<base::rect_t>{})
        gtk_widget_queue_draw_area(area, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
    return glGetError() == GL_NO_ERROR;
}

}  // namespace bench
