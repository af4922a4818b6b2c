// ui/session/gl_view.h: an OpenGL drawing surface in a GTK 3 window. Wraps
// a widget with its own GdkWindow, makes a GdkGLContext for it, picks the
// renderer that fits the context (desktop GL or GLES), renders into an
// off-screen framebuffer of its own and copies that onto the widget in
// "draw". GTK main thread only.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "ui/widget.h"

typedef struct _GdkGLContext GdkGLContext;
typedef struct _cairo_surface cairo_surface_t;

namespace ui::session {

class gl_functions_t;
class gl_renderer_t;

class gl_view_t : public widget_t {
public:
    // Makes the renderer for a new context (`es`: the context is GLES).
    // Tests inject one; the default makes gl2_renderer_t or
    // gles2_renderer_t.
    using renderer_maker_t = base::callback_t<base::ref_ptr_t<gl_renderer_t>(bool es)>;

    // `widget` may be null (attached later).
    explicit gl_view_t(GtkWidget* widget);
    ~gl_view_t() override;

    // Moves the view's own connections to `widget` and listens for its
    // "configure-event" and "unrealize".
    void attach_unnamed(GtkWidget* widget) override;

    // Context, renderer and framebuffer, made when missing. False (one
    // error line, everything torn down) when the widget has not been
    // configured, GTK cannot make or realise a context, the context is
    // below GL 3.0 / GLES 3.0 or the renderer's shaders fail; after a
    // renderer failure it stays false, without new log lines, until the
    // widget is unrealised.
    bool ensure_context();
    bool make_current();
    // The renderbuffer and the renderer's viewport to the allocation.
    bool resize();
    // Frames drawn after this land in the renderbuffer.
    bool bind_framebuffer();
    base::ref_ptr_t<gl_renderer_t> gl_renderer() const;
    base::ref_ptr_t<gl_functions_t> functions() const;
    void teardown();

    bool configured() const { return configured_; }
    // The context's buffer is copied with glReadPixels in any case (GLES
    // with a GTK that turns it upside down, or forced).
    bool read_back() const { return read_back_; }
    // The last "draw" copied with glReadPixels (also the choice made for a
    // window GDK paints without GL).
    bool last_read_back() const { return last_read_back_; }
    bool bgra_read_back() const { return bgra_read_back_; }
    bool uses_es() const;
    GdkGLContext* context() const { return context_; }
    void set_renderer_maker(const renderer_maker_t& maker) { maker_ = maker; }
    // 1 asks GDK for a GLES context, 0 for desktop GL, -1 (the start)
    // leaves it to GDK (GDK_GL=gles). Takes effect with the next context.
    void set_use_es(int32_t use_es) { use_es_ = use_es; }
    // Forces the glReadPixels copy in "draw" (benchmarks compare the two).
    void force_read_back(bool on) { force_read_back_ = on; }
    // Leaves every copy to gdk_cairo_draw_from_gl unless the context needs
    // the read-back (benchmarks compare the two).
    void force_gdk_copy(bool on) { gdk_copy_ = on; }
    // How many "draw" signals copied (a part of) a frame.
    uint64_t frames_shown() const { return frames_shown_; }

protected:
    base::logger_t gl_logger_;

private:
    bool handle_configure(GtkWidget* widget, GdkEvent* event);
    void handle_unrealize(GObject* object);
    bool handle_draw(GtkWidget* widget, cairo_t* cr);
    // The glReadPixels copy of the part (x, y, w, h) of the framebuffer
    // (device pixels, y from the bottom) to the origin of `cr`.
    void draw_read_back(cairo_t* cr, int scale, int x, int y, int w, int h);
    bool fail(const char* what);

    GdkGLContext* context_ = nullptr;
    plain_slot_t unrealize_slot_;
    draw_slot_t draw_slot_;
    event_slot_t configure_slot_;
    base::locked_ref_ptr_t<gl_renderer_t> renderer_;
    base::locked_ref_ptr_t<gl_functions_t> functions_;
    uint32_t framebuffer_ = 0;
    uint32_t renderbuffer_ = 0;
    cairo_surface_t* read_back_image_ = nullptr;
    bool framebuffer_made_ = false;
    bool configured_ = false;
    bool read_back_ = false;
    bool bgra_read_back_ = false;
    bool force_read_back_ = false;
    bool gdk_copy_ = false;
    bool last_read_back_ = false;
    bool renderer_failed_ = false;
    int32_t use_es_ = -1;
    uint64_t frames_shown_ = 0;
    renderer_maker_t maker_;
};

}  // namespace ui::session
