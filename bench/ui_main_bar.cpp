// The main bar's costs against plain GTK, in one run under a private Xvfb:
// - the display menu's refresh and popup (and popdown) against a plain
//   GtkMenu of as many items popped up with gtk_menu_popup_at_widget
//   (goal: at most 2x);
// - 1,000 panel switches cycling the connect panel, settings, the address
//   book and a session tab (kinds 0, 5, 8, 10) against showing and hiding
//   the same widgets of the bar directly, as each switch leaves them
//   (goal: at most 2x);
// - drawing a 500 x 300 picture tile (a channel-102 message) against
//   cairo_paint of the same picture (goal: at most 1.5x).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <vector>

#include "bench/ui_gtk.h"
#include "bench/ui_settings_env.h"
#include "tests/ui/main/helpers/bar_doubles.h"
#include "tests/ui/message_table.h"
#include "ui/gui_app.h"
#include "ui/main/main_bar.h"
#include "ui/main/session_menus.h"
#include "ui/message_tile.h"

namespace {

constexpr int switches = 1000;
constexpr int tile_width = 500, tile_height = 300;

GtkWidget* shown_window(GtkWidget* child, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    bench::drain_gtk();
    return window;
}

// ---- display menu ----

void main_bar_display_menu_popup(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    test::bar_log_t log;
    test::recording_session_t session(log);
    session.active = true;
    GtkWidget* anchor = gtk_button_new_with_label("Display");
    GtkWidget* window = shown_window(anchor, 200, 50);
    auto menu = std::make_unique<ui::main::display_menu_t>(*bench::settings_env().gui, &session);
    menu->build();
    for (auto _ : state) {
        menu->popup(anchor);
        bench::drain_gtk();
        gtk_menu_popdown(GTK_MENU(menu->menu_widget()));
        bench::drain_gtk();
    }
    state.counters["items"] = double(menu->entries().size());
    menu.reset();
    gtk_widget_destroy(window);
    bench::drain_gtk();
}
BENCHMARK(main_bar_display_menu_popup)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

void main_bar_baseline_plain_menu_popup(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    GtkWidget* anchor = gtk_button_new_with_label("Display");
    GtkWidget* window = shown_window(anchor, 200, 50);
    // As many items as the display menu holds: entries and separators.
    test::bar_log_t log;
    test::recording_session_t session(log);
    ui::main::display_menu_t counted(*bench::settings_env().gui, &session);
    counted.build();
    const size_t count = counted.entries().size();
    GtkWidget* menu = gtk_menu_new();
    for (size_t i = 0; i < count; ++i) {
        GtkWidget* item = gtk_menu_item_new_with_label("Entry of the menu");
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    for (auto _ : state) {
        gtk_menu_popup_at_widget(GTK_MENU(menu), anchor, GDK_GRAVITY_SOUTH_WEST,
                                 GDK_GRAVITY_NORTH_WEST, nullptr);
        bench::drain_gtk();
        gtk_menu_popdown(GTK_MENU(menu));
        bench::drain_gtk();
    }
    state.counters["items"] = double(count);
    gtk_widget_destroy(menu);
    gtk_widget_destroy(window);
    bench::drain_gtk();
}
BENCHMARK(main_bar_baseline_plain_menu_popup)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);

// ---- panel switches ----

// The connect panel, settings, the address book and a session tab.
constexpr std::array<uint32_t, 4> cycle = {ui::main::panel_connect, ui::main::panel_settings,
                                           ui::main::panel_address_book, ui::main::panel_session};

struct bar_env_t {
    test::bar_doubles_t doubles;
    std::unique_ptr<ui::main::main_bar_t> bar;
    GtkWidget* window = nullptr;
    bar_env_t() {
        doubles.session.active = true;
        bar = std::make_unique<ui::main::main_bar_t>(*bench::settings_env().gui, doubles.parts());
        bar->build(false);
        window = shown_window(ui::widget_gtk(*bar), 1200, -1);
    }
    ~bar_env_t() {
        gtk_widget_destroy(window);
        bar.reset();
        bench::drain_gtk();
    }
};

void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    out.push_back(widget);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer list) {
                collect(child, *static_cast<std::vector<GtkWidget*>*>(list));
            },
            &out);
}

