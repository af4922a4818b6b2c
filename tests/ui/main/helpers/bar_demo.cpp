// tests/ui/main/helpers/bar_demo.cpp: the main bar in a host window on the
// display of DISPLAY, with recording doubles for the main window and the
// front end, driven through XTest as a user would.
//
//   ui_bar_demo --scene connect|session|settings|address_book|playback|
//                       menu_keyboard|menu_display|menu_actions|
//                       menu_permissions|menu_application|alias
//               --shot <file.png>
//
// The menu scenes click the menu's button in a session tab with a
// recording session and photograph the screen under the bar.
// "connect" types a client ID into the entry and presses Return; the demo
// prints the front end's calls. "alias" types a name into the alias set-up
// page (a window of its own), answers its look-up as free, clicks Register
// and answers the registration. Every scene prints "scene ok" when the bar
// showed what the scene expects. Exit 0 then, 1 otherwise, 2 for bad
// arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "tests/ui/helpers/demo_pump.h"
#include "tests/ui/main/helpers/bar_doubles.h"
#include "ui/gui_app.h"
#include "ui/main/alias_panel.h"
#include "ui/main/main_bar.h"

// Last: Xlib defines names (None, Bool) that other headers use.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using test::pump_idle;
using test::pump_until;

Display* xdisplay() { return gdk_x11_get_default_xdisplay(); }

void key(unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(xdisplay(), keysym);
    XTestFakeKeyEvent(xdisplay(), code, True, CurrentTime);
    XTestFakeKeyEvent(xdisplay(), code, False, CurrentTime);
    XSync(xdisplay(), False);
    pump_idle();
}

void click(GtkWidget* widget) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    if (!gtk_widget_get_has_window(widget)) {
        x += a.x;
        y += a.y;
    }
    XTestFakeMotionEvent(xdisplay(), -1, x + a.width / 2, y + a.height / 2, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
    XSync(xdisplay(), False);
    pump_idle();
}

gboolean note_draw(GtkWidget*, cairo_t*, gpointer drawn) {
    ++*static_cast<int*>(drawn);
    return FALSE;
}

// After the window has painted what the scene set up.
bool save_shot(GtkWidget* window, const std::string& file) {
    int drawn = 0;
    const gulong id = g_signal_connect_after(window, "draw", G_CALLBACK(note_draw), &drawn);
    gtk_widget_queue_draw(window);
    pump_until([&] { return drawn >= 1; }, 5000);
    g_signal_handler_disconnect(window, id);
    pump_idle();
    GdkWindow* w = gtk_widget_get_window(window);
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    if (shot == nullptr)
        return false;
    const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
}

// The screen's top-left part (the bar and a menu under it).
bool save_screen(const std::string& file, int width, int height) {
    pump_idle();
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    if (shot == nullptr)
        return false;
    const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
}

