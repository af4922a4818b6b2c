// tests/ui/panels/helpers/panels_demo.cpp: one feature panel in a host
// window on the display of DISPLAY, in one of its states, photographed.
//
//   ui_panels_demo --panel (or --scene) welcome|notices|recordings|wake|playback|
//                          vpn_settings|vpn_connected|vpn_not_allowed|
//                          sysinfo|popover|popover_unavailable|
//                          tunnel_setup|tunnel_resolve
//                  --shot <file.png>
//
// Every panel is built over doubles of the session it would drive; the
// recordings panel lists /tmp/qx-panels-demo-<uid>/Recordings (made here,
// with fixed dates; runs side by side write the same files).
// Prints "panel ok" when the panel showed what the state expects. Exit 0
// then, 1 otherwise, 2 for bad arguments.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "base/text/string.h"
#include "frontend/session/system_info_seam.h"
#include "frontend/session/vpn_control.h"
#include "frontend/session/wake_service.h"
#include "prot/controller_packets.h"
#include "session/tunnel/tcp_tunnel_rules.h"
#include "session/tunnel/tcp_tunnel_script.h"
#include "tests/support/map_store.h"
#include "tests/ui/helpers/demo_pump.h"
#include "ui/gui_app.h"
#include "ui/panels/foss_panel.h"
#include "ui/panels/playback_controls.h"
#include "ui/panels/recordings_panel.h"
#include "ui/panels/status_popover.h"
#include "ui/panels/system_info.h"
#include "ui/panels/tunnel_dialog.h"
#include "ui/panels/vpn_panel.h"
#include "ui/panels/wake_dialog.h"
#include "ui/panels/welcome_panel.h"
#include "vexnet/ip_address.h"

namespace {

using test::pump_idle;
using test::pump_until;

gboolean note_draw(GtkWidget*, cairo_t*, gpointer drawn) {
    ++*static_cast<int*>(drawn);
    return FALSE;
}

bool save_shot(GtkWidget* window, const std::string& file) {
    // Two frames: the first may still lay out what the panel changed last.
    for (int frame = 0; frame < 2; ++frame) {
        int drawn = 0;
        const gulong id = g_signal_connect_after(window, "draw", G_CALLBACK(note_draw), &drawn);
        gtk_widget_queue_draw(window);
        pump_until([&] { return drawn >= 1; }, 5000);
        g_signal_handler_disconnect(window, id);
        pump_idle();
    }
    GdkWindow* w = gtk_widget_get_window(window);
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    if (shot == nullptr)
        return false;
    const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
}

class quiet_wake_service_t final : public session::i_wake_service_t {
public:
    void wake_once(uint32_t, session::i_wake_listener_t*) override {}
    void start_waking(uint32_t, session::i_wake_listener_t*) override {}
    void stop_waking(uint32_t) override {}
    void remove_wake_listener(session::i_wake_listener_t*) override {}
};

class vpn_double_t final : public session::i_vpn_control_t {
public:
    bool vpn_auto_config() override { return false; }
    void set_vpn_auto_config(bool) override {}
    vexnet::ip_address_t vpn_address(session::vpn_address_t which) override {
        const vexnet::ip_address_t addresses[4] = {
            vexnet::ip_address_t::v4(10, 0, 0, 1), vexnet::ip_address_t::v4(10, 0, 0, 2),
            vexnet::ip_address_t::v4(10, 0, 0, 3), vexnet::ip_address_t::v4(255, 255, 255, 0)};
        return addresses[which];
    }
    void set_vpn_address(session::vpn_address_t, const vexnet::ip_address_t&) override {}
    void start_vpn() override {}
    void stop_vpn() override {}
    void add_feature_listener(session::i_permission_listener_t* l) override { listener = l; }
    void remove_feature_listener(session::i_permission_listener_t* l) override {
        if (listener == l)
            listener = nullptr;
    }
    session::i_permission_listener_t* listener = nullptr;
};

// The active session as the popover asks it: it answers at once with
// `record` (null and flags 2: the peer's collector is switched off).
class answering_session_t final : public session::i_status_popover_listener_t {
public:
    answering_session_t(const prot::sysinfo_record_t* record, uint32_t flags)
        : record_(record), flags_(flags) {}
    void request_system_information(session::i_system_info_receiver_t* receiver) override {
        receiver->update_system_info(record_, flags_);
    }
    bool system_information_allowed() override { return true; }
    uint64_t capabilities() override { return uint64_t(1) << 13; }

private:
    const prot::sysinfo_record_t* record_;
    uint32_t flags_;
};

tunnel::tcp_tunnel_rules_t rules_of(uint8_t direction, const std::string& rules) {
    test::map_store_t store;
    store.values[direction == 0 ? "qx.session.tcp_tunneling.fwd.local.42"
                                : "qx.session.tcp_tunneling.bwd.local.42"] = rules;
    return tunnel::tcp_tunnel_rules_t(store, direction, 42, base::string_t());
}

prot::sysinfo_record_t sample_record() {
    prot::sysinfo_record_t r;
    r.texts = {"Board X1", "pc-17", "alice", "", "Linux 6.1", "2.4.0", ""};
    r.bit_width = 64;
    r.memory = uint64_t(16) << 30;
    r.processors = {{"CPU A", 4, {}}, {"CPU B", 2, {}}};
    r.monitors = {{"Dell U2415", 1920, 1200}};
    r.adapters = {{"eth0", "00:11:22:33:44:55", "10.0.0.5", "255.255.255.0", "10.0.0.1", "10.0.0.1",
                   "10.0.0.1"}};
    return r;
}

// A file with a fixed modification time, so that every run lists it alike.
void fixed_file(const std::string& path, bool folder) {
    if (folder) {
        mkdir(path.c_str(), 0755);
    } else if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs("x", f);
        std::fclose(f);
    }
    const timeval times[2] = {{1704103200, 0}, {1704103200, 0}};  // 2024-01-01 10:00 UTC
    utimes(path.c_str(), times);
}

