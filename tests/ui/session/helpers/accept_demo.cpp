// tests/ui/session/helpers/accept_demo.cpp: the accept window on the
// display of DISPLAY with scripted backend sessions in place of session
// control, brought to one scene and photographed.
//
//   ui_accept_demo --scene request|scam|chat|permissions|disconnected|close
//                  --shot <file.png> [--uid <n>]
//
// `--uid` is the user the window draws itself for (from 1 to 999 it draws
// its own title bar; default: the process's). Exit 0 when the scene
// showed and the picture was written, 1 otherwise, 2 for bad arguments.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "tests/support/wait.h"
#include "tests/ui/session/helpers/scripted_backend.h"
#include "ui/gui_app.h"
#include "ui/session/accept_window.h"
#include "ui/session/session_panel.h"

namespace {

// Runs the main loop until `done` holds (false once the ceiling passed),
// then a second longer so that what it announced is painted.
bool pump_until(const std::function<bool()>& done) {
    const gint64 end = g_get_monotonic_time() + gint64(::test::wait_ceiling_ms) * 1000;
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (g_get_monotonic_time() >= end) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    const gint64 settle = g_get_monotonic_time() + 1000 * 1000;
    while (g_get_monotonic_time() < settle)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return ok;
}

// The screen's rectangle spanning the given toplevels (null ones skipped).
bool write_shot(const std::string& path, std::initializer_list<GtkWidget*> windows) {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = 0, y1 = 0;
    for (GtkWidget* widget : windows) {
        GdkWindow* w = widget ? gtk_widget_get_window(widget) : nullptr;
        if (!w || !gtk_widget_get_mapped(widget))
            continue;
        int ox = 0, oy = 0;
        gdk_window_get_origin(w, &ox, &oy);
        x0 = std::min(x0, ox);
        y0 = std::min(y0, oy);
        x1 = std::max(x1, ox + gdk_window_get_width(w));
        y1 = std::max(y1, oy + gdk_window_get_height(w));
    }
    if (x1 <= x0 || y1 <= y0)
        return false;
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x0, y0, x1 - x0, y1 - y0);
    if (!shot)
        return false;
    const bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return ok;
}

constexpr uint32_t desktop_channels = 0x3D;  // desktop, clipboard, chat, audio, input

}  // namespace

int main(int argc, char** argv) {
    std::string scene, shot;
    uint32_t uid = uint32_t(getuid());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--scene")
            scene = value;
        else if (key == "--shot")
            shot = value;
        else if (key == "--uid")
            uid = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
        else
            return 2;
    }
    const bool known = scene == "request" || scene == "scam" || scene == "chat" ||
                       scene == "permissions" || scene == "disconnected" || scene == "close";
    if (!known || shot.empty())
        return 2;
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
        test::recording_backend_app_t backend;
        test::scripted_backend_session_t session(4294967295u, "bob@qx", "Bob", desktop_channels,
                                                 scene == "scam");
        ui::session::accept_window_t window(app, backend, uid);
        window.create();
        // No window manager places it.
        gtk_window_move(GTK_WINDOW(window.window()), 0, 0);
        window.show();
        const base::ref_ptr_t<service::accept_item_t> item = window.add_session(session);
        if (!item) {
            std::fprintf(stderr, "no page for the session\n");
            return 1;
        }
        item->set_names(base::string_t("AES-256-GCM"), base::string_t("4f:2a:91:c0"));
        item->on_session_event(service::session_event_request, false);
        ui::session::session_panel_t& panel = *window.panel(0);
        std::function<bool()> shown = [&] { return gtk_widget_get_mapped(window.window()); };
        GtkWidget* popup = nullptr;
        if (scene == "scam") {
            shown = [&] { return panel.overlay_shown(); };
        } else if (scene == "chat") {
            session.acceptance = 2;
            item->on_session_event(service::session_event_started, false);
            item->chat_received(base::string_t("Hello! I am connected now."));
            item->chat_sent(base::string_t("Hi Bob, please close the mail program first."));
            item->chat_received(base::string_t("Done, thanks."));
        } else if (scene == "permissions") {
            session.acceptance = 2;
            for (bool& on : session.allowed)
                on = true;
            item->on_session_event(service::session_event_started, false);
            pump_until([&] { return gtk_widget_get_mapped(window.window()); });
            panel.open_more_popup();
            popup = panel.more_popup();
            shown = [&] { return panel.more_popup_shown(); };
        } else if (scene == "disconnected") {
            item->on_session_event(service::session_event_started, false);
            item->on_session_event(service::session_event_closed, false);
            item->clear_session();
        } else if (scene == "close") {
            pump_until([&] { return gtk_widget_get_mapped(window.window()); });
            gtk_window_close(GTK_WINDOW(window.window()));
            shown = [&] { return window.overlay_shown(); };
        }
        if (!pump_until(shown)) {
            std::fprintf(stderr, "the scene %s did not show\n", scene.c_str());
            status = 1;
        }
        if (!write_shot(shot, {window.window(), popup})) {
            std::fprintf(stderr, "no screenshot written to %s\n", shot.c_str());
            status = 1;
        }
        std::printf("scene %s: %zu page(s), session calls %zu\n", scene.c_str(),
                    window.page_count(), session.take().size());
    }
    while (g_main_context_iteration(nullptr, FALSE)) {}
    return status;
}
