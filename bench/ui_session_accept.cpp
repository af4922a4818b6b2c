// The accept window as the backend's GTK thread pays for it, on a private
// Xvfb:
// - GTK-thread CPU time of add_session for 20 peers (a new page each)
//   against building the same widget trees with plain GTK calls: the
//   pages the window made, copied widget by widget (type, texts, pictures,
//   style classes, grid places) into a notebook of a bare window. The
//   least of three rounds on each side. Goal: <= 2x.
// - The once-a-second session-time refresh of every page, taken at its
//   tenth round: GTK-thread CPU per refresh as a share of one core over
//   that second. Goal: <= 1 %.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include "bench/default_config.h"
#include "bench/ui_gtk.h"
#include "tests/ui/session/helpers/scripted_backend.h"
#include "ui/gui_app.h"
#include "ui/session/accept_window.h"
#include "ui/session/session_panel.h"

namespace {

constexpr int peers = 20;
constexpr int rounds = 3;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

// A plain-GTK copy of `w` and its children: the same types made with
// g_object_new (labels and pictures with their content), the same style
// classes, packed where the original sits.
GtkWidget* plain_copy(GtkWidget* w) {
    GtkWidget* c = nullptr;
    if (GTK_IS_LABEL(w)) {
        c = gtk_label_new(gtk_label_get_text(GTK_LABEL(w)));
    } else if (GTK_IS_IMAGE(w)) {
        const GtkImageType kind = gtk_image_get_storage_type(GTK_IMAGE(w));
        if (kind == GTK_IMAGE_PIXBUF) {
            c = gtk_image_new_from_pixbuf(gtk_image_get_pixbuf(GTK_IMAGE(w)));
        } else if (kind == GTK_IMAGE_ICON_NAME) {
            const gchar* name = nullptr;
            GtkIconSize size = GTK_ICON_SIZE_BUTTON;
            gtk_image_get_icon_name(GTK_IMAGE(w), &name, &size);
            c = gtk_image_new_from_icon_name(name, size);
        } else {
            c = gtk_image_new();
        }
    } else {
        c = GTK_WIDGET(g_object_new(G_OBJECT_TYPE(w), nullptr));
    }
    GList* classes = gtk_style_context_list_classes(gtk_widget_get_style_context(w));
    for (GList* l = classes; l; l = l->next)
        gtk_style_context_add_class(gtk_widget_get_style_context(c),
                                    static_cast<const char*>(l->data));
    g_list_free(classes);
    gtk_widget_set_size_request(c, -1, -1);
    gtk_widget_set_visible(c, gtk_widget_get_visible(w));
    if (!GTK_IS_CONTAINER(w))
        return c;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l; l = l->next) {
        GtkWidget* child = GTK_WIDGET(l->data);
        GtkWidget* copy = plain_copy(child);
        if (GTK_IS_GRID(w)) {
            gint left = 0, top = 0, width = 1, height = 1;
            gtk_container_child_get(GTK_CONTAINER(w), child, "left-attach", &left, "top-attach",
                                    &top, "width", &width, "height", &height, nullptr);
            gtk_grid_attach(GTK_GRID(c), copy, left, top, width, height);
        } else if (GTK_IS_NOTEBOOK(w)) {
            GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(w), child);
            gtk_notebook_append_page(GTK_NOTEBOOK(c), copy, tab ? plain_copy(tab) : nullptr);
        } else if (GTK_IS_BOX(w)) {
            gboolean expand = FALSE, fill = FALSE;
            guint padding = 0;
            GtkPackType pack = GTK_PACK_START;
            gtk_container_child_get(GTK_CONTAINER(w), child, "expand", &expand, "fill", &fill,
                                    "padding", &padding, "pack-type", &pack, nullptr);
            if (pack == GTK_PACK_START)
                gtk_box_pack_start(GTK_BOX(c), copy, expand, fill, padding);
            else
                gtk_box_pack_end(GTK_BOX(c), copy, expand, fill, padding);
        } else if (GTK_IS_BIN(c) && gtk_bin_get_child(GTK_BIN(c))) {
            // A type that makes its own child (a button with a label):
            // keep that one.
            gtk_widget_destroy(copy);
        } else {
            gtk_container_add(GTK_CONTAINER(c), copy);
        }
    }
    g_list_free(children);
    return c;
}

struct accept_rig_t {
    accept_rig_t() : app(bench::default_config()) {
        window = std::make_unique<ui::session::accept_window_t>(app, backend, 1000);
        window->create();
        drain();
        for (int i = 0; i < peers; ++i) {
            const std::string address = "192.0.2." + std::to_string(i + 1);
            sessions.push_back(std::make_unique<test::scripted_backend_session_t>(
                uint32_t(100000 + i), address.c_str(), "bench"));
        }
    }
    ~accept_rig_t() {
        window.reset();
        drain();
    }