gboolean note_map(GtkWidget*, GdkEvent*, gpointer drawn) {
    ++*static_cast<int*>(drawn);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scene = "connect", shot;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], value = argv[i + 1];
        if (k == "--scene")
            scene = value;
        else if (k == "--shot")
            shot = value;
        else
            return 2;
    }
    if (shot.empty())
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
    bool ok = false;
    {
        ui::gui_app_t app(config);
        test::bar_doubles_t doubles;
        ui::main::main_bar_t bar(app, doubles.parts());
        bar.build(false);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(window), 1100, -1);
        gtk_container_add(GTK_CONTAINER(window), ui::widget_gtk(bar));
        gtk_widget_show(window);
        bar.show_panel(ui::main::panel_connect, 0);
        bar.set_relay_state_icon(1);
        if (!pump_until([&] { return gtk_widget_get_mapped(bar.entry_field()); })) {
            std::fprintf(stderr, "the bar was not mapped\n");
            return 1;
        }
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
        pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); }, 5000);

        if (scene == "connect") {
            click(bar.entry_field());
            pump_until([&] { return gtk_widget_has_focus(bar.entry_field()); });
            for (const char* k : {"1", "2", "3", "space", "4", "5", "6", "space", "7", "8", "9"})
                key(XStringToKeysym(k));
            pump_until([&] { return bar.entry_text() == "123 456 789"; });
            save_shot(window, shot);
            key(XStringToKeysym("Return"));
            ok = pump_until([&] { return doubles.frontend.session; });
            for (const std::string& call : doubles.log)
                std::printf("call %s\n", call.c_str());
        } else if (scene == "session") {
            doubles.session.active = true;
            doubles.session.recording_can = true;
            doubles.session.recording = true;
            gtk_entry_set_text(GTK_ENTRY(bar.entry_field()), "123 456 789");
            bar.show_panel(ui::main::panel_session, 0);
            bar.set_session_state(1);
            bar.set_route(false);
            const char fingerprint[] = {0x0a, char(0xff)};
            bar.set_cipher(base::string_t("AES-256"), base::string_t::from_bytes(fingerprint, 2));
            bar.set_privacy(true);
            bar.set_activity_first(true);
            bar.start_chat_blink();
            pump_idle();
            ok = bar.button_shown(ui::main::main_bar_t::button_t::record_stop) &&
                 !bar.button_shown(ui::main::main_bar_t::button_t::record_start) &&
                 bar.entry_text() == "123 456 789";
            save_shot(window, shot);
            bar.stop_chat_blink();
        } else if (scene == "settings") {
            bar.show_panel(ui::main::panel_settings, 17);
            ok = bar.entry_text() == "Settings/Security";
            save_shot(window, shot);
        } else if (scene == "address_book") {
            bar.show_panel(ui::main::panel_address_book, 0);
            ok = bar.is_shown(bar.header_box()) && !bar.is_shown(bar.entry_group());
            save_shot(window, shot);
        } else if (scene == "playback") {
            bar.set_playback_view(true);
            bar.show_panel(ui::main::panel_session, 0);
            ok = bar.entry_text().empty();
            save_shot(window, shot);
        } else if (scene.rfind("menu_", 0) == 0) {
            using button_t = ui::main::main_bar_t::button_t;
            const struct {
                const char* name;
                button_t button;
                ui::main::i_bar_menu_t* menu;
            } menus[] = {
                {"menu_keyboard", button_t::keyboard, &bar.keyboard_menu()},
                {"menu_display", button_t::display, &bar.display_menu()},
                {"menu_actions", button_t::actions, &bar.actions_menu()},
                {"menu_permissions", button_t::permissions, &bar.permissions_menu()},
                {"menu_application", button_t::main_menu, &bar.application_menu()},
            };
            doubles.session.active = true;
            doubles.session.os_kind = 6;
            doubles.session.recording_can = true;
            doubles.session.recording = true;
            doubles.session.split = true;
            doubles.session.screenshot_can = true;
            doubles.session.input = test::feature_bits(11);
            doubles.session.clipboard = test::feature_bits(11);
            doubles.session.audio = test::feature_bits(1);
            gtk_entry_set_text(GTK_ENTRY(bar.entry_field()), "123 456 789");
            bar.show_panel(ui::main::panel_session, 0);
            bar.set_session_state(1);
            for (const auto& m : menus) {
                if (scene != m.name)
                    continue;
                GtkWidget* menu = m.menu->menu_widget();
                GtkWidget* top = gtk_widget_get_toplevel(menu);
                int drawn = 0;
                g_signal_connect_after(top, "map-event", G_CALLBACK(note_map), &drawn);
                pump_until(
                    [&] { return gtk_widget_get_mapped(ui::widget_gtk(*bar.button(m.button))); });
                click(ui::widget_gtk(*bar.button(m.button)));
                ok = pump_until([&] { return gtk_widget_get_mapped(menu) && drawn > 0; }, 20000);
                pump_idle();
                save_screen(shot, 1280, 560);
                gtk_menu_popdown(GTK_MENU(menu));
                ok = ok && pump_until([&] {
                         return std::find(doubles.log.begin(), doubles.log.end(), "popup_hidden") !=
                                doubles.log.end();
                     });
            }
        } else if (scene == "alias") {
            std::vector<std::string> sent;
            ui::main::alias_client_t::senders_t senders;
            senders.lookup = [&sent](const base::string_t& a) {
                sent.push_back(std::string("lookup ") + a.c_str());
            };
            senders.registration = [&sent](const base::string_t& a) {
                sent.push_back(std::string("register ") + a.c_str());
            };
            ui::main::alias_client_t client(senders);
            ui::main::claim_alias_panel_t::options_t options;
            options.suggestion = [] { return base::string_t(); };
            ui::main::claim_alias_panel_t panel(app, &client, options);
            GtkWidget* page = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_move(GTK_WINDOW(page), 0, 0);
            gtk_window_set_default_size(GTK_WINDOW(page), 900, 400);
            gtk_container_add(GTK_CONTAINER(page), ui::widget_gtk(panel));
            gtk_widget_show_all(page);
            pump_until([&] { return gtk_widget_get_mapped(panel.entry()); });
            gdk_window_focus(gtk_widget_get_window(page), GDK_CURRENT_TIME);
            click(panel.entry());
            for (const char* k : {"d", "e", "m", "o"})
                key(XStringToKeysym(k));
            ok = pump_until([&] { return !sent.empty(); }, 10000);
            vexnet::peer_info_t nobody;
            client.deliver_lookup(result_t::make_vexnet(5), nobody,
                                  vexnet::address_t::from_alias(base::string_t("demo@qx")));
            pump_until([&] { return gtk_widget_get_sensitive(panel.register_button()); });
            click(panel.register_button());
            ok = ok && pump_until([&] { return sent.size() == 2; });
            client.deliver_registration(result_t::make_vexnet(1), base::string_t("demo@qx"));
            ok = ok && pump_until([&] {
                     return panel.status_text() == "The alias demo@qx has been registered.";
                 });
            save_shot(page, shot);
            for (const std::string& call : sent)
                std::printf("call %s\n", call.c_str());
            gtk_widget_destroy(page);
            pump_idle();
        } else {
            gtk_widget_destroy(window);
            return 2;
        }
        gtk_widget_destroy(window);
        pump_idle();
    }
    std::printf(ok ? "scene ok\n" : "scene failed\n");
    return ok ? 0 : 1;
}
