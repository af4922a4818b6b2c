// Each settings page against plain GTK, in one run under a private Xvfb:
// building the page in its holder, shown and laid out, against a GtkBox
// holding the same widgets made bare from GTK's own types (as many of each
// kind, with their texts, states and sizes; bench/ui_settings_kinds.h),
// read from the built page so the baseline follows it (goal: at most 2x
// for every page). And the audio page's
// device refresh against a private sound server, from the request until
// the lists are filled on the GUI thread, against the same three queries
// (server information, sinks, sources) on one bare connection made through
// the already loaded entry points (goal: at most 1.5x).
#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>
#include <stdlib.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "bench/ui_gtk.h"
#include "bench/ui_settings_env.h"
#include "bench/ui_settings_kinds.h"
#include "session/audio/pulse.h"
#include "session/audio/pulse_call.h"
#include "tests/support/pulse_server.h"
#include "ui/label.h"
#include "ui/settings/audio_page.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings_frame.h"

namespace {

using bench::gtk_ready;

// The page of `id` built into its holder inside an offscreen window, shown
// and laid out, then taken down as the frame does (holder out first).
// `read` is called with the shown page's content.
template <typename Read>
void build_page_once(uint32_t id, Read read) {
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
    read(content);
    gtk_container_remove(GTK_CONTAINER(window), content);
    gtk_widget_destroy(window);
}

// The baseline built, shown and laid out the same way; its laid-out
// height into `height`, for the report beside the page's.
void build_box_once(const bench::page_widgets_t& widgets, int* height = nullptr) {
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), widgets.width(), widgets.height());
    gtk_container_add(GTK_CONTAINER(window), widgets.make_box());
    gtk_widget_show_all(window);
    bench::drain_gtk();
    if (height)
        *height = gtk_widget_get_allocated_height(window);
    gtk_widget_destroy(window);
}

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Each round builds the page, then its baseline: both see the same load.
// The figure is the ratio of the medians.
void settings_page_over_box(benchmark::State& state) {
    // The audio page's refresh finds no sound server here and says so at
    // each build; the figure is the page's, not the log's.
    base::log_set_max_level(base::log_crash);
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    // No transitions: a check set while shown would otherwise be drawn
    // without its mark until the frame clock ticks, which the drain never
    // waits for, while one set before showing draws it at once; both
    // sides draw their final states.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    const uint32_t id = uint32_t(state.range(0));
    std::unique_ptr<bench::page_widgets_t> widgets;
    build_page_once(id, [&](GtkWidget* content) {
        widgets = std::make_unique<bench::page_widgets_t>(content);
    });
    int box_height = 0;
    build_box_once(*widgets, &box_height);
    std::vector<double> page_s, box_s;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        build_page_once(id, [](GtkWidget*) {});
        page_s.push_back(seconds_since(t0));
        t0 = clock_type::now();
        build_box_once(*widgets);
        box_s.push_back(seconds_since(t0));
    }
    const double page = median(page_s), box = median(box_s);
    state.counters["page_us"] = 1e6 * page;
    state.counters["box_us"] = 1e6 * box;
    state.counters["page_over_box"] = page / box;
    state.counters["widgets"] = double(widgets->widgets().size());
    state.counters["width"] = widgets->width();
    state.counters["height"] = widgets->height();
    state.counters["box_height"] = box_height;
    // The kinds, for the report: "n_GtkLabel" and so on.
    for (const auto& [kind, n] : widgets->kinds())
        state.counters["n_" + kind] = n;
}

void every_page(benchmark::internal::Benchmark* b) {
    for (uint32_t id : {settings::page_interface, settings::page_security, settings::page_privacy,
                        settings::page_display, settings::page_audio, settings::page_vpn,
                        settings::page_connection, settings::page_file_transfer,
                        settings::page_capture, settings::page_recording, settings::page_about})
        b->Arg(int64_t(id));
}

BENCHMARK(settings_page_over_box)
    ->Apply(every_page)
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

using audio::pulse_call;
// One connection to the default server with the three queries the page
// makes, then taken down; false when any step failed.
class bare_queries_t {
public:
    explicit bare_queries_t(const audio::pulse_api_t& api) : api_(api) {}

    bool run() {
        loop_ = QX_PA(api_, pa_threaded_mainloop_new);
        pa_context* context =
            QX_PA(api_, pa_context_new, QX_PA(api_, pa_threaded_mainloop_get_api, loop_), "bench");
        QX_PA(api_, pa_context_set_state_callback, context, &bare_queries_t::on_state, this);
        bool ok =
            QX_PA(api_, pa_context_connect, context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0;
        QX_PA(api_, pa_threaded_mainloop_lock, loop_);
        ok = ok && QX_PA(api_, pa_threaded_mainloop_start, loop_) >= 0;
        pa_context_state_t s = PA_CONTEXT_UNCONNECTED;
        while (ok && (s = QX_PA(api_, pa_context_get_state, context)) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(s)) {
                ok = false;
                break;
            }
            QX_PA(api_, pa_threaded_mainloop_wait, loop_);
        }
        if (ok) {
            answers_ = 0;
            pa_operation* ops[3] = {
                QX_PA(api_, pa_context_get_server_info, context, &bare_queries_t::on_server, this),
                QX_PA(api_, pa_context_get_sink_info_list, context,
                      &bare_queries_t::on_device<pa_sink_info>, this),
                QX_PA(api_, pa_context_get_source_info_list, context,
                      &bare_queries_t::on_device<pa_source_info>, this),
            };
            while (answers_ < 3)
                QX_PA(api_, pa_threaded_mainloop_wait, loop_);
            for (pa_operation* op : ops)
                QX_PA(api_, pa_operation_unref, op);
            ok = devices_ >= 2;
        }
        QX_PA(api_, pa_context_set_state_callback, context, nullptr, nullptr);
        QX_PA(api_, pa_context_disconnect, context);
        QX_PA(api_, pa_context_unref, context);
        QX_PA(api_, pa_threaded_mainloop_unlock, loop_);
        QX_PA(api_, pa_threaded_mainloop_stop, loop_);
        QX_PA(api_, pa_threaded_mainloop_free, loop_);
        devices_ = 0;
        return ok;
    }

private:
    void answered() {
        ++answers_;
        QX_PA(api_, pa_threaded_mainloop_signal, loop_, 0);
    }
    static void on_state(pa_context*, void* self) {
        auto* me = static_cast<bare_queries_t*>(self);
        QX_PA(me->api_, pa_threaded_mainloop_signal, me->loop_, 0);
    }
    static void on_server(pa_context*, const pa_server_info*, void* self) {
        static_cast<bare_queries_t*>(self)->answered();
    }
    // A sink or a source, or the end of its list.
    template <typename Info>
    static void on_device(pa_context*, const Info* info, int eol, void* self) {
        auto* me = static_cast<bare_queries_t*>(self);
        if (eol == 0 && info != nullptr)
            ++me->devices_;
        else
            me->answered();
    }

    const audio::pulse_api_t& api_;
    pa_threaded_mainloop* loop_ = nullptr;
    int answers_ = 0;
    int devices_ = 0;
};

// GTK's events until the page applied refresh number `count`; false after
// 10 s. The loop sleeps in GLib's poll, as the window's would, rather than
// spin beside the worker and the sound server; a 5 ms tick bounds each
// sleep should no event come.
bool wait_refreshes(const settings::audio_page_t& page, uint32_t count) {
    const auto deadline = clock_type::now() + std::chrono::seconds(10);
    const guint tick = g_timeout_add(
        5, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
    while (page.refreshes() < count && clock_type::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return page.refreshes() >= count;
}

void audio_refresh_over_bare_queries(benchmark::State& state) {
    if (!gtk_ready())
        return state.SkipWithError("no Xvfb");
    test::pulse_server_t server;
    if (!server.running())
        return state.SkipWithError(server.skip_reason().c_str());
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    // The loaded table the bare queries call through.
    audio::pulse_api_t api;
    api.load();
    {
        bench::settings_env_t& e = bench::settings_env();
        settings::page_context_t context;
        context.app = e.gui.get();
        base::ref_ptr_t<ui::settings_page_t> built =
            settings::default_page(settings::page_audio, context);
        auto* page = dynamic_cast<settings::audio_page_t*>(built.get());
        base::ref_ptr_t<ui::settings_page_holder_t> holder(
            new ui::settings_page_holder_t(base::string_t("page"), 6, nullptr, nullptr));
        page->build(*holder);
        GtkWidget* window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), ui::widget_gtk(*holder));
        gtk_widget_show_all(window);
        bare_queries_t bare(api);
        if (!api.present() || !wait_refreshes(*page, 1) || !page->server_available() ||
            !bare.run()) {
            state.SkipWithError("the private sound server did not answer");
        } else {
            std::vector<double> page_s, bare_s;
            for (auto _ : state) {
                const uint32_t before = page->refreshes();
                auto t0 = clock_type::now();
                page->refresh_devices();
                if (!wait_refreshes(*page, before + 1)) {
                    state.SkipWithError("no refresh");
                    break;
                }
                page_s.push_back(seconds_since(t0));
                t0 = clock_type::now();
                if (!bare.run()) {
                    state.SkipWithError("the bare queries failed");
                    break;
                }
                bare_s.push_back(seconds_since(t0));
            }
            // Medians: on a loaded machine a few rounds wait long for a
            // core, which would swamp a mean.
            if (!page_s.empty() && page_s.size() == bare_s.size()) {
                const double refresh = median(page_s), plain = median(bare_s);
                state.counters["refresh_us"] = 1e6 * refresh;
                state.counters["bare_us"] = 1e6 * plain;
                state.counters["refresh_over_bare"] = refresh / plain;
            }
        }
        gtk_widget_destroy(window);
        built.reset();
        holder.reset();
        bench::drain_gtk();
    }
    unsetenv("PULSE_SERVER");
}
BENCHMARK(audio_refresh_over_bare_queries)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
