// bench/ui_session_bare_gl.h: the least GTK program that shows a remote
// picture through GL: a drawing area whose texture takes the changed
// rectangles with glTexSubImage2D and is drawn with gdk_cairo_draw_from_gl.
// The baseline of the session page's GTK-thread benchmark. GTK main
// thread only.
#pragma once

#include <vector>

#include "base/math/geometry.h"
#include "codec/image_buffer.h"

typedef struct _GtkWidget GtkWidget;

namespace bench {

// A drawing area of width x height (requested) with the state above.
// `blit`: the texture is copied with glBlitFramebuffer into a renderbuffer,
// which GTK draws without reading it back (its fast path); otherwise the
// texture itself is handed to gdk_cairo_draw_from_gl.
// `part` (with `blit`): only the changed rectangles are invalidated and
// only what GTK asks to redraw is copied, as the page does.
GtkWidget* bare_gl_area_new(int width, int height, bool blit, bool part = false);
// Uploads `rects` of `frame` (X8R8G8B8) and queues a draw (in part mode
// none when `rects` is empty); false before the area is realized or when
// GL failed.
bool bare_gl_area_upload(GtkWidget* area, const codec::image_buffer_t& frame,
                         const std::vector<base::rect_t>& rects);

}  // namespace bench
