// GUI toolkit costs against plain GLib/GTK baselines measured in the same
// run, under a private Xvfb: posting through a dispatcher (one idle source)
// against one g_idle_add per closure, the cross-thread invoke round trip,
// building a window of translated labels, translate itself, redrawing
// image buttons, the entry filter, the notebook, the flow lists and the
// fragment monitor's paint.
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/config/config_store.h"
#include "base/text/translation.h"
#include "base/threads/lock.h"
#include "bench/ui_gtk.h"
#include "tests/support/xvfb_server.h"
#include "ui/button.h"
#include "ui/entry_filter.h"
#include "ui/flow_list.h"
#include "ui/fragment_monitor.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/label.h"
#include "ui/notebook.h"
#include "ui/widget.h"

namespace {

// Answers the two language keys: automatic choice from LANG=C.
class bench_store_t : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        if (key == "qx.ui.lang.auto")
            value = "false";
        else if (key == "qx.ui.lang")
            value = "en";
        else
            return false;
        return true;
    }
};

using bench::gtk_ready;

ui::gui_app_t& app() {
    static bench_store_t store;
    static ui::gui_app_t* a = new ui::gui_app_t(store);  // on the benchmark's thread
    return *a;
}

void iterate() { g_main_context_iteration(nullptr, FALSE); }

constexpr int post_count = 100000;

struct counter_t {
    std::atomic<int> n{0};
    void hit() { n.fetch_add(1, std::memory_order_relaxed); }
};

