// The session page as the GTK main thread pays for it, on the 1080p frame
// corpus and a private Xvfb with Mesa's software GL:
// - GTK-thread CPU time per frame (update + draw): the page's remote screen
//   and renderer against the least GTK program uploading the same changed
//   rectangles with glTexSubImage2D and drawing with
//   gdk_cairo_draw_from_gl (bench/ui_session_bare_gl.h). Goal: <= 1.3x.
//   The page copying every frame through gdk_cairo_draw_from_gl is
//   reported against its own choice (its glReadPixels copy on a window GDK
//   paints without GL).
// - Pointer latency: XTest motion to the session input's send_pointer
//   against a bare GTK motion handler that only takes the time; p50/p99.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include "base/prot/data_reader.h"
#include "bench/default_config.h"
#include "bench/support/corpus.h"
#include "bench/support/encoded_sequence.h"
#include "bench/support/one_monitor_desktop.h"
#include "bench/ui_gtk.h"
#include "bench/ui_session_bare_gl.h"
#include "codec/screen_packets.h"
#include "frontend/view/gl_surface.h"
#include "input/viewer_input.h"
#include "prot/screen_packets.h"
#include "tests/ui/session/helpers/quiet_controller.h"
#include "ui/gui_app.h"
#include "ui/session/remote_screen.h"
#include "ui/session/session_window.h"

