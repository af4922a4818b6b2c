// The address-book panel's parts against plain GTK, in one run under a
// private Xvfb, each in an offscreen window drawn after every round. The
// *_in_turn, view switch and page change benchmarks time a figure and its
// baseline in turn (counters figure_ms, baseline_ms, ratio), so that the
// machine's load falls on both:
// - the tag column rebuilt for 1,000 tags three levels deep (every node
//   expanded), against packing 1,000 boxes with a label each (goal: at
//   most 2x); apart once with the same tags (what a burst of entry changes
//   brings) and once alternating with a book where a tenth of the tags
//   are others and another tenth have new counts; in turn the latter;
// - the panel over a model in memory switching between the list and the
//   big tiles with 250 entries, the view switched to holding another page
//   (so that it fills anew), against the view's own fill with another
//   page (goal: at most 1.2x); a switch to a view that still holds the
//   page is reported apart;
// - the front end's share of a page change (20 entries, the page size of
//   abook_bench's relay figure): from the bar's button until the rows of
//   the model's answer are drawn, against the list's own fill with
//   another page; with BM_kind_5_to_model's model and bare page trips it
//   gives the relay figure (goal: at most 1.5x).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/text/translation.h"
#include "bench/ui_gtk.h"
#include "bench/ui_settings_env.h"
#include "frontend/abook/abook_model.h"
#include "tests/frontend/abook/model_harness.h"
#include "ui/abook/abook_panel.h"
#include "ui/abook/tag_tree.h"
#include "ui/gui_app.h"

namespace {

GtkWidget* offscreen(GtkWidget* child, int width = 300) {
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), width, 700);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    bench::drain_gtk();
    return window;
}

// 10 groups of 10 sections of 10 tags: "g1/s2/t3" and the parents the
// model makes for their paths.
// `other`: the last group renamed "h9" and the first group's counts 4.
struct tags_t {
    abook::tag_node_t root;
    uint32_t count = 0;
    uint32_t value = 3;
    explicit tags_t(bool other = false) {
        for (int g = 0; g < 10; ++g) {
            value = other && g == 0 ? 4 : 3;
            const char* first = other && g == 9 ? "h" : "g";
            abook::tag_node_t* group = add(root, base::string_t::format("%s%d", first, g));
            for (int s = 0; s < 10; ++s) {
                abook::tag_node_t* section =
                    add(*group, base::string_t::format("%s%d/s%d", first, g, s));
                for (int t = 0; t < 10; ++t)
                    add(*section, base::string_t::format("%s%d/s%d/t%d", first, g, s, t));
            }
        }
    }
    abook::tag_node_t* add(abook::tag_node_t& parent, const base::string_t& name) {
        auto node = std::make_unique<abook::tag_node_t>();
        node->has_tag = true;
        node->tag.name = name;
        node->tag.value = value;
        node->parent = &parent;
        parent.children.push_back(std::move(node));
        ++count;
        return parent.children.back().get();
    }
};

const tags_t& tags() {
    static const tags_t* t = new tags_t;
    return *t;
}

const tags_t& other_tags() {
    static const tags_t* t = new tags_t(true);
    return *t;
}

// Rebuilds of the column over the same tags, or alternating with a book
// where a tenth of them differ.
void run_tag_tree_rebuilds(benchmark::State& state, bool alternate) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    base::ref_ptr_t<ui::abook_tag_tree_t> tree(
        new ui::abook_tag_tree_t(*bench::settings_env().gui, nullptr));
    GtkWidget* window = offscreen(ui::widget_gtk(*tree));
    tree->rebuild(tags().root, false);
    tree->expand_all();
    bench::drain_gtk();
    bool other = false;
    for (auto _ : state) {
        other = alternate && !other;
        tree->rebuild(other ? other_tags().root : tags().root, false);
        bench::drain_gtk();
    }
    state.counters["nodes"] = double(tags().count);
    gtk_widget_destroy(window);
    tree = base::ref_ptr_t<ui::abook_tag_tree_t>();
    bench::drain_gtk();
}

