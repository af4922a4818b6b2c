// tests/ui/abook/helpers/abook_demo.cpp: the address-book entry widgets in
// a host window on the display of DISPLAY, with a view host that prints
// every call it gets, driven through XTest as a user would.
//
//   ui_abook_demo --scene list|big_tiles|small_tiles|menu|rename|
//                         header|popup|chooser
//                 --shot <file.png>
//   ui_abook_demo --live [--namespace <prefix>]
//   ui_abook_demo --identity <picture file> <user name>
//
// Each scene prints the host's calls ("call <operation> <address>") and
// "scene ok" when the widgets showed what it expects; exit 0 then, 1
// otherwise, 2 for bad arguments. The live mode (abook_live.cpp) shows the
// address-book panel over the running service, driven by commands on
// standard input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "frontend/abook/roster_model.h"
#include "tests/ui/abook/doubles.h"
#include "tests/ui/abook/helpers/abook_live.h"
#include "tests/ui/helpers/demo_pump.h"
#include "ui/abook/address_popup.h"
#include "ui/abook/chooser_popup.h"
#include "ui/abook/item_views.h"
#include "ui/gui_app.h"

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

void type(const char* text) {
    for (const char* p = text; *p != 0; ++p) {
        const std::string name = *p == ' ' ? "space" : std::string(1, *p);
        key(XStringToKeysym(name.c_str()));
    }
}

void click(GtkWidget* widget, unsigned button = 1) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    if (!gtk_widget_get_has_window(widget)) {
        x += a.x;
        y += a.y;
    }
    XTestFakeMotionEvent(xdisplay(), -1, x + a.width / 2, y + a.height / 2, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), button, True, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), button, False, CurrentTime);
    XSync(xdisplay(), False);
    pump_idle();
}

// The screen's top-left part: the host window and any popup over it.
bool save_screen(const std::string& file, int width, int height) {
    pump_idle();
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, width, height);
    if (shot == nullptr)
        return false;
    const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
}

ui::abook_item_list_t items;
ui::abook_entry_list_t entries;

void make_page() {
    const struct {
        uint32_t id;
        const char* name;
        const char* alias;
        uint8_t state;
    } rows[] = {{123456789, "Office desktop", "office", 2},
                {234567890, "Home laptop", "", 1},
                {345678901, "", "build-box", 0},
                {456789012, "Reception", "", 2},
                {567890123, "Storage", "store", 1},
                {678901234, "Lab bench", "", 3}};
    for (const auto& r : rows) {
        abook::abook_item_t item;
        item.client_id = r.id;
        item.name = base::string_t(r.name);
        item.alias = base::string_t(r.alias);
        items.push_back(item);
        abook::abook_view_entry_t e = abook::abook_view_entry_t::from_item(item, false);
        e.online_state = r.state;
        entries.push_back(e);
    }
}

class owner_t : public ui::i_address_popup_owner_t, public ui::abook_chooser_listener_t {
public:
    std::vector<std::string> calls;
    void open_address_book() override { calls.push_back("open_address_book"); }
    void connect_to(const base::string_t& address) override {
        calls.push_back(std::string("connect_to ") + address.c_str());
    }
    void select_address_book(uint64_t id) override {
        calls.push_back("select_address_book " + std::to_string(id));
    }
    void create_address_book() override { calls.push_back("create_address_book"); }
    void manage_address_books() override { calls.push_back("manage_address_books"); }
    base::list_t<abook::abook_roster_t> address_books() override {
        base::list_t<abook::abook_roster_t> out;
        uint64_t id = 1;
        for (const char* name : {"Personal", "Support team", "Customers"}) {
            abook::abook_roster_t book{base::string_t(name)};
            book.roster_id = id++;
            out.append(book);
        }
        return out;
    }
};

