// Screen capture against a private Xvfb showing corpus frames: MIT-SHM
// grabs against XGetImage, a pass for one small damage against a
// full-screen pass, and the time from a drawing to the reader's frame.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/kernels.h"
#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "bench/support/corpus.h"
#include "codec/colour_kernels.h"
#include "codec/frame_store.h"
#include "x11/cursor_shape.h"
#include "x11/desktop.h"
#include "x11/layer.h"
#include "x11/monitor_capture.h"
#include "x11/pointer_handler.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

extern char** environ;

namespace {

// The benchmark's Xvfb (-1 before it starts).
pid_t bench_server_pid = -1;

// Xvfb 1920 x 1080 x 24 on a display number it picks itself, for the whole
// benchmark run; "" when it cannot be started.
const std::string& bench_display() {
    static std::string display = [] {
        int fds[2];
        if (pipe(fds) != 0)
            return std::string();
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen",  "0",
                              "1920x1080x24", "-nolisten",  "tcp",      "-noreset", "+extension",
                              "MIT-SHM",      "+extension", "DAMAGE",   nullptr};
        pid_t pid = -1;
        if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
            0)
            return std::string();
        close(fds[1]);
        char buffer[16] = {};
        const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        if (n <= 0)
            return std::string();
        static pid_t server = pid;
        bench_server_pid = pid;
        std::atexit([] {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        });
        std::string name(":");
        name.append(buffer, std::strcspn(buffer, "\n"));
        return name;
    }();
    return display;
}

// The X11 layer on the benchmark's display with a corpus frame on the
// root window; null (and the state skipped) when either is missing.
struct x11_scene_t {
    std::unique_ptr<x11::layer_t> layer;
    Display* painter = nullptr;
    ~x11_scene_t() {
        if (painter)
            XCloseDisplay(painter);
    }
    void show(const codec::image_buffer_t& frame) {
        XImage* image = XCreateImage(painter, DefaultVisual(painter, 0), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(frame.pixels()), frame.width(),
                                     frame.height(), 32, frame.stride());
        GC gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
        XPutImage(painter, DefaultRootWindow(painter), gc, image, 0, 0, 0, 0, frame.width(),
                  frame.height());
        XFreeGC(painter, gc);
        image->data = nullptr;
        XDestroyImage(image);
        XSync(painter, False);
    }
    // Writes only the 64 x 64 tiles of `next` that differ from `previous`,
    // so the server's damage is what a real program's drawing would make.
    void show_changes(const codec::image_buffer_t& previous, const codec::image_buffer_t& next) {
        XImage* image = XCreateImage(painter, DefaultVisual(painter, 0), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(next.pixels()), next.width(),
                                     next.height(), 32, next.stride());
        GC gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
        for (uint32_t ty = 0; ty < next.height(); ty += 64)
            for (uint32_t tx = 0; tx < next.width(); tx += 64) {
                const uint32_t w = std::min(64u, next.width() - tx),
                               h = std::min(64u, next.height() - ty);
                bool differs = false;
                for (uint32_t y = ty; y < ty + h && !differs; ++y)
                    differs =
                        std::memcmp(previous.row(y) + tx * 4, next.row(y) + tx * 4, w * 4) != 0;
                if (differs)
                    XPutImage(painter, DefaultRootWindow(painter), gc, image, int(tx), int(ty),
                              int(tx), int(ty), w, h);
            }
        XFreeGC(painter, gc);
        image->data = nullptr;
        XDestroyImage(image);
        XSync(painter, False);
    }
};

std::unique_ptr<x11_scene_t> make_scene(benchmark::State& state, bool thread) {
    const std::string& display = bench_display();
    if (display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return nullptr;
    }
    std::string error;
    const std::vector<codec::image_buffer_t>& frames = bench::load_sequence("window-drag", error);
    if (frames.empty()) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    auto scene = std::make_unique<x11_scene_t>();
    scene->layer = std::make_unique<x11::layer_t>();
    x11::init(*scene->layer, display.c_str(), thread);
    scene->painter = XOpenDisplay(display.c_str());
    scene->show(frames[0]);
    return scene;
}

// All 68 block rows in one MIT-SHM request (arg 0) or XGetImage of the
// root window (arg 1); x_getimage gives the first against the second.
void full_screen_grab(benchmark::State& state) {
    auto scene = make_scene(state, false);
    if (!scene)
        return;
    xcb_connection_t* connection = x11::xcb_connection();
    base::x11_display_ptr_t display = x11::display();
    x11::shm_grabber_t grabber(connection, 1920, 1080);
    codec::block_mask_t all(1920, 1080);
    all.set_all();
    const uint32_t root = uint32_t(display->default_root_window());
    auto shm_once = [&] {
        grabber.fetch_rows(connection, root, base::rect_t::make(0, 0, 1920, 1080), all);
    };
    auto getimage_once = [&] {
        XImage* image = XGetImage(display->native(), root, 0, 0, 1920, 1080, AllPlanes, ZPixmap);
        XDestroyImage(image);
    };
    auto time_of = [](auto&& f, int n) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
    };
    for (auto _ : state) {
        if (state.range(0) == 0)
            shm_once();
        else
            getimage_once();
    }
    state.counters["shm_vs_getimage"] = time_of(shm_once, 10) / time_of(getimage_once, 10);
    state.SetLabel(state.range(0) == 0 ? "MIT-SHM, one request" : "XGetImage");
}
BENCHMARK(full_screen_grab)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One capture pass for a single 10 x 10 damage against a full-screen pass.
void capture_pass(benchmark::State& state) {
    auto scene = make_scene(state, false);
    if (!scene)
        return;
    xcb_connection_t* connection = x11::xcb_connection();
    const uint32_t root = uint32_t(x11::display()->default_root_window());
    x11::monitor_capture_t source(connection, base::string_t(""));
    base::ref_ptr_t<codec::frame_reader_t> reader = source.create_reader();
    const std::vector<base::rect_t> small = {base::rect_t::make(500, 500, 510, 510)};
    const std::vector<base::rect_t> full = {base::rect_t::make(0, 0, 1920, 1080)};
    for (int i = 0; i < 4; ++i) {
        source.grab(connection, root, full);
        reader->fetch();
    }
    auto pass_time = [&](const std::vector<base::rect_t>& rects, int n) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            source.grab(connection, root, rects);
            reader->fetch();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
    };
    for (auto _ : state) {
        source.grab(connection, root, state.range(0) == 0 ? small : full);
        reader->fetch();
    }
    state.counters["small_vs_full"] = pass_time(small, 20) / pass_time(full, 10);
    state.SetLabel(state.range(0) == 0 ? "one 10 x 10 damage" : "full screen");
}
BENCHMARK(capture_pass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A plain MIT-SHM XShmGetImage of one rectangle on a connection of its own:
// the anchor of a capture pass.
struct raw_shm_grab_t {
    raw_shm_grab_t(Display* d, uint32_t width, uint32_t height) : display(d) {
        image = XShmCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, nullptr, &info, width, height);
        if (!image)
            return;
        info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
        info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        info.readOnly = False;
        attached = XShmAttach(d, &info);
        XSync(d, False);
        shmctl(info.shmid, IPC_RMID, nullptr);
    }
    ~raw_shm_grab_t() {
        if (attached)
            XShmDetach(display, &info);
        if (image) {
            XSync(display, False);
            shmdt(info.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
        }
    }
    raw_shm_grab_t(const raw_shm_grab_t&) = delete;
    raw_shm_grab_t& operator=(const raw_shm_grab_t&) = delete;
    // Seconds for one grab of `width` x `height` at (x, y).
    double grab(int x, int y, uint32_t width, uint32_t height) {
        image->width = int(width);
        image->height = int(height);
        const auto start = std::chrono::steady_clock::now();
        XShmGetImage(display, DefaultRootWindow(display), image, x, y, AllPlanes);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Display* display;
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    bool attached = false;
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A capture pass (the grab of the changed rows and the frame store's
// update, with a reader attached) over a plain XShmGetImage of the changed
// area, both on the same picture, interleaved so that a loaded machine
// weighs on both alike. Arg 0: every block changes (two corpus frames in
// turn); arg 1: one 10 x 10 rectangle changes (the anchor grabs just it).
// pass_vs_raw_grab is the ratio of the medians.
void capture_vs_raw_grab(benchmark::State& state) {
    auto scene = make_scene(state, false);
    if (!scene)
        return;
    std::string error;
    const std::vector<codec::image_buffer_t>& corpus = bench::load_sequence("text-scroll", error);
    if (corpus.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    // A frame and its negative: every block differs from one to the other.
    std::vector<codec::image_buffer_t> frames(2);
    for (uint32_t k = 0; k < 2; ++k) {
        frames[k] = codec::image_buffer_t(corpus[0].width(), corpus[0].height(),
                                          codec::pixel_format_x8r8g8b8);
        for (uint32_t y = 0; y < corpus[0].height(); ++y) {
            const uint32_t* in = reinterpret_cast<const uint32_t*>(corpus[0].row(y));
            uint32_t* out = reinterpret_cast<uint32_t*>(frames[k].row(y));
            for (uint32_t x = 0; x < corpus[0].width(); ++x)
                out[x] = k == 0 ? in[x] : in[x] ^ 0x00ffffffu;
        }
    }
    codec::install_colour_kernels(base::kernel_level_for(base::cpu_features()));
    const bool full = state.range(0) == 0;
    xcb_connection_t* connection = x11::xcb_connection();
    const uint32_t root = uint32_t(x11::display()->default_root_window());
    x11::monitor_capture_t source(connection, base::string_t(""));
    base::ref_ptr_t<codec::frame_reader_t> reader = source.create_reader();
    raw_shm_grab_t raw(scene->painter, 1920, 1080);
    if (!raw.attached) {
        state.SkipWithError("no MIT-SHM image for the anchor");
        return;
    }
    const base::rect_t screen = base::rect_t::make(0, 0, 1920, 1080);
    const base::rect_t spot = base::rect_t::make(500, 500, 510, 510);
    for (int i = 0; i < 4; ++i) {
        source.grab(connection, root, {screen});
        reader->fetch();
    }
    GC gc = XCreateGC(scene->painter, DefaultRootWindow(scene->painter), 0, nullptr);
    // The pass fetches whole rows of blocks: the band of the small change
    // grabbed alone, beside the anchor, shows what that granularity costs.
    std::vector<double> pass_s, raw_s, band_s, rows;
    uint32_t turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++turn;
        if (full) {
            scene->show(frames[turn % 2]);
        } else {
            XSetForeground(scene->painter, gc, turn & 1 ? 0x204080 : 0xc0a060);
            XFillRectangle(scene->painter, DefaultRootWindow(scene->painter), gc, spot.x1, spot.y1,
                           10, 10);
            XSync(scene->painter, False);
        }
        raw_s.push_back(full ? raw.grab(0, 0, 1920, 1080) : raw.grab(spot.x1, spot.y1, 10, 10));
        if (!full)
            band_s.push_back(raw.grab(0, spot.y1 / 16 * 16, 1920, 16));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        source.grab(connection, root, {full ? screen : spot});
        pass_s.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        rows.push_back(double(source.rows_fetched_last_pass()));
        state.PauseTiming();
        reader->fetch();
        state.ResumeTiming();
    }
    XFreeGC(scene->painter, gc);
    state.counters["raw_grab_us"] = median_of(raw_s) * 1e6;
    state.counters["pass_us"] = median_of(pass_s) * 1e6;
    state.counters["pass_vs_raw_grab"] = median_of(pass_s) / median_of(raw_s);
    state.counters["rows_fetched"] = median_of(rows);
    if (!full)
        state.counters["raw_band_grab_us"] = median_of(band_s) * 1e6;
    state.SetLabel(full ? "every block changes" : "one 10 x 10 change");
}
BENCHMARK(capture_vs_raw_grab)->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMicrosecond);

// Damage tracking on, and a reader that has fetched the first whole frame.
base::ref_ptr_t<codec::frame_reader_t> start_with_first_frame(x11::x11_desktop_t& desktop) {
    desktop.start_damage();
    base::ref_ptr_t<codec::frame_reader_t> reader = desktop.monitor_source(base::string_t(""));
    desktop.request_full_frame();
    while (!reader->fetch())
        desktop.change_event().wait_for(50);
    return reader;
}

// From XFillRectangle + XFlush to the reader's fetch of the frame, at
// random places, through damage events and the desktop's passes.
void damage_to_frame(benchmark::State& state) {
    auto scene = make_scene(state, true);
    if (!scene)
        return;
    base::thread_pool_t pool(1);
    x11::x11_desktop_t desktop(pool, nullptr);
    base::ref_ptr_t<codec::frame_reader_t> reader = start_with_first_frame(desktop);
    std::mt19937 rng(3);
    std::vector<double> latencies;
    GC gc = XCreateGC(scene->painter, DefaultRootWindow(scene->painter), 0, nullptr);
    for (auto _ : state) {
        XSetForeground(scene->painter, gc, rng() & 0xffffff);
        const int x = int(rng() % 1900), y = int(rng() % 1060);
        const auto start = std::chrono::steady_clock::now();
        XFillRectangle(scene->painter, DefaultRootWindow(scene->painter), gc, x, y, 10, 10);
        XFlush(scene->painter);
        bool seen = false;
        while (!seen) {
            desktop.change_event().wait_for(100);
            while (reader->fetch())
                seen |= reader->changes().at(uint32_t(x + 5) / 16, uint32_t(y + 5) / 16) != 0;
        }
        latencies.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    XFreeGC(scene->painter, gc);
    desktop.stop_damage();
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2] * 1e3;
    state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100] * 1e3;
}
BENCHMARK(damage_to_frame)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Replays a corpus sequence on the root window: frame i + 1 is written,
// then one capture pass with the real damage and the store's update.
// Reports the pass time, the rows fetched and the changed blocks per frame.
void replay(benchmark::State& state) {
    static const char* sequences[] = {"window-drag", "text-scroll"};
    const char* sequence = sequences[state.range(0)];
    auto scene = make_scene(state, false);
    if (!scene)
        return;
    std::string error;
    const std::vector<codec::image_buffer_t>& frames = bench::load_sequence(sequence, error);
    if (frames.size() < 2) {
        state.SkipWithError(error.c_str());
        return;
    }
    codec::install_colour_kernels(base::kernel_level_for(base::cpu_features()));
    xcb_connection_t* connection = x11::xcb_connection();
    Display* d = x11::display()->native();
    const uint32_t root = uint32_t(DefaultRootWindow(d));
    const unsigned long damage = XDamageCreate(d, root, XDamageReportNonEmpty);
    const unsigned long region = XFixesCreateRegion(d, nullptr, 0);
    x11::monitor_capture_t source(connection, base::string_t(""));
    base::ref_ptr_t<codec::frame_reader_t> reader = source.create_reader();
    scene->show(frames[0]);
    for (int i = 0; i < 4; ++i) {
        source.grab(connection, root, {base::rect_t::make(0, 0, 1920, 1080)});
        reader->fetch();
    }
    XDamageSubtract(d, damage, 0, region);
    std::vector<double> pass_ms, rows, blocks;
    std::size_t next = 1;
    for (auto _ : state) {
        state.PauseTiming();
        scene->show_changes(frames[(next - 1) % frames.size()], frames[next % frames.size()]);
        ++next;
        XSync(d, False);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        XDamageSubtract(d, damage, 0, region);
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(d, region, &count);
        std::vector<base::rect_t> changed;
        for (int i = 0; i < count; ++i)
            changed.push_back(base::rect_t::make(
                rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height));
        if (rects)
            XFree(rects);
        source.grab(connection, root, changed);
        pass_ms.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3);
        rows.push_back(double(source.rows_fetched_last_pass()));
        uint32_t marked = 0;
        for (uint32_t i = 0; i < source.changes().cols() * source.changes().rows(); ++i)
            marked += source.changes().data()[i] != 0;
        blocks.push_back(marked);
        reader->fetch();
    }
    XDamageDestroy(d, damage);
    XFixesDestroyRegion(d, region);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["pass_ms_median"] = median(pass_ms);
    state.counters["rows_fetched_median"] = median(rows);
    state.counters["changed_blocks_median"] = median(blocks);
    state.SetLabel(sequence);
}
BENCHMARK(replay)->Arg(0)->Arg(1)->Iterations(29)->Unit(benchmark::kMillisecond);

double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds the benchmark's X server has used so far (/proc), 0 when
// unknown: the round trips of a poll cost the server too.
double server_cpu_seconds() {
    if (bench_server_pid <= 0)
        return 0;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(bench_server_pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* after_name = read ? std::strrchr(line, ')') : nullptr;
    unsigned long long user = 0, system = 0;
    // After the name: state and 10 more fields, then utime and stime.
    if (!after_name ||
        std::sscanf(after_name + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2)
        return 0;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// How often this process's thread `name` has gone to sleep so far: its
// voluntary context switches (/proc), one per wake-up of a waiting loop.
uint64_t thread_wakeups(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    uint64_t count = 0;
    while (const dirent* task = readdir(tasks)) {
        const std::string folder = std::string("/proc/self/task/") + task->d_name;
        std::FILE* comm = std::fopen((folder + "/comm").c_str(), "r");
        if (!comm)
            continue;
        char line[64] = {};
        const bool named = std::fgets(line, sizeof line, comm) != nullptr &&
                           std::string(line) == std::string(name) + "\n";
        std::fclose(comm);
        std::FILE* status = named ? std::fopen((folder + "/status").c_str(), "r") : nullptr;
        if (!status)
            continue;
        char text[256];
        while (std::fgets(text, sizeof text, status))
            (void)std::sscanf(text, "voluntary_ctxt_switches: %lu", &count);
        std::fclose(status);
    }
    closedir(tasks);
    return count;
}

// The anchor: a 60 Hz damage poll on a connection of its own that asks the
// server for the damage region on every tick, changed or not (subtract,
// then fetch the region). CPU of its thread over `seconds`.
double polling_anchor_cpu(const std::string& display, int seconds) {
    double cpu = 0;
    std::thread poller([&] {
        Display* d = XOpenDisplay(display.c_str());
        if (!d)
            return;
        const Damage damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
        const XserverRegion region = XFixesCreateRegion(d, nullptr, 0);
        const double cpu0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        auto next = std::chrono::steady_clock::now();
        while (next < end) {
            next += std::chrono::milliseconds(1000 / x11::x11_desktop_t::default_rate);
            std::this_thread::sleep_until(next);
            XDamageSubtract(d, damage, 0, region);
            int count = 0;
            if (XRectangle* rects = XFixesFetchRegion(d, region, &count))
                XFree(rects);
            while (XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
            }
        }
        cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        XFixesDestroyRegion(d, region);
        XDamageDestroy(d, damage);
        XCloseDisplay(d);
    });
    poller.join();
    return cpu;
}

// CPU time of the process (the "x11" thread and its ticks) over 10 s of a
// started desktop with nothing drawn, then the polling anchor's over the
// next 10 s: idle_vs_poll is the first over the second; the X server's
// share in each window beside them, and the X thread's own floor with
// damage tracking off. damage_fetches counts the desktop's round trips for
// the damage while idle, x11_wakeups_per_s the X thread's wake-ups.
void idle_desktop(benchmark::State& state) {
    auto scene = make_scene(state, true);
    if (!scene)
        return;
    base::thread_pool_t pool(1);
    x11::x11_desktop_t desktop(pool, nullptr);
    base::ref_ptr_t<codec::frame_reader_t> reader = start_with_first_frame(desktop);
    constexpr int seconds = 10;
    double idle_cpu = 0, poll_cpu = 0, idle_server = 0, poll_server = 0;
    uint64_t fetches = 0, wakeups = 0;
    for (auto _ : state) {
        const uint64_t fetches0 = desktop.damage_fetches();
        const uint64_t wakeups0 = thread_wakeups("x11");
        const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double server0 = server_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        idle_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double server1 = server_cpu_seconds();
        idle_server = server1 - server0;
        fetches = desktop.damage_fetches() - fetches0;
        wakeups = thread_wakeups("x11") - wakeups0;
        poll_cpu = polling_anchor_cpu(bench_display(), seconds);
        poll_server = server_cpu_seconds() - server1;
    }
    desktop.stop_damage();
    // The floor under the desktop: the X thread with damage tracking off,
    // woken only by the dispatcher's own pump of leftover events.
    const double floor0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double floor_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - floor0;
    state.counters["dispatcher_only_percent"] = floor_cpu / seconds * 100;
    state.counters["cpu_percent_of_core"] = idle_cpu / seconds * 100;
    state.counters["poll_cpu_percent_of_core"] = poll_cpu / seconds * 100;
    state.counters["idle_vs_poll"] = poll_cpu > 0 ? idle_cpu / poll_cpu : 0;
    // The server's share in each window (clock ticks of 10 ms: coarse).
    state.counters["server_idle_percent"] = idle_server / seconds * 100;
    state.counters["server_poll_percent"] = poll_server / seconds * 100;
    state.counters["damage_fetches"] = double(fetches);
    // The X thread's wake-ups per second: on a loaded virtual machine the
    // CPU figures above carry the host's stolen time of every wake-up.
    state.counters["x11_wakeups_per_s"] = double(wakeups) / seconds;
}
BENCHMARK(idle_desktop)->Iterations(1)->Unit(benchmark::kSecond);

// A pointer shape per capture: XFixesGetCursorImage on the X thread, the
// id hash and the compression a sender does.
void cursor_capture(benchmark::State& state) {
    const std::string& display = bench_display();
    if (display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    x11::layer_t layer;
    x11::init(layer, display.c_str(), true);
    for (auto _ : state) {
        base::ref_ptr_t<x11::cursor_shape_t> shape(
            new x11::cursor_shape_t(x11::cursor_shape_t::kind_image));
        shape->compress_image();
        benchmark::DoNotOptimize(shape->id());
    }
    state.counters["us_per_shape"] =
        benchmark::Counter(double(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(cursor_capture)->Unit(benchmark::kMicrosecond);

// A 32 x 32 shape through the wire: write, read, decompress (the viewer's
// side of a new shape).
void cursor_wire(benchmark::State& state) {
    codec::image_buffer_t argb(32, 32, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            reinterpret_cast<uint32_t*>(argb.row(y))[x] = 0xFF000000u | ((x * 0x010203u) ^ y);
    base::ref_ptr_t<x11::cursor_shape_t> shape(new x11::cursor_shape_t(argb, 1, 1));
    shape->compress_image();
    for (auto _ : state) {
        base::prot::byte_buffer_t bytes;
        base::prot::data_writer_be_t writer(bytes);
        shape->write(writer);
        shape->write_plane(writer);
        base::prot::data_reader_be_t reader(bytes);
        base::ref_ptr_t<x11::cursor_shape_t> back(new x11::cursor_shape_t(reader));
        (void)back->read_plane(reader);
        benchmark::DoNotOptimize(back->decompress_image());
    }
}
BENCHMARK(cursor_wire)->Unit(benchmark::kMicrosecond);

// The pointer handler's own cost: a viewer's event to the injector call,
// and a local pointer callback to its report, with neighbours that only
// count.
struct counting_neighbours_t : x11::pointer_channel_t,
                               x11::pointer_injection_t,
                               x11::local_pointer_watch_t,
                               x11::pointer_session_t {
    void subscribe(const void*, const pointer_receiver_t&, const multipoint_receiver_t&) override {}
    void unsubscribe(const void*) override {}
    void send_local_pointer(int32_t, int32_t, bool) override { ++reports; }
    void send_pointer_state(int32_t) override { ++codes; }
    bool inject_pointer(int32_t x, int32_t, uint32_t, int16_t) override {
        ++injected;
        return x < 1000;
    }
    bool inject_relative(uint32_t, int32_t, int32_t, int16_t) override { return false; }
    void inject_multipoint(const x11::multipoint_input_t&) override {}
    void add_forbidden_window(uint64_t) override {}
    void remove_forbidden_window(uint64_t) override {}
    void add_listener(x11::local_pointer_listener_t*) override {}
    void remove_listener(x11::local_pointer_listener_t*) override {}
    bool local_idle() const override { return true; }
    void request_report() override {}
    base::string_t remote_user_name() const override { return "viewer"; }
    uint32_t serial_number() const override { return 1; }
    bool whiteboard_takes_pointer() const override { return false; }
    void whiteboard_map(int32_t, int32_t) override {}
    void stamp_activity() override {}
    bool view_origin(base::int_pair_t& o) const override {
        o = base::int_pair_t{1920, 0};
        return true;
    }
    bool view_scale(float& x, float& y) const override {
        x = y = 1.0f;
        return true;
    }
    uint64_t reports = 0, codes = 0, injected = 0;
};

void pointer_handler(benchmark::State& state) {
    base::thread_pool_t pool(1);
    base::job_thread_t worker;
    base::job_thread_executor_t executor(worker);
    counting_neighbours_t n;
    x11::backend_pointer_handler_t handler(pool, n, n, n, n, executor);
    handler.set_input_allowed(true);
    x11::pointer_input_t event;
    uint16_t x = 0;
    for (auto _ : state) {
        event.x = uint16_t(x++ % 1200);
        handler.on_pointer_event(event);
        handler.on_local_pointer(int32_t(x), 5, false);
    }
    state.counters["injected"] = double(n.injected);
}
BENCHMARK(pointer_handler)->Unit(benchmark::kNanosecond);

}  // namespace
