// The connect panel's favourites section against plain GTK, in one run
// under a private Xvfb, each in an offscreen window drawn after every
// round: 1,000 favourites shown whole as big tiles (show all, view mode 0),
// rebuilt by refresh_sections, against a GtkFlowBox refilled with 1,000
// tiles of the same parts (picture, state icon, name, menu picture). Each
// timed round replaces the 1,000 tiles the last one showed. Goal: at most
// 2x.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/ui_gtk.h"
#include "bench/ui_main_doubles.h"
#include "bench/ui_settings_env.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"
#include "ui/main/connect_panel.h"

namespace {

constexpr uint32_t favourite_count = 1000;

std::vector<abook::abook_item_t> favourites(uint32_t base) {
    std::vector<abook::abook_item_t> out;
    for (uint32_t i = 0; i < favourite_count; ++i) {
        abook::abook_item_t item;
        item.client_id = base + i;
        item.name = base::string_t(base::string_t::format("Computer %u", i));
        out.push_back(item);
    }
    return out;
}

struct roster_t : ui::main::roster_source_t {
    std::vector<abook::abook_item_t> list;
    abook::abook_item_t find(const base::string_t&) const override { return {}; }
    bool is_favourite(const abook::abook_item_t&) const override { return true; }
    void toggle_favourite(const abook::abook_item_t&) override {}
    std::vector<abook::abook_item_t> favourites() const override { return list; }
    std::vector<abook::abook_item_t> recent() const override { return {}; }
    void set_favourite(const abook::abook_item_t&, bool) override {}
    void remove_recent(const abook::abook_item_t&) override {}
    void rename(const abook::abook_item_t&, const base::string_t&) override {}
};

GtkWidget* offscreen(GtkWidget* child) {
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    bench::drain_gtk();
    return window;
}

void main_sections_refresh_1000_favourites(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    roster_t roster;
    bench::idle_frontend_t frontend;
    ui::main::connect_page_parts_t page_parts;
    page_parts.frontend = &frontend;
    ui::main::connect_page_t page(page_parts);
    ui::main::connect_panel_parts_t parts;
    parts.actions = &page;
    parts.frontend = &frontend;
    parts.roster = &roster;
    auto panel = std::make_unique<ui::main::connect_panel_t>(*bench::settings_env().gui, parts);
    panel->toggle_show_all(ui::main::connect_panel_t::section_favourites);
    GtkWidget* window = offscreen(panel->widget());
    const std::vector<abook::abook_item_t> lists[2] = {favourites(1000000), favourites(2000000)};
    uint32_t round = 0;
    // Every timed round replaces 1,000 shown tiles: the first build, from
    // an empty section, is left out (as the baseline's is).
    auto refresh = [&] {
        roster.list = lists[round++ % 2];
        panel->refresh_sections(0);
        bench::drain_gtk();
    };
    refresh();
    for (auto _ : state)
        refresh();
    if (panel->section_tile_count(ui::main::connect_panel_t::section_favourites) != favourite_count)
        state.SkipWithError("the section showed another count");
    gtk_container_remove(GTK_CONTAINER(window), panel->widget());
    gtk_widget_destroy(window);
    panel.reset();
    bench::drain_gtk();
}
BENCHMARK(main_sections_refresh_1000_favourites)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

GdkPixbuf* picture(const ui::embedded_image_t& image, int w, int h) {
    static std::vector<std::unique_ptr<ui::pixbuf_holder_t>> kept;
    kept.push_back(std::make_unique<ui::pixbuf_holder_t>());
    ui::pixbuf_from_data(*kept.back(), image, w, h);
    return ui::pixbuf_gdk(*kept.back());
}

void main_sections_baseline_gtk_flow_box(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    GdkPixbuf* pic = picture(ui::images::abook_default, 160, 100);
    GdkPixbuf* online = picture(ui::images::abook_online_on, -1, -1);
    GdkPixbuf* menu = picture(ui::images::abook_menu, -1, -1);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(scrolled), holder);
    GtkWidget* window = offscreen(scrolled);
    const std::vector<abook::abook_item_t> lists[2] = {favourites(1000000), favourites(2000000)};
    GtkWidget* flow = nullptr;
    uint32_t round = 0;
    auto refill = [&] {
        if (flow)
            gtk_widget_destroy(flow);
        flow = gtk_flow_box_new();
        gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(flow), TRUE);
        gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(flow), GTK_SELECTION_NONE);
        for (const auto& item : lists[round % 2]) {
            GtkWidget* tile = gtk_event_box_new();
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
            gtk_container_add(GTK_CONTAINER(tile), box);
            gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pic), FALSE, FALSE, 0);
            GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
            gtk_box_pack_start(GTK_BOX(line), gtk_image_new_from_pixbuf(online), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(line), gtk_label_new(item.name.c_str()), TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(line), gtk_image_new_from_pixbuf(menu), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(box), line, FALSE, FALSE, 0);
            gtk_container_add(GTK_CONTAINER(flow), tile);
        }
        ++round;
        gtk_box_pack_start(GTK_BOX(holder), flow, FALSE, FALSE, 0);
        gtk_widget_show_all(flow);
        bench::drain_gtk();
    };
    refill();
    for (auto _ : state)
        refill();
    gtk_widget_destroy(window);
    bench::drain_gtk();
}
BENCHMARK(main_sections_baseline_gtk_flow_box)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