int run(const std::string& scene, const std::string& shot, ui::gui_app_t& app,
        base::config_store_t& config) {
    test::recording_host_t host;
    owner_t owner;
    const ui::abook_widget_context_t context{app, nullptr, false};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 520);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkWidget* entry = gtk_entry_new();
    GtkWidget* book_button = gtk_button_new_with_label("Address Book");
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(bar), entry, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(bar), book_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

    base::ref_ptr_t<ui::abook_list_view_t> list(new ui::abook_list_view_t(context, &host));
    base::ref_ptr_t<ui::abook_tile_view_t> tiles(new ui::abook_tile_view_t(context, &host));
    const bool tile_scene = scene == "big_tiles" || scene == "small_tiles";
    ui::abook_view_base_t& view = tile_scene ? static_cast<ui::abook_view_base_t&>(*tiles) : *list;
    tiles->set_small_tiles(scene == "small_tiles");
    view.set_items(items, entries);
    view.set_paging_state(ui::paging_first);
    gtk_box_pack_start(GTK_BOX(box), ui::widget_gtk(view), TRUE, TRUE, 0);
    gtk_widget_show_all(window);
    if (!pump_until([&] { return gtk_widget_get_mapped(ui::widget_gtk(view)); })) {
        std::fprintf(stderr, "the view was not mapped\n");
        return 1;
    }
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); }, 5000);

    abook::roster_model_t roster(nullptr, config);
    for (uint32_t id : {123450001u, 123450002u, 678900003u})
        roster.add_session(base::string_t(std::to_string(id).c_str()), id);
    base::ref_ptr_t<ui::address_popup_t> popup(
        new ui::address_popup_t(context, &owner, &roster, nullptr));
    popup->build(&host);
    base::ref_ptr_t<ui::abook_chooser_popup_t> chooser(new ui::abook_chooser_popup_t(app, &owner));
    chooser->build();

    bool ok = false;
    if (scene == "list" || tile_scene) {
        // A click selects, a double click connects.
        GtkWidget* target =
            tile_scene ? ui::widget_gtk(tiles->tile(0).picture()) : list->row(0).content_box();
        click(target);
        click(target);
        pump_until([&] { return !host.calls.empty(); }, 3000);
        ok = view.member(0).is_selected();
    } else if (scene == "menu") {
        click(list->row(1).content_box(), 3);
        ok = pump_until([&] { return gtk_widget_get_mapped(ui::widget_gtk(list->row(1).menu())); });
    } else if (scene == "rename") {
        // The entry menu's Rename opens the field in place of the name; the
        // typed name reaches the host at Return.
        ui::abook_item_row_t& row = list->row(0);
        click(row.content_box(), 3);
        GtkWidget* rename = ui::widget_gtk(row.menu().item(ui::item_menu_entry_t::rename));
        ok = pump_until([&] { return gtk_widget_get_mapped(rename); });
        click(rename);
        ok = ok && pump_until([&] {
                 return row.is_renaming() && gtk_widget_has_focus(row.rename_field());
             });
        gtk_editable_select_region(GTK_EDITABLE(row.rename_field()), 0, -1);
        type("front desk");
        ok = ok && pump_until([&] {
                 return std::string(gtk_entry_get_text(GTK_ENTRY(row.rename_field()))) ==
                        "front desk";
             });
        // The field's last keys reach the screen at the next frames.
        const gint64 drawn = g_get_monotonic_time() + 300 * 1000;
        pump_until([&] { return g_get_monotonic_time() > drawn; });
        save_screen(shot, 800, 520);
        key(XK_Return);
        ok = ok && !row.is_renaming() && std::string(row.item().name.c_str()) == "front desk";
    } else if (scene == "header") {
        click(list->sort_column(0));
        click(list->sort_column(1));
        ok = list->sort_state().key == 1 && list->sort_state().order == 0;
    } else if (scene == "popup") {
        click(entry);
        type("12345");
        popup->show_below(entry, base::string_t(gtk_entry_get_text(GTK_ENTRY(entry))), true);
        ok = pump_until([&] { return popup->is_shown(); }) && popup->row_count() == 2;
    } else if (scene == "chooser") {
        chooser->show_at(book_button);
        ok = pump_until([&] { return chooser->is_visible(); }) && chooser->row_count() == 3;
        pump_idle();
        save_screen(shot, 800, 520);
        click(ui::widget_gtk(chooser->row(1)));
        ok = ok && owner.calls == std::vector<std::string>{"select_address_book 2"};
    } else {
        std::fprintf(stderr, "no scene %s\n", scene.c_str());
        return 2;
    }
    if (scene != "chooser" && scene != "rename")
        save_screen(shot, 800, 520);
    for (const std::string& call : host.calls)
        std::printf("call %s\n", call.c_str());
    for (const std::string& call : owner.calls)
        std::printf("call %s\n", call.c_str());
    if (ok)
        std::printf("scene ok\n");
    std::fflush(stdout);
    popup = base::ref_ptr_t<ui::address_popup_t>();
    chooser = base::ref_ptr_t<ui::abook_chooser_popup_t>();
    gtk_widget_destroy(window);
    list = base::ref_ptr_t<ui::abook_list_view_t>();
    tiles = base::ref_ptr_t<ui::abook_tile_view_t>();
    pump_idle();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--identity")
        return abook_demo::run_identity("", argv[2], argv[3]);
    if (argc >= 2 && std::string(argv[1]) == "--live") {
        std::string prefix;
        if (argc == 4 && std::string(argv[2]) == "--namespace")
            prefix = argv[3];
        else if (argc != 2)
            return 2;
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        return abook_demo::run_live(prefix);
    }
    std::string scene, shot;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], value = argv[i + 1];
        if (k == "--scene")
            scene = value;
        else if (k == "--shot")
            shot = value;
        else
            return 2;
    }
    if (scene.empty() || shot.empty())
        return 2;
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // Two clicks of a loaded machine's XTest still count as one double
    // click.
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 5000, nullptr);
    app::config_store_t config;
    const std::string& defaults = app::config_default_table();
    config.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
    // The recent sessions are stored in the user's file.
    if (const char* home = getenv("HOME"))
        config.add_file_layer(app::config_layer_user,
                              base::string_t((std::string(home) + "/user.conf").c_str()));
    make_page();
    ui::gui_app_t app(config);
    return run(scene, shot, app, config);
}