// Last: Xlib defines names (None, Bool) that other headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using steady = std::chrono::steady_clock;
constexpr int screen_w = 1920, screen_h = 1080;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs the main loop until `done` holds; false when 60 s pass first.
template <typename F>
bool loop_until(F done) {
    const auto end = steady::now() + std::chrono::seconds(60);
    while (!done()) {
        if (steady::now() > end)
            return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Counts the window's paints.
struct paint_counter_t {
    explicit paint_counter_t(GtkWidget* window) {
        clock = gdk_window_get_frame_clock(gtk_widget_get_window(window));
        id = g_signal_connect_swapped(clock, "after-paint",
                                      G_CALLBACK(+[](std::atomic<uint32_t>* n) { ++*n; }), &count);
    }
    ~paint_counter_t() { g_signal_handler_disconnect(clock, id); }
    GdkFrameClock* clock;
    gulong id;
    std::atomic<uint32_t> count{0};
};

GtkWidget* window_with(GtkWidget* child) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_container_add(GTK_CONTAINER(window), child);
    gtk_widget_show_all(window);
    return window;
}

// Changed 16 x 16 blocks of `now` against `before`, merged along each
// block row; the whole frame when there is no `before`.
std::vector<base::rect_t> changed_rects(const codec::image_buffer_t* before,
                                        const codec::image_buffer_t& now) {
    const int w = int(now.width()), h = int(now.height());
    if (!before)
        return {base::rect_t{0, 0, w, h}};
    std::vector<base::rect_t> rects;
    for (int by = 0; by < h; by += 16) {
        const int y2 = std::min(h, by + 16);
        int run = -1;
        for (int bx = 0; bx <= w; bx += 16) {
            bool dirty = false;
            if (bx < w) {
                const int x2 = std::min(w, bx + 16);
                for (int y = by; y < y2 && !dirty; ++y)
                    dirty = std::memcmp(before->row(uint32_t(y)) + bx * 4,
                                        now.row(uint32_t(y)) + bx * 4, size_t(x2 - bx) * 4) != 0;
            }
            if (dirty && run < 0)
                run = bx;
            if (!dirty && run >= 0) {
                rects.push_back(base::rect_t{run, by, std::min(w, bx), y2});
                run = -1;
            }
        }
    }
    return rects;
}

// The baseline: GTK-thread CPU seconds per frame of the bare program.
// `part`: the bare program invalidates and copies only the changed
// rectangles (with the blit), as the page does.
double bare_cpu_per_frame(const std::vector<codec::image_buffer_t>& frames, bool blit, bool& ok,
                          bool part = false) {
    GtkWidget* area = bench::bare_gl_area_new(screen_w, screen_h, blit, part);
    GtkWidget* window = window_with(area);
    ok = loop_until([&] { return gtk_widget_get_mapped(area); });
    double cpu = 0;
    {
        // Disconnected before the window (and its frame clock) goes.
        paint_counter_t paints(window);
        const double start = thread_cpu_seconds();
        for (size_t i = 0; ok && i < frames.size(); ++i) {
            const uint32_t before = paints.count;
            const std::vector<base::rect_t> rects =
                changed_rects(i ? &frames[i - 1] : nullptr, frames[i]);
            ok = bench::bare_gl_area_upload(area, frames[i], rects) &&
                 ((part && rects.empty()) || loop_until([&] { return paints.count > before; }));
        }
        cpu = thread_cpu_seconds() - start;
    }
    gtk_widget_destroy(window);
    while (g_main_context_iteration(nullptr, FALSE)) {}
    return cpu / double(frames.size());
}

using ::test::quiet_controller_t;

base::ref_ptr_t<codec::sess_pkt_0b_t> read_batch(const std::vector<uint8_t>& bytes) {
    base::ref_ptr_t<codec::sess_pkt_0b_t> packet(new codec::sess_pkt_0b_t());
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    packet->deserialise(reader);
    return packet;
}

// A session page in a window with its remote screen; packets are processed
// on a feeder thread, as the session channel would, so the GTK thread does
// only the page's GL work and drawing.
struct page_rig_t {
    // `gdk_copy`: every frame goes through gdk_cairo_draw_from_gl.
    explicit page_rig_t(bool gdk_copy = false) : app(bench::default_config()) {
        ui::session::session_window_parts_t parts;
        parts.controller = &controller;
        page = std::make_unique<ui::session::session_window_t>(app, parts);
        page->remote_view().force_gdk_copy(gdk_copy);
        page->build_display_area(base::string_t("bench"));
        gtk_widget_set_size_request(page->drawing_area(), screen_w, screen_h);
        window = window_with(page->widget());
        ok = loop_until([&] { return page->remote_view().configured(); });
        ui::session::remote_screen_parts_t sp;
        sp.controller = &controller;
        sp.host = page.get();
        sp.window = page.get();
        sp.processors = 1;
        sp.clock = &clock;
        sp.make_surface = [this]() -> std::shared_ptr<codec::display_surface_t> {
            page->remote_view().request_rebind();
            return std::make_shared<codec::gl_surface_t>(&app.executor(), &page->remote_view(),
                                                         &page->remote_view(),
                                                         codec::view_mode_actual, &clock);
        };
        screen = std::make_unique<ui::session::remote_screen_t>(sp);
        prot::monitor_entry_t monitor;
        monitor.right = screen_w;
        monitor.bottom = screen_h;
        monitor.primary = true;
        screen->process(*prot::packet_ref_t(new prot::sess_monitor_list_pkt_t(0, {monitor})));
        page->dismiss_dialog();
    }
    ~page_rig_t() {
        screen->stop();
        screen.reset();
        page.reset();
        gtk_widget_destroy(window);
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }

    ui::gui_app_t app;
    quiet_controller_t controller;
    bench::manual_clock_t clock;
    std::unique_ptr<ui::session::session_window_t> page;
    std::unique_ptr<ui::session::remote_screen_t> screen;
    GtkWidget* window = nullptr;
    bool ok = false;
};

// GTK-thread CPU seconds per frame of the page; `read_back` tells which
// copy the view used last.
double page_cpu_per_frame(const std::vector<bench::frame_packets_t>& frames, bool gdk_copy,
                          bool& ok, bool& read_back) {
    page_rig_t rig(gdk_copy);
    ok = rig.ok;
    std::vector<std::vector<prot::packet_ref_t>> packets;
    for (const bench::frame_packets_t& f : frames) {
        packets.emplace_back();
        // The picture's format (view port and texture) is set up before
        // the clock runs, as the bare program makes its texture when
        // realized.
        if (f.width)
            rig.screen->process(
                *prot::packet_ref_t(new codec::sess_pkt_0a_t(0, f.width, f.height, 0)));
        for (const auto& b : f.batches)
            packets.back().emplace_back(read_batch(b).get());
    }
    std::mutex mutex;
    std::condition_variable wake;
    size_t go = 0;
    std::atomic<size_t> done{0};
    bool quit = false;
    std::thread feeder([&] {
        for (size_t i = 0; i < packets.size(); ++i) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return go > i || quit; });
                if (quit)
                    return;
            }
            for (const prot::packet_ref_t& p : packets[i])
                rig.screen->process(*p);
            done = i + 1;
            g_main_context_wakeup(nullptr);
        }
    });
    ui::session::remote_view_t& view = rig.page->remote_view();
    const double start = thread_cpu_seconds();
    for (size_t i = 0; ok && i < packets.size(); ++i) {
        const uint64_t presents = view.presents();
        const uint64_t shown = view.frames_shown();
        {
            std::lock_guard lock(mutex);
            go = i + 1;
        }
        wake.notify_one();
        ok = loop_until([&] { return done > i; });
        // The draw the frame asked for, if it asked (a frame without
        // changes shows nothing again).
        if (view.presents() != presents)
            ok = ok && loop_until([&] { return view.frames_shown() > shown; });
    }
    const double cpu = thread_cpu_seconds() - start;
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    wake.notify_one();
    // The feeder may wait in the view's GL work: keep the loop turning.
    while (done < packets.size() && ok && !loop_until([&] { return true; })) {}
    loop_until([&] { return done == packets.size() || !ok; });
    feeder.join();
    ok = ok && rig.screen->frames_shown() == frames.size();
    read_back = rig.page->remote_view().last_read_back();
    return cpu / double(frames.size());
}

void gtk_thread_per_frame(benchmark::State& state, const char* sequence) {
    if (!bench::gtk_ready(2048, 1200)) {
        state.SkipWithError("no Xvfb or GTK");
        return;
    }
    std::string error;
    const std::vector<bench::frame_packets_t>* encoded =
        bench::encoded_sequence(sequence, true, error);
    const std::vector<codec::image_buffer_t>& images = bench::load_sequence(sequence, error);
    if (!encoded || images.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        bool ok[5] = {}, read_back[2] = {};
        // One untimed round of each: Mesa compiles its shader variants on
        // first use.
        bool warm = false;
        (void)bare_cpu_per_frame(images, true, warm);
        (void)page_cpu_per_frame(*encoded, false, warm, read_back[0]);
        const double bare_texture = bare_cpu_per_frame(images, false, ok[0]);
        const double bare_blit = bare_cpu_per_frame(images, true, ok[1]);
        const double bare_blit_part = bare_cpu_per_frame(images, true, ok[4], true);
        const double page = page_cpu_per_frame(*encoded, false, ok[2], read_back[0]);
        const double page_gdk_copy = page_cpu_per_frame(*encoded, true, ok[3], read_back[1]);
        if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !ok[4] || read_back[1]) {
            state.SkipWithError("a frame was not shown");
            return;
        }
        // The cheaper of the two bare programs is the baseline.
        const double bare = std::min(bare_texture, bare_blit);
        state.counters["bare_texture_ms"] = bare_texture * 1e3;
        state.counters["bare_blit_ms"] = bare_blit * 1e3;
        // Reported beside the goal: a bare program as frugal as the page
        // (changed rectangles only, invalidated and copied).
        state.counters["bare_blit_part_ms"] = bare_blit_part * 1e3;
        state.counters["page_vs_bare_part"] = page / bare_blit_part;
        state.counters["page_ms"] = page * 1e3;
        state.counters["page_gdk_copy_ms"] = page_gdk_copy * 1e3;
        // 1 when the page copied with glReadPixels (a window GDK paints
        // without GL), 0 when through GDK.
        state.counters["page_read_back"] = read_back[0] ? 1 : 0;
        state.counters["page_vs_bare"] = page / bare;
        state.counters["gdk_copy_vs_page"] = page_gdk_copy / page;
    }
}

BENCHMARK_CAPTURE(gtk_thread_per_frame, window_drag, "window-drag")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(gtk_thread_per_frame, text_scroll, "text-scroll")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// --- pointer latency ------------------------------------------------------

std::atomic<int64_t> received_ns{0};
std::atomic<uint32_t> received{0};

void note_arrival() {
    received_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch())
            .count();
    ++received;
}