void ui_dispatcher_post_100k(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    counter_t counter;
    ui::ui_dispatcher_t d(app().executor(), &counter);
    ui::ui_dispatcher_attach(d);
    for (auto _ : state) {
        counter.n = 0;
        std::thread worker([&] {
            const base::closure_t job(&counter, &counter_t::hit);
            for (int i = 0; i < post_count; ++i)
                ui::ui_dispatcher_post(d, job, nullptr);
        });
        while (counter.n.load(std::memory_order_relaxed) < post_count)
            iterate();
        worker.join();
    }
    ui::ui_dispatcher_detach(d);
}
BENCHMARK(ui_dispatcher_post_100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void g_idle_add_100k_baseline(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    counter_t counter;
    for (auto _ : state) {
        counter.n = 0;
        std::thread worker([&] {
            for (int i = 0; i < post_count; ++i)
                g_idle_add(
                    [](gpointer c) {
                        static_cast<counter_t*>(c)->hit();
                        return G_SOURCE_REMOVE;
                    },
                    &counter);
        });
        while (counter.n.load(std::memory_order_relaxed) < post_count)
            iterate();
        worker.join();
    }
}
BENCHMARK(g_idle_add_100k_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// One round trip from a worker to the GUI thread and back per iteration;
// the benchmark's thread is the GUI thread and runs the loop.
template <typename RoundTrip>
void round_trips(benchmark::State& state, RoundTrip trip) {
    std::atomic<bool> stop{false}, finished{false};
    std::atomic<int64_t> done{0};
    std::thread worker([&] {
        while (!stop.load()) {
            trip();
            done.fetch_add(1);
        }
        finished = true;
    });
    for (auto _ : state) {
        const int64_t target = done.load() + 1;
        while (done.load() < target)
            iterate();
    }
    stop = true;
    while (!finished.load())
        iterate();
    worker.join();
}

void ui_invoke_round_trip(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    int value = 0;
    round_trips(state, [&] { app().invoke([&] { ++value; }); });
}
BENCHMARK(ui_invoke_round_trip)->UseRealTime();

void g_idle_semaphore_round_trip_baseline(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    base::semaphore_t done;
    round_trips(state, [&] {
        g_idle_add(
            [](gpointer s) {
                static_cast<base::semaphore_t*>(s)->post();
                return G_SOURCE_REMOVE;
            },
            &done);
        done.wait();
    });
}
BENCHMARK(g_idle_semaphore_round_trip_baseline)->UseRealTime();

// A window of 100 labels, shown until its first draw completed.
template <typename Fill>
void build_window(benchmark::State& state, Fill fill) {
    for (auto _ : state) {
        ui::window_base_t window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        GtkWidget* w = ui::widget_gtk(window);
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(w), column);
        auto labels = fill(column);
        benchmark::DoNotOptimize(labels);
        bool drawn = false;
        window.draw_after_slot.connect(w, "draw", ui::draw_handler_t([&](GtkWidget*, cairo_t*) {
                                           drawn = true;
                                           return false;
                                       }),
                                       1);
        gtk_widget_show_all(w);
        while (!drawn)
            iterate();
        gtk_widget_destroy(w);
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
}

const char* const label_keys[] = {"qx.gallery.label.plain", "qx.gallery.label.foreground",
                                  "qx.gallery.button.first", "qx.gallery.push.connect"};

void window_of_100_translated_labels(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    build_window(state, [](GtkWidget* column) {
        auto labels = std::make_unique<ui::label_t[]>(100);
        for (int i = 0; i < 100; ++i) {
            ui::label_create(labels[i], ui::translate(app(), label_keys[i % 4]));
            if (i % 2)
                ui::label_set_foreground(labels[i], base::string_t("#7d7d7d"));
            gtk_box_pack_start(GTK_BOX(column), ui::widget_gtk(labels[i]), FALSE, FALSE, 0);
        }
        return labels;
    });
}
BENCHMARK(window_of_100_translated_labels)->Unit(benchmark::kMillisecond)->UseRealTime();

void window_of_100_gtk_labels_baseline(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    build_window(state, [](GtkWidget* column) {
        for (int i = 0; i < 100; ++i) {
            GtkWidget* l = gtk_label_new("Plain label");
            if (i % 2)
                gtk_label_set_markup(GTK_LABEL(l), "<span foreground=\"#7d7d7d\">Grey text</span>");
            gtk_box_pack_start(GTK_BOX(column), l, FALSE, FALSE, 0);
        }
        return 0;
    });
}
BENCHMARK(window_of_100_gtk_labels_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void translate_english_2000_keys(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "qx.group" + std::to_string(i % 40) + ".name_" + std::to_string(i) + "=Text " +
                std::to_string(i) + "\n";
    base::translation_table_t table(base::string_t(text.c_str()), base::string_t(text.c_str()),
                                    base::string_t());
    const base::string_t key("qx.group17.name_1017");
    for (auto _ : state) {
        const base::string_t& value = table.lookup(key);
        base::string_t copy(value);  // translate returns a copy
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(translate_english_2000_keys);

// Redrawing 100 widgets: queue a draw on each and run until each drew.
template <typename Make>
void redraw_100(benchmark::State& state, Make make) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* grid = gtk_grid_new();
    gtk_container_add(GTK_CONTAINER(window), grid);
    int draws = 0;
    auto widgets = make(grid, &draws);
    gtk_widget_show_all(window);
    while (g_main_context_iteration(nullptr, FALSE)) {}
    for (auto _ : state) {
        draws = 0;
        for (GtkWidget* w : widgets)
            gtk_widget_queue_draw(w);
        while (draws < 100)
            iterate();
    }
    gtk_widget_destroy(window);
}

void redraw_100_image_buttons(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    std::vector<std::unique_ptr<ui::image_button_t>> buttons;
    redraw_100(state, [&](GtkWidget* grid, int* draws) {
        std::vector<GtkWidget*> widgets;
        for (int i = 0; i < 100; ++i) {
            buttons.push_back(std::make_unique<ui::image_button_t>());
            GtkWidget* w = ui::widget_gtk(*buttons.back());
            gtk_widget_set_size_request(w, 60, 24);
            g_signal_connect_swapped(w, "draw", G_CALLBACK(+[](int* n) {
                                         ++*n;
                                         return FALSE;
                                     }),
                                     draws);
            gtk_grid_attach(GTK_GRID(grid), w, i % 10, i / 10, 1, 1);
            widgets.push_back(w);
        }
        return widgets;
    });
}
BENCHMARK(redraw_100_image_buttons)->Unit(benchmark::kMicrosecond)->UseRealTime();

void redraw_100_event_boxes_baseline(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    redraw_100(state, [](GtkWidget* grid, int* draws) {
        std::vector<GtkWidget*> widgets;
        for (int i = 0; i < 100; ++i) {
            GtkWidget* w = gtk_event_box_new();
            gtk_widget_set_app_paintable(w, TRUE);
            gtk_widget_set_size_request(w, 60, 24);
            g_signal_connect(w, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, int* n) {
                                 ++*n;
                                 cairo_set_source_rgb(cr, 1, 1, 1);
                                 cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                                                 gtk_widget_get_allocated_height(widget));
                                 cairo_fill(cr);
                                 return FALSE;
                             }),
                             draws);
            gtk_grid_attach(GTK_GRID(grid), w, i % 10, i / 10, 1, 1);
            widgets.push_back(w);
        }
        return widgets;
    });
}
BENCHMARK(redraw_100_event_boxes_baseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Typing and pasting into an entry with a validator and a transformer
// against a plain GtkEntry. range(0): text length already in the field
// (per-insert cost must stay linear in it).
void entry_inserts(benchmark::State& state, bool filtered) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    GtkWidget* field = g_object_ref_sink(gtk_entry_new());
    gtk_entry_set_max_length(GTK_ENTRY(field), 0);
    std::unique_ptr<ui::entry_filter_t> filter;
    if (filtered) {
        filter = std::make_unique<ui::entry_filter_t>(field);
        filter->set_transformer([](const base::string_t& t) { return t; });
        filter->set_validator([](const base::string_t& t) { return t.length() < (1u << 20); });
    }
    const std::string start(size_t(state.range(0)), 'x');
    const std::string paste(64 * 1024, 'p');
    for (auto _ : state) {
        gtk_entry_set_text(GTK_ENTRY(field), start.c_str());
        for (int i = 0; i < 1000; ++i) {
            int pos = -1;
            gtk_editable_insert_text(GTK_EDITABLE(field), "a", 1, &pos);
        }
        int pos = 0;
        gtk_editable_insert_text(GTK_EDITABLE(field), paste.data(), gint(paste.size()), &pos);
    }
    filter.reset();
    g_object_unref(field);
}

void entry_1000_inserts_and_a_paste_filtered(benchmark::State& state) {
    entry_inserts(state, true);
}
void entry_1000_inserts_and_a_paste_plain_baseline(benchmark::State& state) {
    entry_inserts(state, false);
}
BENCHMARK(entry_1000_inserts_and_a_paste_filtered)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(entry_1000_inserts_and_a_paste_plain_baseline)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// Add n pages (a label each), select each once, close them all: the
// notebook against a plain GtkNotebook whose tabs are a box with an image,
// a label and a close button.
struct bench_source_t : ui::notebook_page_source_t {
    int32_t id = 1;
    void build(const base::ref_ptr_t<ui::notebook_page_t>& page, void*,
               const base::string_t& name) override {
        gtk_box_pack_start(GTK_BOX(ui::widget_gtk(*page)), gtk_label_new(name.c_str()), TRUE, TRUE,
                           0);
    }
    int32_t page_id() const override { return id; }
    void built() override {}
};

void notebook_pages(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    const int n = int(state.range(0));
    bench_source_t source;
    source.id = 10;  // never cached: every add builds a page
    for (auto _ : state) {
        ui::notebook_t nb(app().executor(), nullptr);
        for (int i = 0; i < n; ++i)
            nb.add_page(base::string_t("Page"), ui::images::screen, ui::embedded_image_t{}, source,
                        nullptr, base::string_t("content"));
        for (int i = 0; i < n; ++i)
            nb.select(uint32_t(i));
        while (nb.page_count() > 0)
            nb.close(nb.page_count() - 1, true);
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
}
BENCHMARK(notebook_pages)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void gtk_notebook_pages_baseline(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    const int n = int(state.range(0));
    // The same pictures as the notebook's tabs, decoded once as the
    // notebook's picture cache does: the tab shows its icon and the close
    // button its cross.
    ui::pixbuf_holder_t icon, cross;
    (void)ui::pixbuf_from_data(icon, ui::images::screen, -1, -1);
    (void)ui::pixbuf_from_data(cross, ui::images::tab_close, -1, -1);
    for (auto _ : state) {
        GtkWidget* nb = g_object_ref_sink(gtk_notebook_new());
        for (int i = 0; i < n; ++i) {
            GtkWidget* tab = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_box_pack_start(GTK_BOX(tab), gtk_image_new_from_pixbuf(ui::pixbuf_gdk(icon)), FALSE,
                               FALSE, 0);
            gtk_box_pack_start(GTK_BOX(tab), gtk_label_new("Page"), FALSE, FALSE, 0);
            GtkWidget* close = gtk_button_new();
            gtk_button_set_image(GTK_BUTTON(close),
                                 gtk_image_new_from_pixbuf(ui::pixbuf_gdk(cross)));
            gtk_box_pack_start(GTK_BOX(tab), close, FALSE, FALSE, 0);
            gtk_widget_show_all(tab);
            GtkWidget* content = gtk_label_new("content");
            gtk_widget_show(content);
            gtk_notebook_append_page(GTK_NOTEBOOK(nb), content, tab);
        }
        for (int i = 0; i < n; ++i)
            gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), i);
        while (gtk_notebook_get_n_pages(GTK_NOTEBOOK(nb)) > 0)
            gtk_notebook_remove_page(GTK_NOTEBOOK(nb), -1);
        g_object_unref(nb);
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
}
BENCHMARK(gtk_notebook_pages_baseline)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// A window of three widths showing n tiles (a box with an image and a
// label each): the flow box, the wrap list (tags of varying width) and a
// plain GtkFlowBox. Each step runs until the window is painted.
GtkWidget* bench_tile(int i, bool varying) {
    GtkWidget* tile = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_box_pack_start(GTK_BOX(tile), gtk_image_new(), FALSE, FALSE, 0);
    GtkWidget* label =
        gtk_label_new(varying ? std::string(size_t(3 + i % 11), 'w').c_str() : "tile");
    gtk_box_pack_start(GTK_BOX(tile), label, FALSE, FALSE, 0);
    gtk_widget_show_all(tile);
    return tile;
}

// GTK lays out and paints on frame-clock ticks, after the X server's
// answer: a step is done once the window was painted at its new width.
gboolean note_drawn_width(GtkWidget* window, cairo_t*, gpointer) {
    g_object_set_data(G_OBJECT(window), "qx-drawn-width",
                      GINT_TO_POINTER(gtk_widget_get_allocated_width(window)));
    return FALSE;
}

// False when the window was not painted at `width` within 10 s.
bool run_until_drawn(GtkWidget* window, int width) {
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), "qx-drawn-width")) != width) {
        if (g_get_monotonic_time() > end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(50);
    }
    while (g_main_context_iteration(nullptr, FALSE)) {}
    return true;
}