GtkWidget* host_window(GtkWidget* child, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    pump_until([&] { return gtk_widget_get_mapped(child); });
    // Focused in every run: a window in the backdrop draws its headers in
    // other shades.
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); }, 5000);
    pump_idle();
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    std::string panel, shot;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], value = argv[i + 1];
        if (k == "--panel" || k == "--scene")
            panel = value;
        else if (k == "--shot")
            shot = value;
        else
            return 2;
    }
    if (panel.empty() || shot.empty())
        return 2;
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("TZ", "UTC", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // The pointer where no panel is: a hovered header or button would make
    // two runs differ.
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
        gdk_device_warp(pointer, gdk_screen_get_default(), 1270, 1015);
    gdk_display_sync(gdk_display_get_default());
    // A blinking caret or a state change still fading in would make two
    // runs differ.
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, "gtk-enable-animations",
                 FALSE, nullptr);
    app::config_store_t config;
    const std::string& defaults = app::config_default_table();
    config.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
    bool ok = false;
    bool known = true;
    {
        ui::gui_app_t app(config);
        GtkWidget* window = nullptr;
        // The panel shown, released before its window goes.
        base::ref_ptr_t<ui::widget_t> kept;
        base::ref_ptr_t<ui::panels::session_status_popover_t> popover;
        GtkWidget* anchor_window = nullptr;
        const prot::sysinfo_record_t record = sample_record();
        answering_session_t session_available(&record, 0);
        answering_session_t session_off(nullptr, 2);
        quiet_wake_service_t wake;
        vpn_double_t vpn;
        if (panel == "welcome") {
            auto* p = new ui::panels::welcome_panel_t(app, {}, false);
            kept = p;
            window = host_window(ui::widget_gtk(*p), 1200, 900);
            ok = gtk_widget_get_visible(ui::widget_gtk(p->start_button()));
        } else if (panel == "notices") {
            auto* p = new ui::panels::foss_panel_t(app);
            kept = p;
            window = host_window(ui::widget_gtk(*p), 900, 600);
            p->on_shown();
            ok = ui::panels::foss_notices_size() > 0;
        } else if (panel == "recordings") {
            // A path of the same length in every run: the picture shows it.
            const std::string top = "/tmp/qx-panels-demo-" + std::to_string(getuid());
            const std::string folder = top + "/Recordings";
            fixed_file(top, true);
            fixed_file(folder, true);
            fixed_file(folder + "/old", true);
            fixed_file(folder + "/talk.quenlix", false);
            fixed_file(folder + "/talk.quenlix.txt", false);
            fixed_file(folder + "/notes.txt", false);
            fixed_file(folder, true);
            (void)config.set_text(7, base::string_t("qx.recording.path_cfg"), base::string_t("1"));
            auto* p = new ui::panels::recordings_panel_t(app, {}, folder);
            kept = p;
            window = host_window(ui::widget_gtk(*p), 800, 500);
            ok = pump_until([&] {
                return p->pane().shown_names() ==
                       std::vector<std::string>{"..", "old", "talk.quenlix"};
            });
        } else if (panel == "wake") {
            auto* p = new ui::panels::wake_dialog_t(app, wake, 42, true);
            kept = p;
            window = host_window(ui::widget_gtk(*p), 600, 300);
            ok = true;
        } else if (panel == "playback") {
            auto* p = new ui::panels::playback_controls_t(app);
            kept = p;
            p->set_duration(3723000);
            p->set_position(1200000);
            p->set_mark(1500000);
            p->set_mark_shown(true);
            window = host_window(ui::widget_gtk(*p), 700, 80);
            ok = p->position() == 1200000;
        } else if (panel == "vpn_settings" || panel == "vpn_connected" ||
                   panel == "vpn_not_allowed") {
            auto* p = new ui::panels::vpn_panel_t(app, vpn);
            kept = p;
            // Shown first: showing the window shows every child, also
            // those a state hides.
            window = host_window(ui::widget_gtk(*p), 700, 500);
            if (panel == "vpn_connected") {
                p->update_status(ui::panels::vpn_panel_t::connected, 0, false);
                p->update_traffic(5000, 1048576);
                p->update_addresses(vexnet::ip_address_t::v4(192, 168, 7, 1),
                                    vexnet::ip_address_t::v4(192, 168, 7, 2));
            } else if (panel == "vpn_not_allowed" && vpn.listener) {
                vpn.listener->permission_changed(ui::panels::vpn_panel_t::vpn_feature,
                                                 ui::panels::vpn_panel_t::supported_bit);
            }
            pump_idle();
            const uint32_t expected = panel == "vpn_connected" ? ui::panels::vpn_panel_t::connected
                                                               : ui::panels::vpn_panel_t::offline;
            const bool message = panel == "vpn_not_allowed";
            ok = p->state() == expected &&
                 gtk_widget_get_visible(ui::widget_gtk(p->message_box())) == message &&
                 bool(gtk_widget_is_visible(ui::widget_gtk(p->start_button()))) == !message;
        } else if (panel == "sysinfo") {
            auto* p = new ui::panels::system_info_view_t(app);
            kept = p;
            ok = p->fill(&record, 0, true, true);
            window = host_window(ui::widget_gtk(*p), 850, -1);
        } else if (panel == "popover" || panel == "popover_unavailable") {
            // The popover is a window of its own below an anchor; its
            // picture is that window's.
            anchor_window = host_window(gtk_button_new_with_label("123 456 789"), 300, 30);
            popover = new ui::panels::session_status_popover_t(app);
            popover->build();
            ui::panels::status_identity_t identity;
            identity.verified = panel == "popover";
            identity.client_id = 123456789;
            identity.alias = base::string_t("<b>alice</b> & co");
            std::vector<uint32_t> permissions(13, 0x09);
            permissions[1] = 0x08;  // sound supported, not allowed
            popover->set_identity(identity, permissions);
            popover->set_remote_time(base::string_t("01:02:03"));
            popover->set_privacy(true);
            popover->set_system_info_supported(true);
            const bool available = panel == "popover";
            popover->set_listener(available ? &session_available : &session_off);
            popover->show_below(gtk_bin_get_child(GTK_BIN(anchor_window)));
            window = ui::widget_gtk(*popover);
            const int height = available ? ui::panels::system_info_view_t::available_height
                                         : ui::panels::system_info_view_t::unavailable_height;
            ok = pump_until([&] {
                int w = 0, h = 0;
                gtk_window_get_size(GTK_WINDOW(window), &w, &h);
                return popover->is_shown() && h == height;
            });
            if (!ok) {
                int w = 0, h = 0;
                gtk_window_get_size(GTK_WINDOW(window), &w, &h);
                std::fprintf(stderr, "popover %s, %dx%d\n",
                             popover->is_shown() ? "shown" : "hidden", w, h);
            }
        } else if (panel == "tunnel_setup" || panel == "tunnel_resolve") {
            const bool resolve = panel == "tunnel_resolve";
            auto* p = new ui::panels::tcp_tunnel_dialog_t(
                app, nullptr,
                resolve ? ui::panels::tcp_tunnel_dialog_t::mode_resolve
                        : ui::panels::tcp_tunnel_dialog_t::mode_setup,
                rules_of(0, resolve ? "8080@localhost:80,8080@web:81," : "8080@localhost:80,"),
                rules_of(1, "5900@localhost:5901,"), tunnel::tcp_tunnel_script_t());
            kept = p;
            window = host_window(ui::widget_gtk(*p), 900, 650);
            ok = true;
        } else {
            known = false;
        }
        if (!known) {
            std::fprintf(stderr, "no panel %s\n", panel.c_str());
            return 2;
        }
        if (!save_shot(window, shot)) {
            std::fprintf(stderr, "no screenshot written\n");
            ok = false;
        }
        // The panel lets go of its widgets while they still stand.
        if (popover) {
            popover->set_listener(nullptr);
            popover->hide();
            popover.reset();
        } else {
            kept.reset();
            pump_idle();
            gtk_widget_destroy(window);
        }
        if (anchor_window)
            gtk_widget_destroy(anchor_window);
        pump_idle();
    }
    std::printf("%s\n", ok ? "panel ok" : "panel wrong");
    return ok ? 0 : 1;
}
