// The front end's start against plain GTK, in one run under a private
// Xvfb: the main window built (bar, notebook, New Session tab) and shown
// until its first "draw", against a bare GTK window with a notebook, an
// entry and the same number of tiles on its first page (goal: at most 3x).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <memory>

#include "bench/ui_gtk.h"
#include "bench/ui_main_doubles.h"
#include "bench/ui_settings_env.h"
#include "ui/gui_app.h"
#include "ui/main/main_window.h"
#include "ui/main/new_session_page.h"

namespace {

// Tiles of the New Session page with the default settings: share,
// connect, install status, set password, what's new, telemetry.
constexpr int new_session_tiles = 6;

gboolean note_draw(GtkWidget*, cairo_t*, gpointer drawn) {
    *static_cast<bool*>(drawn) = true;
    return FALSE;
}

void wait_for_draw(GtkWidget* window, bool& drawn) {
    g_signal_connect_after(window, "draw", G_CALLBACK(note_draw), &drawn);
    while (!drawn)
        g_main_context_iteration(nullptr, TRUE);
}

void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

void BM_main_window_first_draw(benchmark::State& state) {
    if (!bench::gtk_ready()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    ui::gui_app_t& gui = *bench::settings_env().gui;
    for (auto _ : state) {
        bool drawn = false;
        bench::idle_frontend_t frontend;
        ui::main::main_window_parts_t parts;
        parts.frontend = &frontend;
        ui::main::main_window_t window(gui, parts);
        ui::main::new_session_page_parts_t page_parts;
        page_parts.frontend = &frontend;
        ui::main::new_session_page_t page(gui, window, page_parts);
        window.set_new_session_page(page.widget());
        window.build({});
        wait_for_draw(window.window(), drawn);
        state.PauseTiming();
        window.quit(true);
        drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_main_window_first_draw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_bare_gtk_first_draw(benchmark::State& state) {
    if (!bench::gtk_ready()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        bool drawn = false;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 500, 700);
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* notebook = gtk_notebook_new();
        gtk_notebook_set_action_widget(GTK_NOTEBOOK(notebook), gtk_entry_new(), GTK_PACK_END);
        GtkWidget* first = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // Each tile as a plain program would make it: a coloured box of
        // the tile's size with a title, a line of text and a button.
        GtkWidget* grid = gtk_flow_box_new();
        for (int i = 0; i < new_session_tiles; ++i) {
            GtkWidget* tile = gtk_event_box_new();
            gtk_widget_set_size_request(tile, i < 2 ? 434 : 212, 150);
            GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
            gtk_box_pack_start(GTK_BOX(inner), gtk_label_new("Tile title"), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(inner), gtk_label_new("A line of the tile's text"), FALSE,
                               FALSE, 0);
            gtk_box_pack_start(GTK_BOX(inner), gtk_button_new_with_label("Action"), FALSE, FALSE,
                               0);
            gtk_container_add(GTK_CONTAINER(tile), inner);
            gtk_container_add(GTK_CONTAINER(grid), tile);
        }
        gtk_box_pack_start(GTK_BOX(first), grid, FALSE, FALSE, 0);
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook), first, gtk_label_new("New Session"));
        gtk_box_pack_start(GTK_BOX(column), notebook, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), column);
        gtk_widget_show_all(window);
        wait_for_draw(window, drawn);
        state.PauseTiming();
        gtk_widget_destroy(window);
        drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_bare_gtk_first_draw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
