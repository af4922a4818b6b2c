// Each settings page against plain GTK, in one run under a private Xvfb:
// building the page in its holder, shown and laid out, against a GtkBox
// with as many labels and check buttons (as many of them checked) as the
// built page holds (goal: at most 2x for every page).
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>

#include <map>

#include "bench/ui_gtk.h"
#include "bench/ui_settings_env.h"
#include "ui/label.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings_frame.h"

namespace {

using bench::gtk_ready;

// The page of `id` built into its holder inside an offscreen window, shown
// and laid out, then taken down as the frame does (holder out first).
void build_page_once(uint32_t id, bench::widget_count_t* count = nullptr) {
    bench::settings_env_t& e = bench::settings_env();
    settings::page_context_t context;
    context.app = e.gui.get();
    base::ref_ptr_t<ui::settings_page_t> page = settings::default_page(id, context);
    base::ref_ptr_t<ui::settings_page_holder_t> holder(
        new ui::settings_page_holder_t(base::string_t("page"), uint8_t(id), nullptr, nullptr));
    page->build(*holder);
    GtkWidget* window = gtk_offscreen_window_new();
    GtkWidget* content = ui::widget_gtk(*holder);
    gtk_container_add(GTK_CONTAINER(window), content);
    gtk_widget_show_all(window);
    bench::drain_gtk();
    if (count)
        bench::count_widgets(content, *count);
    gtk_container_remove(GTK_CONTAINER(window), content);
    gtk_widget_destroy(window);
}

const bench::widget_count_t& page_count(uint32_t id) {
    static std::map<uint32_t, bench::widget_count_t> counts;
    auto it = counts.find(id);
    if (it == counts.end()) {
        bench::widget_count_t count;
        build_page_once(id, &count);
        it = counts.emplace(id, count).first;
    }
    return it->second;
}

void settings_page_build(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    const uint32_t id = uint32_t(state.range(0));
    for (auto _ : state)
        build_page_once(id);
    state.counters["check_buttons"] = page_count(id).checks;
    state.counters["checked"] = page_count(id).checked;
    state.counters["labels"] = page_count(id).labels;
}

// The baseline: a box with the page's number of labels and check buttons.
void box_same_widgets(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    const bench::widget_count_t& count = page_count(uint32_t(state.range(0)));
    for (auto _ : state) {
        GtkWidget* window = gtk_offscreen_window_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        for (int i = 0; i < count.labels; ++i)
            gtk_box_pack_start(GTK_BOX(box), gtk_label_new("A settings row"), FALSE, FALSE, 0);
        for (int i = 0; i < count.checks; ++i)
            gtk_box_pack_start(GTK_BOX(box),
                               bench::baseline_check("A settings switch", i < count.checked), FALSE,
                               FALSE, 0);
        gtk_widget_show_all(window);
        bench::drain_gtk();
        gtk_widget_destroy(window);
    }
    state.counters["check_buttons"] = count.checks;
    state.counters["checked"] = count.checked;
    state.counters["labels"] = count.labels;
}

void every_page(benchmark::internal::Benchmark* b) {
    for (uint32_t id : {settings::page_interface, settings::page_security, settings::page_privacy,
                        settings::page_display, settings::page_audio, settings::page_vpn,
                        settings::page_connection, settings::page_file_transfer,
                        settings::page_capture, settings::page_recording, settings::page_about})
        b->Arg(int64_t(id));
}

BENCHMARK(settings_page_build)->Apply(every_page)->Unit(benchmark::kMicrosecond);
BENCHMARK(box_same_widgets)->Apply(every_page)->Unit(benchmark::kMicrosecond);

}  // namespace
