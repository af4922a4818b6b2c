// tests/ui/session/helpers/session_demo.cpp: a session page in a host
// window on the display of DISPLAY, driven by a scripted session. The
// peer's picture goes through the real tile encoder (lossless) and the
// page's remote screen; the demo then reads the screen back under the view
// and compares it with the picture.
//
//   ui_session_demo --gl default|gles --scene session|connecting|password|closing
//                   --shot <file.png> [--scale 1|2]
//
// Exit 0 when the scene showed (and, for "session", every pixel under the
// view equals the peer's picture), 1 otherwise, 2 for bad arguments. GLES
// is chosen by setting GDK_GL=gles before GTK starts, the device scale by
// GDK_SCALE; at scale 2 a remote pixel is still one pixel of the screen.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "codec/quality.h"
#include "frontend/view/gl_surface.h"
#include "prot/screen_packets.h"
#include "tests/support/manual_clock.h"
#include "tests/support/wait.h"
#include "tests/ui/session/helpers/screen_source.h"
#include "tests/ui/session/helpers/scripted_session.h"
#include "ui/gui_app.h"
#include "ui/session/remote_screen.h"
#include "ui/session/session_window.h"

// Last: Xlib defines names (None, Bool) that other headers use.
#include <gdk/gdkx.h>

namespace {

constexpr uint32_t pic_w = 480, pic_h = 300;

// Bands of colour and a diagonal pattern, so a shift, a flip or swapped
// channels show.
codec::image_buffer_t peer_picture() {
    codec::image_buffer_t image(pic_w, pic_h, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < pic_h; ++y)
        for (uint32_t x = 0; x < pic_w; ++x) {
            uint8_t* p = image.row(y) + x * 4;
            p[0] = uint8_t((x + y) * 3);                      // B
            p[1] = uint8_t(y < pic_h / 2 ? y * 2 : 255 - y);  // G
            p[2] = uint8_t(x / 2 + (y / 40) * 30);            // R
            p[3] = 0;
        }
    return image;
}

// Runs the main loop until `done` holds and then until `window` has been
// painted once more, so that what `done` announced is on the screen; false
// when the ceiling passed first. A 10 ms timer keeps the loop waking for a
// `done` that another thread makes true.
bool pump_until(GtkWidget* window, const std::function<bool()>& done) {
    const gint64 end = g_get_monotonic_time() + gint64(::test::wait_ceiling_ms) * 1000;
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto run_until = [&](const std::function<bool()>& what) {
        while (!what()) {
            if (g_get_monotonic_time() >= end)
                return false;
            g_main_context_iteration(nullptr, TRUE);
        }
        return true;
    };
    bool ok = run_until(done);
    if (ok && gtk_widget_get_realized(window)) {
        uint32_t painted = 0;
        GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(window));
        const gulong id = g_signal_connect_swapped(
            clock, "after-paint", G_CALLBACK(+[](uint32_t* n) { ++*n; }), &painted);
        gtk_widget_queue_draw(window);
        ok = run_until([&] { return painted > 0; });
        g_signal_handler_disconnect(clock, id);
    }
    g_source_remove(tick);
    return ok;
}

// Dispatches what is pending, without waiting for anything more.
void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

// Pixels under the view that differ from the picture, read from the
// root window in device pixels (the view's rectangle counts them too).
int compare(GtkWidget* area, const base::rect_t& v, const codec::image_buffer_t& picture) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
    const int scale = gtk_widget_get_scale_factor(area);
    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(area));
    XImage* shown = XGetImage(display, DefaultRootWindow(display), ox * scale + v.x1,
                              oy * scale + v.y1, pic_w, pic_h, AllPlanes, ZPixmap);
    if (!shown)
        return int(pic_w * pic_h);
    int wrong = 0;
    for (uint32_t y = 0; y < pic_h; ++y)
        for (uint32_t x = 0; x < pic_w; ++x) {
            const unsigned long s = XGetPixel(shown, int(x), int(y));
            const uint8_t* p = picture.row(y) + x * 4;
            if (((s >> 16) & 0xFF) != p[2] || ((s >> 8) & 0xFF) != p[1] || (s & 0xFF) != p[0])
                ++wrong;
        }
    XDestroyImage(shown);
    return wrong;
}