    ui::gui_app_t app;
    test::recording_backend_app_t backend;
    std::unique_ptr<ui::session::accept_window_t> window;
    std::vector<std::unique_ptr<test::scripted_backend_session_t>> sessions;
    std::vector<base::ref_ptr_t<service::accept_item_t>> items;
};

void accept_pages(benchmark::State& state) {
    if (!bench::gtk_ready(1280, 1024)) {
        state.SkipWithError("no Xvfb or GTK");
        return;
    }
    for (auto _ : state) {
        // One untimed round: the theme's CSS and pictures load once.
        { accept_rig_t warm; }
        // Several rounds, each side's least CPU kept: one round's figure
        // swings by a third on a machine busy with other builds.
        double page_cpu = 0, bare_cpu = 0;
        std::unique_ptr<accept_rig_t> kept;
        for (int round = 0; round < rounds; ++round) {
            kept.reset();
            drain();
            kept = std::make_unique<accept_rig_t>();
            accept_rig_t& rig = *kept;
            double start = thread_cpu_seconds();
            for (auto& s : rig.sessions)
                rig.items.push_back(rig.window->add_session(*s));
            drain();
            const double added = thread_cpu_seconds() - start;
            if (rig.window->page_count() != size_t(peers)) {
                state.SkipWithError("a page was not made");
                return;
            }

            // The same trees through plain GTK calls, shown the same way.
            start = thread_cpu_seconds();
            GtkWidget* bare = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            GtkWidget* notebook = gtk_notebook_new();
            gtk_container_add(GTK_CONTAINER(bare), notebook);
            GtkWidget* source = rig.window->notebook();
            for (int i = 0; i < gtk_notebook_get_n_pages(GTK_NOTEBOOK(source)); ++i) {
                GtkWidget* page = gtk_notebook_get_nth_page(GTK_NOTEBOOK(source), i);
                GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(source), page);
                gtk_notebook_append_page(GTK_NOTEBOOK(notebook), plain_copy(page),
                                         tab ? plain_copy(tab) : nullptr);
                gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), i);
            }
            gtk_widget_show(notebook);
            gtk_window_present(GTK_WINDOW(bare));
            drain();
            const double built = thread_cpu_seconds() - start;
            gtk_widget_destroy(bare);
            drain();
            page_cpu = round == 0 ? added : std::min(page_cpu, added);
            bare_cpu = round == 0 ? built : std::min(bare_cpu, built);
        }
        accept_rig_t& rig = *kept;

        // Ten rounds of the session-time refresh on every page, each with
        // the repaint of the page on show; the tenth is the one measured.
        GdkFrameClock* clock =
            gdk_window_get_frame_clock(gtk_widget_get_window(rig.window->window()));
        uint32_t paints = 0;
        const gulong paint_id = g_signal_connect_swapped(
            clock, "after-paint", G_CALLBACK(+[](uint32_t* n) { ++*n; }), &paints);
        double round_cpu = 0;
        bool painted = true;
        for (int round = 1; round <= 10; ++round) {
            const uint32_t before = paints;
            const double t0 = thread_cpu_seconds();
            for (size_t i = 0; i < rig.items.size(); ++i) {
                rig.sessions[i]->elapsed_us = uint64_t(round) * 1000000;
                rig.items[i]->set_time_mark(uint64_t(round), 0);
            }
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (paints == before && std::chrono::steady_clock::now() < end)
                g_main_context_iteration(nullptr, TRUE);
            painted = painted && paints != before;
            drain();
            round_cpu = thread_cpu_seconds() - t0;
        }
        g_signal_handler_disconnect(clock, paint_id);
        if (!painted) {
            state.SkipWithError("a refresh was not painted");
            return;
        }
        const double refresh_cpu = round_cpu / double(rig.items.size());
        state.counters["add_20_ms"] = page_cpu * 1e3;
        state.counters["plain_gtk_20_ms"] = bare_cpu * 1e3;
        state.counters["add_vs_plain"] = page_cpu / bare_cpu;
        state.counters["refresh_us"] = refresh_cpu * 1e6;
        // One refresh a second per page; and the whole round of 20 pages,
        // the page on show repainted, in the same second.
        state.counters["refresh_core_pct"] = refresh_cpu * 100;
        state.counters["round_20_core_pct"] = round_cpu * 100;
    }
}

BENCHMARK(accept_pages)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
