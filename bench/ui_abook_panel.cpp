// The address-book panel's parts against plain GTK, in one run under a
// private Xvfb, each in an offscreen window drawn after every round:
// - the tag column rebuilt for 1,000 tags three levels deep (every node
//   expanded), against packing 1,000 boxes with a label each (goal: at
//   most 2x); once with the same tags (what a burst of entry changes
//   brings), once alternating with a book where a tenth of the tags are
//   others and another tenth have new counts.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "abook/model/abook_model.h"
#include "bench/ui_gtk.h"
#include "bench/ui_settings_env.h"
#include "ui/abook/tag_tree.h"
#include "ui/gui_app.h"

namespace {

GtkWidget* offscreen(GtkWidget* child) {
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 700);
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

}  // namespace