bool resize_through(GtkWidget* window) {
    for (int width : {900, 500, 1300}) {
        gtk_window_resize(GTK_WINDOW(window), width, 600);
        if (!run_until_drawn(window, width))
            return false;
    }
    return true;
}

constexpr int kFirstWidth = 700;

GtkWidget* bench_window(GtkWidget* child) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kFirstWidth, 600);
    g_signal_connect_after(window, "draw", G_CALLBACK(note_drawn_width), nullptr);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    return window;
}

enum class flow_kind_t { flow_box, wrap_list, plain };

// One container of n tiles in a window; the teardown is never timed.
struct flow_setup_t {
    std::vector<GtkWidget*> tiles;
    std::unique_ptr<ui::flow_box_t> flow_box;
    std::unique_ptr<ui::wrap_list_t> wrap_list;
    GtkWidget* plain = nullptr;
    GtkWidget* scroller = nullptr;
    GtkWidget* window = nullptr;

    flow_setup_t(flow_kind_t kind, int n) {
        for (int i = 0; i < n; ++i)
            tiles.push_back(g_object_ref_sink(bench_tile(i, kind == flow_kind_t::wrap_list)));
        GtkWidget* container = nullptr;
        if (kind == flow_kind_t::flow_box) {
            flow_box = std::make_unique<ui::flow_box_t>();
            container = ui::widget_gtk(*flow_box);
            for (GtkWidget* t : tiles)
                gtk_container_add(GTK_CONTAINER(container), t);
        } else if (kind == flow_kind_t::wrap_list) {
            wrap_list = std::make_unique<ui::wrap_list_t>(24);
            container = ui::widget_gtk(*wrap_list);
            for (GtkWidget* t : tiles)
                (void)wrap_list->add(t, false, false);
        } else {
            plain = gtk_flow_box_new();
            gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(plain), TRUE);
            gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(plain), GTK_SELECTION_NONE);
            container = plain;
            for (GtkWidget* t : tiles)
                gtk_container_add(GTK_CONTAINER(container), t);
        }
        if (kind == flow_kind_t::wrap_list) {
            window = bench_window(container);
        } else {
            // Scrolling like the wrap list, so every width can be reached.
            scroller = gtk_scrolled_window_new(nullptr, nullptr);
            gtk_container_add(GTK_CONTAINER(scroller), container);
            window = bench_window(scroller);
        }
    }
    ~flow_setup_t() {
        if (wrap_list)
            wrap_list->clear();
        if (wrap_list)
            gtk_container_remove(GTK_CONTAINER(window), ui::widget_gtk(*wrap_list));
        if (flow_box) {
            GtkWidget* parent = gtk_widget_get_parent(ui::widget_gtk(*flow_box));
            gtk_container_remove(GTK_CONTAINER(parent), ui::widget_gtk(*flow_box));
        }
        gtk_widget_destroy(window);
        flow_box.reset();
        wrap_list.reset();
        for (GtkWidget* t : tiles)
            g_object_unref(t);
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
};