void main_bar_1000_panel_switches(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    bar_env_t env;
    for (auto _ : state) {
        for (int i = 0; i < switches; ++i)
            env.bar->show_panel(cycle[size_t(i) % cycle.size()], 0);
        bench::drain_gtk();
        env.doubles.log.clear();  // the doubles' record, not the bar's work
    }
}
BENCHMARK(main_bar_1000_panel_switches)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The same widgets shown and hidden directly: every widget of the bar
// whose visibility changes along the cycle, set as each switch leaves it
// (read once from the bar itself).
void main_bar_baseline_show_hide_directly(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    bar_env_t env;
    std::vector<GtkWidget*> all;
    collect(ui::widget_gtk(*env.bar), all);
    std::vector<std::vector<bool>> shown;
    for (uint32_t kind : cycle) {
        env.bar->show_panel(kind, 0);
        std::vector<bool> row;
        for (GtkWidget* w : all)
            row.push_back(gtk_widget_get_visible(w));
        shown.push_back(row);
    }
    std::vector<GtkWidget*> parts;
    std::vector<std::vector<bool>> rows(shown.size());
    for (size_t p = 0; p < all.size(); ++p) {
        bool changes = false;
        for (const auto& row : shown)
            changes = changes || row[p] != shown[0][p];
        if (!changes)
            continue;
        parts.push_back(all[p]);
        for (size_t k = 0; k < shown.size(); ++k)
            rows[k].push_back(shown[k][p]);
    }
    for (auto _ : state) {
        for (int i = 0; i < switches; ++i) {
            const std::vector<bool>& row = rows[size_t(i) % rows.size()];
            for (size_t p = 0; p < parts.size(); ++p)
                gtk_widget_set_visible(parts[p], row[p]);
        }
        bench::drain_gtk();
    }
    state.counters["widgets"] = double(parts.size());
}
BENCHMARK(main_bar_baseline_show_hide_directly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// ---- picture tile ----

GdkPixbuf* picture_pixbuf() {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1000, 600);
    // A gradient, so that scaling has work to do.
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1000; ++x) {
            guchar* p = pixels + y * stride + x * 3;
            p[0] = guchar(x), p[1] = guchar(y), p[2] = guchar(x + y);
        }
    return picture;
}

base::shared_buffer_t png_of(GdkPixbuf* picture) {
    gchar* bytes = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(picture, &bytes, &length, "png", nullptr, nullptr))
        return {};
    base::shared_buffer_t out{uint32_t(length)};
    out.copy_from_bounded(bytes, uint32_t(length));
    g_free(bytes);
    return out;
}

void main_bar_draw_picture_tile(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    test::message_table_t source;
    GdkPixbuf* picture = picture_pixbuf();
    ui::inapp_message_t m;
    m.id = base::string_t("bench");
    m.channel = 102;
    m.kind = ui::inapp_message_t::kind_picture;
    m.picture = png_of(picture);
    g_object_unref(picture);
    auto tile = std::make_unique<ui::message_tile_t>(*bench::settings_env().gui, source, 0);
    tile->set_message(m);
    GtkWidget* window = shown_window(ui::widget_gtk(*tile), -1, -1);
    GtkWidget* widget = ui::widget_gtk(*tile);
    if (gtk_widget_get_allocated_width(widget) != tile_width ||
        gtk_widget_get_allocated_height(widget) != tile_height)
        state.SkipWithError("the tile has another size");
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tile_width, tile_height);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        gtk_widget_draw(widget, cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    cairo_surface_destroy(surface);
    gtk_widget_destroy(window);
    tile.reset();
    bench::drain_gtk();
}
BENCHMARK(main_bar_draw_picture_tile)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

void main_bar_baseline_cairo_paint_picture(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    GdkPixbuf* picture = picture_pixbuf();
    // The tile shows the picture at 500 x 300: the same scaled copy.
    GdkPixbuf* shown =
        gdk_pixbuf_scale_simple(picture, tile_width, tile_height, GDK_INTERP_BILINEAR);
    g_object_unref(picture);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tile_width, tile_height);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        gdk_cairo_set_source_pixbuf(cr, shown, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    cairo_surface_destroy(surface);
    g_object_unref(shown);
}
BENCHMARK(main_bar_baseline_cairo_paint_picture)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