bool write_shot(GtkWidget* window, const std::string& path) {
    int ox = 0, oy = 0;
    GdkWindow* w = gtk_widget_get_window(window);
    gdk_window_get_origin(w, &ox, &oy);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox, oy,
                                                 gdk_window_get_width(w), gdk_window_get_height(w));
    if (!shot)
        return false;
    const bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string gl = "default", scene = "session", shot, scale = "1";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--gl")
            gl = value;
        else if (key == "--scene")
            scene = value;
        else if (key == "--shot")
            shot = value;
        else if (key == "--scale")
            scale = value;
        else
            return 2;
    }
    if ((gl != "default" && gl != "gles") || (scale != "1" && scale != "2"))
        return 2;
    setenv("GDK_SCALE", scale.c_str(), 1);
    if (gl == "gles")
        setenv("GDK_GL", "gles", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    app::config_store_t config;
    const std::string& defaults = app::config_default_table();
    config.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
    int status = 0;
    {
        ui::gui_app_t app(config);
        test::call_log_t log;
        test::scripted_controller_t controller(log);
        ui::session::session_window_parts_t parts;
        parts.controller = &controller;
        auto page = std::make_unique<ui::session::session_window_t>(app, parts);
        page->build_display_area(base::string_t("demo"));
        // The picture gets the same room in device pixels at either scale;
        // a dialog keeps its room in logical pixels, as a user would see it.
        const int factor = scene == "session" ? std::stoi(scale) : 1;
        gtk_widget_set_size_request(page->drawing_area(), (int(pic_w) + 40) / factor,
                                    (int(pic_h) + 40) / factor);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(window), 760 / factor, 560 / factor);
        gtk_container_add(GTK_CONTAINER(window), page->widget());
        gtk_widget_show_all(window);
        if (!pump_until(window, [&] { return gtk_widget_get_mapped(page->drawing_area()); })) {
            std::fprintf(stderr, "the page was not mapped\n");
            status = 1;
        }

        test::manual_clock_t clock;
        ui::session::remote_screen_parts_t screen_parts;
        screen_parts.host = page.get();
        screen_parts.controller = &controller;
        screen_parts.window = page.get();
        screen_parts.processors = 1;
        screen_parts.clock = &clock;
        screen_parts.make_surface = [&]() -> std::shared_ptr<codec::display_surface_t> {
            page->remote_view().request_rebind();
            return std::make_shared<codec::gl_surface_t>(&app.executor(), &page->remote_view(),
                                                         &page->remote_view(),
                                                         codec::view_mode_actual, &clock);
        };
        auto screen = std::make_unique<ui::session::remote_screen_t>(screen_parts);
        prot::monitor_entry_t monitor;
        monitor.right = int32_t(pic_w);
        monitor.bottom = int32_t(pic_h);
        monitor.primary = true;
        screen->process(*prot::packet_ref_t(new prot::sess_monitor_list_pkt_t(0, {monitor})));
        page->dismiss_dialog();
        const codec::image_buffer_t picture = peer_picture();
        test::screen_source_t peer(codec::quality_t(9, codec::subsampling_444));
        for (const prot::packet_ref_t& p : peer.publish(picture))
            screen->process(*p);
        if (!pump_until(window, [&] { return screen->frames_shown() > 0; })) {
            std::fprintf(stderr, "no frame was shown\n");
            status = 1;
        }

        if (scene == "session") {
            base::rect_t v;
            if (const auto surface = screen->surface())
                surface->view_rect(v);
            const int wrong = compare(page->drawing_area(), v, picture);
            std::printf(
                "gl %s, %s, scale %d, read-back %d, view (%d, %d), frames %llu, "
                "wrong pixels %d\n",
                gl.c_str(), page->remote_view().uses_es() ? "GLES" : "desktop GL",
                gtk_widget_get_scale_factor(page->drawing_area()),
                int(page->remote_view().read_back()), v.x1, v.y1,
                static_cast<unsigned long long>(screen->frames_shown()), wrong);
            if (wrong != 0 || screen->frames_shown() == 0 || peer.failures != 0 ||
                page->remote_view().uses_es() != (gl == "gles") ||
                gtk_widget_get_scale_factor(page->drawing_area()) != std::stoi(scale))
                status = 1;
        } else if (scene == "connecting") {
            page->show_state_dialog(2, result_t{});
        } else if (scene == "password") {
            page->show_password_dialog(false, 1);
        } else if (scene == "closing") {
            page->show_state_dialog(6, result_t(5, 4));
        } else {
            status = 2;
        }
        if (!pump_until(window, [&] { return scene == "session" || page->has_dialog(); })) {
            std::fprintf(stderr, "the dialog did not show\n");
            status = 1;
        }
        if (!shot.empty() && !write_shot(window, shot)) {
            std::fprintf(stderr, "no screenshot written to %s\n", shot.c_str());
            status = 1;
        }
        // The page goes first: its views let a waiting worker go.
        screen->stop();
        screen.reset();
        page.reset();
        gtk_widget_destroy(window);
        drain();
    }
    return status;
}