// Fill, show and three resizes, each until painted.
void flow_items(benchmark::State& state, flow_kind_t kind) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    for (auto _ : state) {
        auto setup = std::make_unique<flow_setup_t>(kind, int(state.range(0)));
        if (!run_until_drawn(setup->window, kFirstWidth) || !resize_through(setup->window)) {
            state.SkipWithError("the window was not painted at its width");
            break;
        }
        state.PauseTiming();
        setup.reset();
        state.ResumeTiming();
    }
}

// The three resizes alone, per resize.
void flow_resizes(benchmark::State& state, flow_kind_t kind) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    flow_setup_t setup(kind, int(state.range(0)));
    if (!run_until_drawn(setup.window, kFirstWidth) || !resize_through(setup.window))
        return state.SkipWithError("the window was not painted at its width");
    for (auto _ : state) {
        if (!resize_through(setup.window)) {
            state.SkipWithError("the window was not painted at its width");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 3);
}

void wrap_list_resizes(benchmark::State& state) { flow_resizes(state, flow_kind_t::wrap_list); }
void gtk_flow_box_resizes_baseline(benchmark::State& state) {
    flow_resizes(state, flow_kind_t::plain);
}
BENCHMARK(wrap_list_resizes)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(gtk_flow_box_resizes_baseline)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void flow_box_items(benchmark::State& state) { flow_items(state, flow_kind_t::flow_box); }
void wrap_list_tags(benchmark::State& state) { flow_items(state, flow_kind_t::wrap_list); }
void gtk_flow_box_baseline(benchmark::State& state) { flow_items(state, flow_kind_t::plain); }
BENCHMARK(flow_box_items)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(wrap_list_tags)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(gtk_flow_box_baseline)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The fragment monitor's paint of a 240 x 135 grid at 1920 x 1080 against
// one cairo_paint of the same area.
void fragment_monitor_paint(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    ui::fragment_monitor_t monitor(app().executor());
    GtkWidget* window = ui::widget_gtk(monitor);
    GtkAllocation a{0, 0, 1920, 1080};
    monitor.show();
    gtk_widget_size_allocate(window, &a);
    ui::fragment_grid_t grid(240, 135);
    for (uint32_t i = 0; i < 270; ++i)
        for (uint32_t j = 0; j < 240; ++j)
            grid.line(i)[j] = uint8_t((i * 7 + j) % 5);
    monitor.update(grid);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080);
    cairo_t* cr = cairo_create(s);
    for (auto _ : state)
        benchmark::DoNotOptimize(monitor.paint(window, cr));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    while (g_main_context_iteration(nullptr, FALSE)) {}
}
BENCHMARK(fragment_monitor_paint)->Unit(benchmark::kMillisecond);

void cairo_paint_1080p_baseline(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.1, 0.9, 0);
    for (auto _ : state) {
        cairo_paint(cr);
        cairo_surface_flush(s);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}
BENCHMARK(cairo_paint_1080p_baseline)->Unit(benchmark::kMillisecond);

}  // namespace