class timing_input_t : public input::i_session_input {
public:
    bool send_pointer(uint32_t buttons, uint16_t, uint16_t, int16_t) override {
        if (buttons == 0)
            note_arrival();
        return true;
    }
    bool send_key_event(const input::key_event_t&, bool) override { return true; }
    bool send_special_key(const input::key_event_t&) override { return true; }
    bool translates_keys() override { return false; }
    void input_focus_lost() override {}
};

class timing_delegate_t : public session::i_session_window_delegate_t {
public:
    session::peer_info_t peer_info() override { return {}; }
    void select_monitor(int32_t) override {}
    void select_whiteboard_tool(uint32_t) override {}
    void set_whiteboard_colour(const base::color_t&) override {}
    void dialog_visibility_changed(bool) override {}
    void start_clipboard_file_transfer() override {}
    void request_switch_sides() override {}
    void request_elevation() override {}
    void request_elevation_with(const base::string_t&, const base::string_t&) override {}
    void restart_remote(uint32_t) override {}
    void choose_terminal_session(const base::string_t&, const base::string_t&) override {}
    bool keyboard_grab_wanted() override { return false; }
    input::i_session_input* input() override { return &in; }
    timing_input_t in;
};

// Moves the pointer `count` times within (0..300, 0..200) of the screen and
// returns the latencies in microseconds; the main loop runs meanwhile.
std::vector<double> motion_latencies(int count) {
    std::vector<double> out;
    std::atomic<bool> finished{false};
    std::thread sender([&] {
        Display* d = XOpenDisplay(nullptr);
        for (int i = 0; i < count && d; ++i) {
            const uint32_t before = received;
            const int64_t t0 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   steady::now().time_since_epoch())
                                   .count();
            XTestFakeMotionEvent(d, -1, 100 + (i % 2) * 150, 80 + (i % 3) * 40, CurrentTime);
            XFlush(d);
            const auto end = steady::now() + std::chrono::seconds(5);
            while (received == before && steady::now() < end)
                std::this_thread::yield();
            if (received != before)
                out.push_back(double(received_ns - t0) * 1e-3);
        }
        if (d)
            XCloseDisplay(d);
        finished = true;
        g_main_context_wakeup(nullptr);
    });
    loop_until([&] { return finished.load(); });
    sender.join();
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void pointer_latency(benchmark::State& state) {
    if (!bench::gtk_ready(2048, 1200)) {
        state.SkipWithError("no Xvfb or GTK");
        return;
    }
    constexpr int samples = 300;
    for (auto _ : state) {
        std::vector<double> page_us, bare_us;
        // Two rounds each, alternating, so neither side always goes first.
        for (int round = 0; round < 2; ++round) {
            const auto add = [](std::vector<double>& to, const std::vector<double>& from) {
                to.insert(to.end(), from.begin(), from.end());
            };
            {
                page_rig_t rig;
                timing_delegate_t delegate;
                rig.page->set_delegate(&delegate);
                rig.page->switch_view(0);
                add(page_us, motion_latencies(samples));
                rig.page->set_delegate(nullptr);
            }
            GtkWidget* area = gtk_drawing_area_new();
            gtk_widget_set_size_request(area, 800, 600);
            gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK);
            g_signal_connect(area, "motion-notify-event",
                             G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                                 note_arrival();
                                 return FALSE;
                             }),
                             nullptr);
            GtkWidget* window = window_with(area);
            loop_until([&] { return gtk_widget_get_mapped(area); });
            add(bare_us, motion_latencies(samples));
            gtk_widget_destroy(window);
            while (g_main_context_iteration(nullptr, FALSE)) {}
        }
        if (page_us.size() < samples || bare_us.size() < samples) {
            state.SkipWithError("motion did not arrive");
            return;
        }
        state.counters["page_p50_us"] = percentile(page_us, 0.5);
        state.counters["page_p99_us"] = percentile(page_us, 0.99);
        state.counters["bare_p50_us"] = percentile(bare_us, 0.5);
        state.counters["bare_p99_us"] = percentile(bare_us, 0.99);
        state.counters["p50_page_vs_bare"] = percentile(page_us, 0.5) / percentile(bare_us, 0.5);
    }
}

BENCHMARK(pointer_latency)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
