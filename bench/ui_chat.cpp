// The chat's bubbles against plain GTK, under a private Xvfb, each in an
// offscreen window drawn after every round: 1,000 lines appended to a
// chat_message_view_t (own, peer and status lines in turn) against 1,000
// texts set on one GtkLabel.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <string>

#include "bench/ui_gtk.h"
#include "ui/chat_message_view.h"

namespace {

GtkWidget* offscreen(GtkWidget* child) {
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 480);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    return window;
}

void drain() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

void chat_view_append_1000(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    for (auto _ : state) {
        state.PauseTiming();
        base::ref_ptr_t<ui::chat_message_view_t> view(new ui::chat_message_view_t());
        GtkWidget* window = offscreen(ui::widget_gtk(*view));
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i) {
            const base::string_t text = base::string_t::format("line %d of the chat", i);
            if (i % 2 == 0)
                view->add_own_line(text, "Ada", "12:34");
            else
                view->add_remote_line(text, "Grace", "12:35");
        }
        drain();
        state.PauseTiming();
        gtk_widget_destroy(window);
        view.reset();
        drain();
        state.ResumeTiming();
    }
}
BENCHMARK(chat_view_append_1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// The baseline: one label, its text set 1,000 times.
void chat_view_baseline_label_1000(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    GtkWidget* label = gtk_label_new("");
    GtkWidget* window = offscreen(label);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            gtk_label_set_text(GTK_LABEL(label), ("line " + std::to_string(i)).c_str());
        drain();
    }
    gtk_widget_destroy(window);
    drain();
}
BENCHMARK(chat_view_baseline_label_1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace
