// tests/ui/session/helpers/solid_picture.h: a page's view drawn in one
// colour and read back from the X screen, for tests that check a frame
// really reached the screen. GTK main thread, under the test's Xvfb.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "codec/image_buffer.h"
#include "frontend/view/gl_surface.h"
#include "tests/ui/ui_fixture.h"
#include "ui/session/remote_view.h"

namespace test {

// Side of the blocks a decoder marks dirty, in pixels.
constexpr int32_t solid_block = 16;

// `rgb` (0xRRGGBB) over the whole picture of view port 0, its blocks
// marked and the picture committed.
inline void fill_picture(codec::gl_surface_t& surface, const base::size_t& size, uint32_t rgb) {
    {
        codec::surface_lock_t write(surface, 1, 0);
        codec::image_buffer_t& image = write.buffer();
        for (int32_t y = 0; y < size.cy; ++y) {
            uint8_t* p = image.row(uint32_t(y));
            for (int32_t x = 0; x < size.cx; ++x, p += 4) {
                p[0] = uint8_t(rgb >> 16);
                p[1] = uint8_t(rgb >> 8);
                p[2] = uint8_t(rgb);
                p[3] = 0xFF;
            }
        }
    }
    for (int32_t r = 0; r < (size.cy + solid_block - 1) / solid_block; ++r)
        for (int32_t c = 0; c < (size.cx + solid_block - 1) / solid_block; ++c)
            surface.mark_dirty(0, uint32_t(c), uint32_t(r));
    (void)surface.commit(0);
}

// 0xRRGGBB of the X screen at the centre of `widget`; ~0 when it cannot
// be read.
inline uint32_t screen_centre(GtkWidget* widget) {
    gdk_display_sync(gdk_display_get_default());
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    GtkAllocation a{};
    gtk_widget_get_allocation(widget, &a);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + a.width / 2,
                                                   oy + a.height / 2, 1, 1);
    if (!pixbuf)
        return ~0u;
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
    const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    g_object_unref(pixbuf);
    return rgb;
}

// Fills the picture with `rgb` and updates the view port: true once the
// view showed a new frame and the screen under `area`'s centre holds it.
inline bool draw_solid(codec::gl_surface_t& surface, ui::session::remote_view_t& view,
                       GtkWidget* area, const base::size_t& size, uint32_t rgb) {
    const uint64_t before = view.frames_shown();
    fill_picture(surface, size, rgb);
    (void)surface.update_view_port(0);
    return pump_until([&] { return view.frames_shown() > before; }) &&
           pump_until([&] { return screen_centre(area) == rgb; });
}

}  // namespace test
