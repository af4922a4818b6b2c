// The address-book entry widgets against plain GTK, in one run under a
// private Xvfb, each pair in an offscreen window drawn after every round:
// - 250 entries (the largest page) filled as list rows and as big tiles,
//   against 250 plain GtkBox rows with the same labels and pictures (goal:
//   at most 2x);
// - 250 online states changed in place in the list and the tile view,
//   against setting 250 state icons (goal: at most 1.2x);
// - the suggestion popup refilled for a text over 100 recent sessions and
//   1,024 discovered clients, against copying both lists (goal: at most
//   3x).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/ui_gtk.h"
#include "bench/ui_settings_env.h"
#include "frontend/abook/roster_model.h"
#include "ui/abook/address_popup.h"
#include "ui/abook/item_views.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"

namespace {

constexpr uint32_t page_size = 250;

bench::settings_env_t& env() { return bench::settings_env(); }

ui::abook_widget_context_t context() { return ui::abook_widget_context_t{*env().gui}; }

struct page_t {
    ui::abook_item_list_t items;
    ui::abook_entry_list_t entries;
};

// 250 named entries; `base` keeps two pages apart so that each fill
// rebuilds.
page_t page(uint32_t base, uint8_t state) {
    page_t p;
    for (uint32_t i = 0; i < page_size; ++i) {
        abook::abook_item_t item;
        item.client_id = base + i;
        item.name = base::string_t(base::string_t::format("Computer %u", i));
        item.alias = base::string_t(base::string_t::format("alias-%u", i));
        p.items.push_back(item);
        abook::abook_view_entry_t e = abook::abook_view_entry_t::from_item(item, false);
        e.online_state = state;
        p.entries.push_back(e);
    }
    return p;
}

GtkWidget* offscreen(GtkWidget* child) {
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    bench::drain_gtk();
    return window;
}

template <typename View>
void fill(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    base::ref_ptr_t<View> view(new View(context(), nullptr));
    GtkWidget* window = offscreen(ui::widget_gtk(*view));
    const page_t pages[2] = {page(1000000, 2), page(2000000, 1)};
    uint32_t round = 0;
    for (auto _ : state) {
        const page_t& p = pages[round++ % 2];
        view->set_items(p.items, p.entries);
        bench::drain_gtk();
    }
    if (view->widget_count() != page_size)
        state.SkipWithError("the view showed another count");
    gtk_widget_destroy(window);
    view = base::ref_ptr_t<View>();
    bench::drain_gtk();
}

void abook_fill_list_rows(benchmark::State& state) { fill<ui::abook_list_view_t>(state); }
BENCHMARK(abook_fill_list_rows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

void abook_fill_big_tiles(benchmark::State& state) { fill<ui::abook_tile_view_t>(state); }
BENCHMARK(abook_fill_big_tiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

GdkPixbuf* picture(const ui::embedded_image_t& image, int w, int h) {
    static std::vector<std::unique_ptr<ui::pixbuf_holder_t>> kept;
    kept.push_back(std::make_unique<ui::pixbuf_holder_t>());
    ui::pixbuf_from_data(*kept.back(), image, w, h);
    return ui::pixbuf_gdk(*kept.back());
}

// The baseline of a fill: per entry an event box with a box of the
// picture, the state icon, name, alias and ID labels and the three button
// pictures.
void abook_fill_baseline_gtk_rows(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    GdkPixbuf* pic = picture(ui::images::abook_default, 50, 36);
    GdkPixbuf* online = picture(ui::images::abook_online_on, -1, -1);
    GdkPixbuf* buttons[3] = {picture(ui::images::abook_connect, -1, -1),
                             picture(ui::images::abook_browse, -1, -1),
                             picture(ui::images::abook_menu, -1, -1)};
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* window = offscreen(holder);
    const page_t pages[2] = {page(1000000, 2), page(2000000, 1)};
    GtkWidget* rows = nullptr;
    uint32_t round = 0;
    for (auto _ : state) {
        const page_t& p = pages[round++ % 2];
        if (rows != nullptr)
            gtk_widget_destroy(rows);
        rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
        for (const abook::abook_item_t& item : p.items) {
            GtkWidget* row = gtk_event_box_new();
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
            gtk_container_add(GTK_CONTAINER(row), box);
            gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pic), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(online), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(box), gtk_label_new(item.name.c_str()), TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(box), gtk_label_new(item.alias.c_str()), TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(box), gtk_label_new(std::to_string(item.client_id).c_str()),
                               TRUE, TRUE, 0);
            for (GdkPixbuf* b : buttons)
                gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(b), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(rows), row, FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(holder), rows, FALSE, FALSE, 0);
        gtk_widget_show_all(rows);
        bench::drain_gtk();
    }
    gtk_widget_destroy(window);
    bench::drain_gtk();
}
BENCHMARK(abook_fill_baseline_gtk_rows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

template <typename View>
void states(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    base::ref_ptr_t<View> view(new View(context(), nullptr));
    GtkWidget* window = offscreen(ui::widget_gtk(*view));
    const page_t p = page(1000000, 2);
    view->set_items(p.items, p.entries);
    bench::drain_gtk();
    page_t offline = p;
    for (auto& e : offline.entries)
        e.online_state = 1;
    const std::vector<void*> first = {&view->member(0)};
    uint32_t round = 0;
    for (auto _ : state) {
        view->update_entries(round++ % 2 == 0 ? offline.entries : p.entries);
        bench::drain_gtk();
    }
    if (&view->member(0) != first[0])
        state.SkipWithError("the view rebuilt");
    gtk_widget_destroy(window);
    view = base::ref_ptr_t<View>();
    bench::drain_gtk();
}

void abook_states_list(benchmark::State& state) { states<ui::abook_list_view_t>(state); }
BENCHMARK(abook_states_list)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

void abook_states_tiles(benchmark::State& state) { states<ui::abook_tile_view_t>(state); }
BENCHMARK(abook_states_tiles)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

// The baseline of the state updates: 250 shown icons set to the other
// state's picture.
void abook_states_baseline_icons(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    GdkPixbuf* icons[2] = {picture(ui::images::abook_online_off, -1, -1),
                           picture(ui::images::abook_online_on, -1, -1)};
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    std::vector<GtkWidget*> images;
    for (uint32_t i = 0; i < page_size; ++i) {
        images.push_back(gtk_image_new_from_pixbuf(icons[1]));
        gtk_box_pack_start(GTK_BOX(box), images.back(), FALSE, FALSE, 0);
    }
    GtkWidget* window = offscreen(box);
    uint32_t round = 0;
    for (auto _ : state) {
        GdkPixbuf* icon = icons[round++ % 2];
        for (GtkWidget* image : images)
            gtk_image_set_from_pixbuf(GTK_IMAGE(image), icon);
        bench::drain_gtk();
    }
    gtk_widget_destroy(window);
    bench::drain_gtk();
}
BENCHMARK(abook_states_baseline_icons)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

class peers_t : public ui::i_discovered_peers_t {
public:
    std::vector<abook::abook_entry_t> peers;
    std::vector<abook::abook_entry_t> discovered_peers() const override { return peers; }
};

// 100 recent sessions and 1,024 discovered clients, with IDs that share
// their leading digits so that a typed prefix matches some of each.
struct lists_t {
    std::unique_ptr<abook::roster_model_t> roster;
    peers_t peers;
    lists_t() {
        roster = std::make_unique<abook::roster_model_t>(nullptr, env().config->store());
        roster->clear_recent();
        for (uint32_t i = 0; i < 100; ++i)
            roster->add_session(base::string_t(std::to_string(300000000 + i * 997).c_str()),
                                300000000 + i * 997);
        for (uint32_t i = 0; i < 1024; ++i) {
            abook::abook_entry_t e;
            e.item.client_id = 310000000 + i * 131;
            e.item.name = base::string_t(base::string_t::format("lan-user-%u", i));
            e.item.alias = base::string_t(base::string_t::format("lan-alias-%u", i));
            e.text1 = base::string_t(base::string_t::format("computer-%u", i));
            e.text2 = base::string_t("qx");
            e.word2 = 2;
            peers.peers.push_back(e);
        }
    }
};

lists_t& lists() {
    static lists_t* l = new lists_t;
    return *l;
}

void abook_popup_refill(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    lists_t& l = lists();
    GtkWidget* anchor = gtk_entry_new();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), anchor);
    gtk_widget_show_all(window);
    bench::drain_gtk();
    base::ref_ptr_t<ui::address_popup_t> popup(
        new ui::address_popup_t(context(), nullptr, l.roster.get(), &l.peers));
    popup->build(nullptr);
    // Two texts that each match a few recent sessions and discovered
    // clients, in turn, so that every round refills.
    const base::string_t texts[2] = {base::string_t("3000"), base::string_t("3001")};
    popup->show_below(anchor, texts[0], true);
    bench::drain_gtk();
    uint32_t round = 0;
    size_t shown = 0;
    for (auto _ : state) {
        popup->show_below(anchor, texts[++round % 2], true);
        bench::drain_gtk();
        shown += popup->row_count();
    }
    state.counters["rows"] = double(shown) / double(round == 0 ? 1 : round);
    popup = base::ref_ptr_t<ui::address_popup_t>();
    gtk_widget_destroy(window);
    bench::drain_gtk();
}
BENCHMARK(abook_popup_refill)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

// The baseline of a refill: copying both lists as the popup does.
void abook_popup_baseline_copy(benchmark::State& state) {
    lists_t& l = lists();
    for (auto _ : state) {
        abook::abook_item_list_t recent = l.roster->recent();
        std::vector<abook::abook_entry_t> peers = l.peers.discovered_peers();
        benchmark::DoNotOptimize(recent);
        benchmark::DoNotOptimize(peers);
    }
}
BENCHMARK(abook_popup_baseline_copy)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

}  // namespace