void abook_tag_tree_rebuild(benchmark::State& state) { run_tag_tree_rebuilds(state, false); }
BENCHMARK(abook_tag_tree_rebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

void abook_tag_tree_rebuild_changed(benchmark::State& state) { run_tag_tree_rebuilds(state, true); }
BENCHMARK(abook_tag_tree_rebuild_changed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// The baseline: 1,000 boxes with a label each, packed anew every round.
void abook_tag_tree_baseline_boxes(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* window = offscreen(holder);
    GtkWidget* boxes = nullptr;
    for (auto _ : state) {
        if (boxes != nullptr)
            gtk_widget_destroy(boxes);
        boxes = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
        for (int i = 0; i < 1000; ++i) {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
            gtk_box_pack_start(GTK_BOX(box), gtk_label_new(std::to_string(i).c_str()), FALSE, FALSE,
                               0);
            gtk_box_pack_start(GTK_BOX(boxes), box, FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(holder), boxes, FALSE, FALSE, 0);
        gtk_widget_show_all(boxes);
        bench::drain_gtk();
    }
    gtk_widget_destroy(window);
    bench::drain_gtk();
}
BENCHMARK(abook_tag_tree_baseline_boxes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

// ---- view switches ----

using clock_type = std::chrono::steady_clock;

constexpr uint32_t switch_page_size = 250;

// The panel over a model whose service channel only records, one book of
// two pages of `size` entries, in an offscreen window; the benchmark's
// thread is the GUI thread.
struct panel_rig_t {
    abook::test::watch_store_t store;
    abook::test::channel_t channel;
    abook::test::host_t frontend;
    abook::test::manual_executor_t gui;
    // The failure texts are never shown here.
    base::translation_table_t texts{base::string_t(), base::string_t(), base::string_t()};
    abook::roster_client_t client{channel, frontend, texts};
    std::unique_ptr<abook::abook_model_t> model;
    base::ref_ptr_t<ui::abook_panel_t> panel;
    GtkWidget* window = nullptr;
    // Pages of other entries: each one applied fills anew. The model
    // brings the first two; the third is only handed to views.
    base::list_t<abook::abook_item_t> pages[3];
    uint32_t size;

    explicit panel_rig_t(uint32_t page_size = switch_page_size) : size(page_size) {
        model =
            std::make_unique<abook::abook_model_t>(client, frontend, store, gui, nullptr, nullptr);
        panel = base::ref_ptr_t<ui::abook_panel_t>(new ui::abook_panel_t(
            ui::abook_widget_context_t{*bench::settings_env().gui, nullptr, false}, *model, client,
            gui, nullptr));
        window = offscreen(ui::widget_gtk(*panel), 900);
        panel->set_page_size(size);
        panel->set_view_type(1);
        panel->activate();
        abook::abook_roster_list_t books;
        books.append(abook::test::book(7, "Team"));
        model->on_get_rosters(books);
        run();
        for (uint32_t p = 0; p < 3; ++p)
            for (uint32_t i = 0; i < size; ++i) {
                abook::abook_item_t item =
                    abook::test::peer(100000000 + p * 1000000 + i,
                                      base::string_t::format("Computer %u", p * 1000 + i).c_str());
                item.alias = base::string_t::format("alias-%u", i);
                pages[p].append(item);
            }
    }
    ~panel_rig_t() {
        gtk_widget_destroy(window);
        panel = base::ref_ptr_t<ui::abook_panel_t>();
        gui.run();
        model.reset();
        bench::drain_gtk();
    }
    void run() {
        gui.run();
        bench::drain_gtk();
    }
    // Page `index` of the book, as the model's answer brings it.
    void show_page(uint32_t index) {
        model->begin_update();
        const uint64_t current = model->current_roster_id();
        model->end_update();
        model->apply_items(current, pages[index % 2], 2 * size, abook::roster_items_query_t());
        run();
    }
    size_t shown() { return panel->visible_view().widget_count(); }
    ui::abook_view_base_t& view(uint32_t type) {
        if (type == 1)
            return panel->list_view();
        return panel->tile_view();
    }
    // Page `index` as a view is handed it.
    void fill(ui::abook_view_base_t& view, uint32_t index) {
        ui::abook_item_list_t items;
        ui::abook_entry_list_t entries;
        for (const abook::abook_item_t& item : pages[index]) {
            items.push_back(item);
            entries.push_back(abook::abook_view_entry_t::from_item(item, false));
        }
        view.set_items(items, entries);
    }
};

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// `rounds` of the figure and its baseline in turn, each timed by itself,
// so that a change in the machine's load falls on both: counters in ms a
// round and their ratio.
template <typename Figure, typename Baseline>
void in_turn(benchmark::State& state, int rounds, Figure figure, Baseline baseline) {
    double figure_s = 0, baseline_s = 0;
    int done = 0;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r, ++done) {
            figure_s += figure(done);
            baseline_s += baseline(done);
        }
    }
    if (done == 0)
        return;
    state.counters["figure_ms"] = figure_s * 1000 / done;
    state.counters["baseline_ms"] = baseline_s * 1000 / done;
    state.counters["ratio"] = figure_s / baseline_s;
}

// A view switch against one fill of the same view, the list and the big
// tiles in turn. The switch: the other view shown with a new page, the
// view switched to holding another page, timed until drawn. The fill: that
// view, shown, handed yet another page, timed until drawn.
void abook_view_switch(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    panel_rig_t rig;
    rig.show_page(0);
    in_turn(
        state, 4,
        [&](int round) {
            const uint32_t target = round % 2 == 0 ? 0 : 1;
            rig.panel->set_view_type(1 - target);
            rig.run();
            rig.fill(rig.view(target), 2);
            rig.show_page(uint32_t(round));
            const clock_type::time_point start = clock_type::now();
            rig.panel->set_view_type(target);
            rig.run();
            return seconds_since(start);
        },
        [&](int round) {
            const clock_type::time_point start = clock_type::now();
            rig.fill(rig.panel->visible_view(), 2);
            bench::drain_gtk();
            const double s = seconds_since(start);
            (void)round;
            return s;
        });
    if (rig.shown() != switch_page_size)
        state.SkipWithError("the view showed another count");
}
BENCHMARK(abook_view_switch)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// A switch to a view that still holds the page: only showing it.
void abook_view_switch_same_page(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    panel_rig_t rig;
    rig.show_page(0);
    rig.panel->set_view_type(0);
    rig.run();
    rig.panel->set_view_type(1);
    rig.run();
    for (auto _ : state) {
        rig.panel->set_view_type(rig.panel->view_type() == 1 ? 0 : 1);
        rig.run();
    }
    if (rig.shown() != switch_page_size)
        state.SkipWithError("the view showed another count");
}
BENCHMARK(abook_view_switch_same_page)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// ---- page changes ----

// The relay's share is abook_bench's BM_kind_5_to_model (20 entries a
// page): here the front end's share of a page change, from the bar's
// button until the rows of the model's answer are drawn, against the
// list's own fill with another page.
constexpr uint32_t relay_page_size = 20;

void abook_page_change(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    panel_rig_t rig(relay_page_size);
    rig.show_page(0);
    const size_t asked = rig.channel.kinds().size();
    in_turn(
        state, 20,
        [&](int round) {
            const clock_type::time_point start = clock_type::now();
            rig.panel->set_page(uint32_t(round + 1) % 2);
            // The answer at once: the trip itself is the relay's share.
            rig.show_page(uint32_t(round + 1));
            return seconds_since(start);
        },
        [&](int) {
            const clock_type::time_point start = clock_type::now();
            rig.fill(rig.panel->visible_view(), 2);
            bench::drain_gtk();
            return seconds_since(start);
        });
    if (rig.shown() != relay_page_size || rig.channel.kinds().size() == asked)
        state.SkipWithError("the pages were not asked for or shown");
}
BENCHMARK(abook_page_change)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// ---- the tag column, in turn ----

// The column rebuilt with a tenth of the tags changed against packing
// 1,000 boxes with a label each, in turn.
void abook_tag_tree_in_turn(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    base::ref_ptr_t<ui::abook_tag_tree_t> tree(
        new ui::abook_tag_tree_t(*bench::settings_env().gui, nullptr));
    GtkWidget* tree_window = offscreen(ui::widget_gtk(*tree));
    tree->rebuild(tags().root, false);
    tree->expand_all();
    bench::drain_gtk();
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* box_window = offscreen(holder);
    GtkWidget* boxes = nullptr;
    in_turn(
        state, 4,
        [&](int round) {
            const clock_type::time_point start = clock_type::now();
            tree->rebuild(round % 2 == 0 ? other_tags().root : tags().root, false);
            bench::drain_gtk();
            return seconds_since(start);
        },
        [&](int) {
            const clock_type::time_point start = clock_type::now();
            if (boxes != nullptr)
                gtk_widget_destroy(boxes);
            boxes = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
            for (int i = 0; i < 1000; ++i) {
                GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
                gtk_box_pack_start(GTK_BOX(box), gtk_label_new(std::to_string(i).c_str()), FALSE,
                                   FALSE, 0);
                gtk_box_pack_start(GTK_BOX(boxes), box, FALSE, FALSE, 0);
            }
            gtk_box_pack_start(GTK_BOX(holder), boxes, FALSE, FALSE, 0);
            gtk_widget_show_all(boxes);
            bench::drain_gtk();
            return seconds_since(start);
        });
    gtk_widget_destroy(tree_window);
    gtk_widget_destroy(box_window);
    tree = base::ref_ptr_t<ui::abook_tag_tree_t>();
    bench::drain_gtk();
}
BENCHMARK(abook_tag_tree_in_turn)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace
