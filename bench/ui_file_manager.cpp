// The file manager against plain GTK and against itself without a window,
// in one run under a private Xvfb: a pane filled with 100,000 entries
// (sorted, folders first, "..") against a bare GtkListStore in a tree view
// with the same names and sizes sorted by name (goal: at most 3x); and a
// 256 MiB upload between two in-process sessions with the window showing
// it against the same copy without a window (goal: at most 1.1x wall
// time; fm_upload_256m_window_ratio takes the two in turns and gives the
// ratio of their medians), reporting the GUI thread's CPU time per copy;
// QX_PERF_CTL=<fifo> lets perf record sample only the copies; and 1,000 job
// events a second into a window showing ten jobs: the GUI thread's CPU
// share, beside the share of the same main loop with no events (no goal).
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/config/config.h"
#include "bench/ui_gtk.h"
#include "bench/ui_settings_env.h"
#include "session/file_transfer/remote.h"
#include "session/file_transfer/session.h"
#include "session/file_transfer/transfer_record.h"
#include "tests/session/file_transfer/channel_pair.h"
#include "tests/ui/file_manager/fake_file_system.h"
#include "tests/ui/file_manager/fake_session.h"
#include "tests/ui/file_manager/paired_session.h"
#include "ui/file_manager/browser_view.h"
#include "ui/file_manager/file_manager_window.h"
#include "ui/gui_app.h"

namespace {

// The figure is 100,000 entries; 10,000 shows how the fill grows.
constexpr int entry_count = 100000;

using env_t = bench::settings_env_t;

// The settings benchmarks' store and GUI application serve as well.
env_t& env() { return bench::settings_env(); }

void drain() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// Runs the main loop until `done`, sleeping a little between turns.
template <typename F>
void pump_until(F done) {
    while (!done()) {
        drain();
        if (!done())
            g_usleep(200);
    }
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Mixed names: one in ten a folder, sizes spread.
std::vector<std::pair<std::string, uint64_t>> names(int count) {
    std::vector<std::pair<std::string, uint64_t>> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const int n = int((uint32_t(i) * 2654435761u) % 1000003u);
        out.emplace_back((i % 10 == 0 ? "Folder " : "file_") + std::to_string(n) + ".dat",
                         uint64_t(n) * 37);
    }
    return out;
}

file_transfer::entry_list_t entries(int count) {
    file_transfer::entry_list_t out;
    int i = 0;
    for (const auto& [name, size] : names(count)) {
        file_transfer::file_entry_t e{base::string_t(name.c_str())};
        e.set_attributes(i++ % 10 == 0 ? uint32_t(file_transfer::attr_folder) : 0u);
        e.set_size(size);
        e.set_times(1700000000000ull, 1700000000000ull, 1700000000000ull);
        out.push_back(std::move(e));
    }
    return out;
}

struct owner_t final : file_manager::i_file_browser_owner_t {
    void transfer_selection(bool) override {}
    void delete_selection(bool) override {}
    void open_selection(bool) override {}
    std::string start_folder(file_manager::file_browser_view_t&) override { return "/big"; }
    void folder_changed(file_manager::file_browser_view_t&, const std::string&) override {}
};

void fm_pane_fill(benchmark::State& state) {
    const int count = int(state.range(0));
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    env_t& e = env();
    test::fake_file_system_t source;
    source.set_folder("/big", entries(count));
    source.set_home("/big");
    owner_t owner;
    auto pane = std::make_unique<file_manager::file_browser_view_t>(*e.gui, true, &owner);
    pane->build();
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), ui::widget_gtk(*pane));
    gtk_widget_show_all(window);
    pane->set_source_at(&source, "/big");
    pump_until([&] { return pane->listings() >= 1; });
    drain();
    for (auto _ : state) {
        const uint32_t before = pane->listings();
        pane->reload();
        pump_until([&] { return pane->listings() > before; });
        drain();
    }
    if (pane->shown_names().size() < size_t(count))
        state.SkipWithError("the pane showed fewer rows");
    pane.reset();
    gtk_widget_destroy(window);
    drain();
}
BENCHMARK(fm_pane_fill)
    ->Arg(10000)
    ->Arg(entry_count)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The baseline: the same names and sizes appended to a list store shown in
// a tree view, then sorted by name.
void fm_bare_list_store(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    const auto rows = names(int(state.range(0)));
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* view = gtk_tree_view_new();
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "Name", text, "text", 0,
                                                nullptr);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "Size", text, "text", 1,
                                                nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    gtk_container_add(GTK_CONTAINER(window), scroller);
    gtk_widget_show_all(window);
    drain();
    for (auto _ : state) {
        GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
        for (const auto& [name, size] : rows) {
            GtkTreeIter it;
            gtk_list_store_insert_with_values(store, &it, -1, 0, name.c_str(), 1,
                                              std::to_string(size).c_str(), -1);
        }
        gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(store), 0, GTK_SORT_ASCENDING);
        gtk_tree_view_set_model(GTK_TREE_VIEW(view), GTK_TREE_MODEL(store));
        g_object_unref(store);
        drain();
    }
    gtk_widget_destroy(window);
    drain();
}
BENCHMARK(fm_bare_list_store)
    ->Arg(10000)
    ->Arg(entry_count)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// --- A 256 MiB upload between two in-process sessions ----------------------------------

struct quiet_browse_t final : file_transfer::file_browse_callback_t {
    void on_listing(int32_t, const file_transfer::entry_list_t&) override {}
    void on_folder(int32_t, const base::string_t&) override { ++answers; }
    void on_current_folder(const base::string_t&) override {}
    void on_folder_made(int32_t) override {}
    void on_rename_result(int32_t) override {}
    std::atomic<int> answers{0};
};

struct event_count_t final : file_transfer::registry_listener_t {
    void on_event(uint8_t, file_transfer::file_transfer_t&) override { ++events; }
    std::atomic<int> events{0};
};

uint64_t size_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// With QX_PERF_CTL naming perf record's control fifo (--control
// fifo:PATH -D -1), only the timed copies are sampled.
void perf_switch(bool on) {
    static FILE* fifo = [] {
        const char* path = getenv("QX_PERF_CTL");
        return path ? std::fopen(path, "w") : nullptr;
    }();
    if (fifo) {
        std::fputs(on ? "enable\n" : "disable\n", fifo);
        std::fflush(fifo);
    }
}

// The copy's source file, written once per process.
struct upload_files_t {
    std::string a, b;
    uint64_t size = uint64_t(256) << 20;
    upload_files_t() {
        env_t& e = env();
        a = e.dir + "/a";
        b = e.dir + "/b";
        ::mkdir(a.c_str(), 0755);
        ::mkdir(b.c_str(), 0755);
        FILE* f = std::fopen((a + "/big").c_str(), "wb");
        std::string block(1 << 20, 'u');
        for (uint64_t i = 0; i < size >> 20; ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    ~upload_files_t() {
        ::unlink((a + "/big").c_str());
        ::unlink((b + "/big").c_str());
    }
};

upload_files_t& upload_files() {
    static upload_files_t files;
    return files;
}

struct copy_figures_t {
    double wall_s = 0;
    double gui_cpu_s = 0;
    int events = 0;
};

// One 256 MiB upload between two in-process sessions, with or without the
// window following it. Only the copy is timed: the window is built, has
// its listings and has been drawn once before it starts, as a window the
// user looks at would be.
copy_figures_t one_copy(bool with_window) {
    env_t& e = env();
    const upload_files_t& files = upload_files();
    const std::string& a = files.a;
    const std::string& b = files.b;
    ::unlink((b + "/big").c_str());
    auto pair = std::make_unique<test::pair_t>(a, b);
    copy_figures_t out;
    {
        test::paired_session_t session(*pair, a, b);
        std::unique_ptr<file_manager::file_manager_window_t> window;
        GtkWidget* top = nullptr;
        int draws = 0;
        if (with_window) {
            window = std::make_unique<file_manager::file_manager_window_t>(*e.gui, &session);
            top = gtk_offscreen_window_new();
            gtk_window_set_default_size(GTK_WINDOW(top), 1200, 600);
            gtk_container_add(GTK_CONTAINER(top), ui::widget_gtk(*window));
            g_signal_connect_after(top, "draw",
                                   G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) {
                                       ++*static_cast<int*>(count);
                                       return FALSE;
                                   }),
                                   &draws);
            gtk_widget_show_all(top);
        }
        quiet_browse_t here, there;
        pair->viewer->transfer_session().change_folder(&here, base::string_t(a.c_str()));
        pair->viewer->client().change_folder(&there, base::string_t(b.c_str()));
        pump_until([&] { return here.answers > 0 && there.answers > 0; });
        if (window) {
            pump_until([&] {
                return window->local_pane().listings() > 0 && window->remote_pane().listings() > 0;
            });
            drain();
            // The frame clock paints on its own beat, not when the queue
            // runs dry, and a freshly shown window animates for a while
            // (scroll bars fading in and out): wait until it has been still
            // for a moment, as a window the user has looked at is.
            using clock = std::chrono::steady_clock;
            const auto give_up = clock::now() + std::chrono::seconds(5);
            int seen = -1;
            auto still_since = clock::now();
            pump_until([&] {
                if (draws != seen) {
                    seen = draws;
                    still_since = clock::now();
                }
                return (draws > 0 && clock::now() - still_since > std::chrono::milliseconds(250)) ||
                       clock::now() > give_up;
            });
        }
        drain();
        event_count_t counted;
        pair->viewer->client().add_listener(&counted);
        pair->viewer->transfer_session().add_listener(&counted);
        perf_switch(true);
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = thread_cpu_seconds();
        const file_transfer::name_list_t names{base::string_t("big")};
        file_transfer::file_transfer_session_t& local = pair->viewer->transfer_session();
        local.remember_folder(local.folder(), names);
        pair->viewer->client().copy_from(local, names);
        pump_until([&] { return size_of(b + "/big") == files.size; });
        out.gui_cpu_s = thread_cpu_seconds() - cpu0;
        out.wall_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        perf_switch(false);
        pair->viewer->client().remove_listener(&counted);
        pair->viewer->transfer_session().remove_listener(&counted);
        out.events = counted.events;
        if (window)
            window->detach_session();
        window.reset();
        if (top)
            gtk_widget_destroy(top);
        drain();
    }
    pair.reset();
    return out;
}

void upload(benchmark::State& state, bool with_window) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    double gui_cpu = 0;
    int events = 0;
    for (auto _ : state) {
        const copy_figures_t f = one_copy(with_window);
        state.SetIterationTime(f.wall_s);
        gui_cpu += f.gui_cpu_s;
        events += f.events;
    }
    state.counters["gui_cpu_s_per_copy"] = gui_cpu / double(state.iterations());
    state.counters["job_events_per_copy"] = double(events) / double(state.iterations());
}

void fm_upload_256m_with_window(benchmark::State& state) { upload(state, true); }
void fm_upload_256m_without_window(benchmark::State& state) { upload(state, false); }
BENCHMARK(fm_upload_256m_with_window)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(fm_upload_256m_without_window)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The figure itself: copies with and without the window taken in turns, so
// a machine whose load drifts weighs on both alike; the ratio of the two
// medians.
void fm_upload_256m_window_ratio(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    std::vector<double> with_wall, without_wall, with_cpu, without_cpu;
    int round = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            // Which goes first alternates too.
            const bool window = (turn == 0) == (round % 2 == 0);
            const copy_figures_t f = one_copy(window);
            (window ? with_wall : without_wall).push_back(f.wall_s);
            (window ? with_cpu : without_cpu).push_back(f.gui_cpu_s);
        }
        ++round;
    }
    const double with_median = median(with_wall), without_median = median(without_wall);
    state.counters["with_window_ms"] = with_median * 1000;
    state.counters["without_window_ms"] = without_median * 1000;
    state.counters["ratio"] = without_median > 0 ? with_median / without_median : 0;
    state.counters["gui_cpu_ms_with"] = median(with_cpu) * 1000;
    state.counters["gui_cpu_ms_without"] = median(without_cpu) * 1000;
}
BENCHMARK(fm_upload_256m_window_ratio)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(21);

// --- 1,000 job events a second into the window ------------------------------------------

// The GUI thread's CPU share over one second of pumping, with `per_second`
// job events raised from another thread meanwhile (0: the idle loop).
double gui_share(test::fake_fm_session_t& session, int per_second) {
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < per_second; ++i) {
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(1000000 / per_second) * i);
            session.local.raise(file_transfer::event_changed);
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
        done = true;
    });
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_seconds();
    pump_until([&] { return done.load(); });
    drain();
    const double cpu = thread_cpu_seconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    feeder.join();
    return cpu / wall;
}

void fm_job_events_1000_per_second(benchmark::State& state) {
    if (!bench::gtk_ready())
        return state.SkipWithError("no Xvfb");
    env_t& e = env();
    test::fake_fm_session_t session;
    for (test::fake_file_system_t* fs : {&session.local, &session.remote}) {
        fs->set_folder("/home", entries(50));
        fs->set_home("/home");
    }
    for (int32_t id = 1; id <= 10; ++id) {
        file_transfer::record_ref_t job(
            new file_transfer::file_transfer_t(file_transfer::job_upload));
        job->set_id(id);
        job->set_state(file_transfer::state_running);
        job->total_bytes = uint64_t(1) << 30;
        job->done_bytes = uint64_t(id) << 24;
        session.local.add_job(job);
    }
    auto window = std::make_unique<file_manager::file_manager_window_t>(*e.gui, &session);
    GtkWidget* top = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(top), 1200, 600);
    gtk_container_add(GTK_CONTAINER(top), ui::widget_gtk(*window));
    gtk_widget_show_all(top);
    pump_until([&] {
        return window->local_pane().listings() > 0 && window->remote_pane().listings() > 0;
    });
    drain();
    double busy = 0, idle = 0;
    for (auto _ : state) {
        idle += gui_share(session, 0);
        busy += gui_share(session, 1000);
    }
    state.counters["gui_cpu_share"] = busy / double(state.iterations());
    state.counters["idle_loop_share"] = idle / double(state.iterations());
    state.counters["rows"] = double(window->items().size());
    window->detach_session();
    window.reset();
    gtk_widget_destroy(top);
    drain();
}
BENCHMARK(fm_job_events_1000_per_second)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
