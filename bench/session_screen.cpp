// The controlled desktop's picture among the real programs (quenlix-relay,
// two "quenlix --local-service", B's real backend on a 1920 x 1080 Xvfb and
// on A a viewer decoding the screen at lossless quality: the stand-in
// front end, or the viewer host running the real session controller), each
// figure beside its anchor in the same run: the same frames through
// screen_encoder_t and frame_decoder_t in this process (the codec tests'
// loopback sink).
//
// Each corpus sequence is put on the display frame by frame with
// XShmPutImage; a frame counts as shown when the viewer's decoded
// picture has the hash of the anchor's decoded frame. In the closed pass
// the next frame goes once the previous one is shown; in the paced pass
// (a new session) the frames go at min(anchor fps, capture rate) whatever
// is shown, as a desktop changes by itself. Counters per sequence:
// - latency_p50_ratio, latency_p95_ratio: draw -> shown (closed pass),
//   over the anchor's encode + decode time per frame (median). Goal <= 3.
// - fps_ratio: frames shown per second in the paced pass (changed frames
//   shown over the time from the first draw to the last frame shown;
//   frames the pipeline could not keep up with are overdrawn, never
//   shown) over min(anchor fps, capture rate); the median of three passes,
//   each in its own session right after its own anchor run. Goal >= 0.9.
//   The session's capture, encoding, transport and decoding overlap here
//   as they do for a user, where the anchor runs them one after the other.
// - closed_fps_ratio: the closed pass's frames per second over the same
//   rate; with one frame in flight it is the inverse of the mean latency
//   ratio, not a rate the pipeline can keep.
// - bytes_ratio: screen bytes per frame over the anchor's. Goal <= 1.05.
//   The stand-in's rows only: the viewer host's view takes packets the
//   session channel has decoded, and says no byte counts.
// - viewer_cpu_ms: the viewer process's CPU time (its threads' run
//   times) per shown frame, without the screen probe's thread
//   ("screen-probe": the picture hash that names each shown frame for
//   this benchmark, test instrumentation no viewer does; probe_cpu_ms
//   gives it); the controller's over the stand-in's of the same sequence
//   compares the two viewers.
// - viewer_cpu_ratio: viewer_cpu_ms over the anchor's decoding CPU per
//   frame (anchor_decode_cpu_ms: the loopback's parse and decode of each
//   frame, thread CPU time). Goal <= 1.3.
// The controller's rows (*_controller) against the stand-in's rows of the
// same sequence give the controller ÷ stand-in latency (goal <= 1.1).
// A frame equal to the one before changes nothing on the display and is
// left out of the latency and bytes figures. The anchor's time per frame
// includes the loopback's wait for an idle encoder (polled, at most 10 ms
// apart), so it reads a little high. Run with
// QX_BENCH_FRAMES=<corpus> QX_TEST_HELPER_DIR=<build>/tests and
// --benchmark_repetitions=5 for medians.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/support/corpus.h"
#include "codec/colour_kernels.h"
#include "codec/quality.h"
#include "tests/service/two_services.h"
#include "tests/session/support/accept_window_aside.h"
#include "tests/support/screen_loopback.h"
#include "tests/support/xvfb_server.h"
#include "x11/desktop.h"
// Xlib last: its macros clash with GoogleTest.
#include "bench/support/shm_screen.h"
#include <X11/Xlib.h>

namespace {

using service::two::b_password;
using service::two::line_child_t;
using service::two::two_services_t;
using clock_type = std::chrono::steady_clock;

constexpr int width = 1920;
constexpr int height = 1080;

// The viewer on A's side.
enum viewer_t { standin, controller };

// CPU seconds of the process's threads so far, from their run times in
// nanoseconds (the clock ticks of /proc/<pid>/stat are 10 ms, a third of
// a millisecond per frame over a sequence): `probe` gets those of the
// threads named "screen-probe", the answer those of the others. A thread
// that ended during the measurement is not counted; the viewers keep
// theirs for the session.
double viewer_cpu_seconds(pid_t pid, double& probe) {
    double own = 0;
    probe = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (!std::getline(comm, name) || !(schedstat >> ns))
            continue;
        (name == "screen-probe" ? probe : own) += double(ns) / 1e9;
    }
    return own;
}

double median_of(std::vector<double> v, double at = 0.5) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(at * double(v.size())))];
}

// The run's display and services, started once and kept to exit; the
// viewer, one session per measured pass.
struct world_t {
    world_t() : xvfb(width, height) {
        // The anchor's codec on this processor's kernels, as the programs
        // run theirs; before any thread reads the table.
        codec::select_colour_kernels();
        if (!xvfb.running())
            return;
        screen = std::make_unique<bench::shm_screen_t>(xvfb.display(), width, height);
        if (!screen->ready())
            return;
        services = std::make_unique<two_services_t>(false, false, false, xvfb.display());
    }
    ~world_t() { end_viewer(); }
    bool ready() const { return services && services->ready(); }

    // A new session, so that no tile the encoder cached earlier helps it;
    // false when its first picture does not come.
    bool start_viewer(viewer_t kind) {
        end_viewer();
        const std::string space = "--namespace=" + services->a().prefix();
        const std::string address = "--address=" + std::to_string(services->b().id());
        const std::string password = std::string("--password=") + b_password;
        // Level 9 with full colour (lossless), then streaming on; the
        // controller reads the same wish from the user's settings.
        const std::vector<std::string> argv =
            kind == controller ? std::vector<std::string>{::test::helper_path("viewer_host"),
                                                          space,
                                                          address,
                                                          password,
                                                          "--channels=61",
                                                          "--timeout=3600000",
                                                          "--set=qx.image.quality_adaptive=false",
                                                          "--set=qx.image.quality_lossless=true"}
                               : std::vector<std::string>{::test::helper_path("frontend_standin"),
                                                          space,
                                                          "--type=1",
                                                          address,
                                                          "--channels=61",
                                                          "--timeout=3600000",
                                                          password,
                                                          "--session-option=1,9",
                                                          "--session-option=19,1",
                                                          "--session-option=10,1"};
        viewer = std::make_unique<line_child_t>(argv, services->a().options());
        if (viewer->wait_for("frame ", 60000).empty()) {
            std::fprintf(stderr, "no picture:\n%s\n%s\n", viewer->lines().c_str(),
                         services->traces().c_str());
            return false;
        }
        return true;
    }
    void end_viewer() {
        if (!viewer)
            return;
        viewer->child().kill(SIGTERM);
        (void)viewer->child().wait_exit_for(20000);
        viewer.reset();
    }

    // B's accept window would stand over the frames on the display.
    ::test::accept_window_aside_t aside;
    ::test::xvfb_server_t xvfb;
    std::unique_ptr<bench::shm_screen_t> screen;
    std::unique_ptr<two_services_t> services;
    std::unique_ptr<line_child_t> viewer;
};

world_t& world() {
    static world_t w;
    return w;
}

struct anchor_t {
    std::vector<double> seconds;   // encode + decode per changed frame
    std::vector<uint32_t> hashes;  // of the decoded frame, per frame
    std::vector<bool> changed;     // differs from the frame before
    double bytes = 0;              // per changed frame
    double fps = 0;
    double decode_cpu = 0;  // seconds of decoding CPU per changed frame
};

anchor_t run_anchor(const std::vector<codec::image_buffer_t>& frames) {
    anchor_t a;
    // As many encoder workers as the backend's encoder takes by default.
    ::test::screen_loopback_t loop(std::max(2u, std::thread::hardware_concurrency()));
    loop.start(codec::quality_t(9, codec::subsampling_444));
    size_t bytes = 0;
    int64_t decode_ns = 0;
    uint32_t previous = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto start = clock_type::now();
        int64_t decode_before = 0;
        {
            std::lock_guard lock(loop.sink.mutex);
            decode_before = loop.sink.decode_cpu_ns;
        }
        loop.publish(frames[i]);
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        std::lock_guard lock(loop.sink.mutex);
        const uint32_t hash = loop.sink.write.hash();
        const bool changed = i > 0 && hash != previous;
        previous = hash;
        a.hashes.push_back(hash);
        a.changed.push_back(changed);
        if (changed) {
            a.seconds.push_back(seconds);
            bytes += loop.sink.last_frame_bytes;
            decode_ns += loop.sink.decode_cpu_ns - decode_before;
        }
    }
    if (!a.seconds.empty()) {
        a.bytes = double(bytes) / double(a.seconds.size());
        a.decode_cpu = double(decode_ns) / 1e9 / double(a.seconds.size());
        double total = 0;
        for (double s : a.seconds)
            total += s;
        a.fps = double(a.seconds.size()) / total;
    }
    return a;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Says where the viewer's picture differs from the frame on the display
// (the viewer host writes its picture on request).
void explain_first_frame(world_t& w, const codec::image_buffer_t& frame) {
    const std::string path = "/tmp/qx_session_screen_" + std::to_string(getpid()) + ".png";
    w.viewer->write_line("png " + path);
    if (w.viewer->wait_for("png ", 20000) != "png written") {
        std::fprintf(stderr, "the viewer wrote no picture:\n%s\n", w.viewer->lines().c_str());
        return;
    }
    codec::image_buffer_t shown;
    std::string error;
    const bool loaded = bench::load_png(path, shown, error);
    unlink(path.c_str());
    if (!loaded) {
        std::fprintf(stderr, "the viewer's picture does not load: %s\n", error.c_str());
        return;
    }
    if (shown.width() != frame.width() || shown.height() != frame.height()) {
        std::fprintf(stderr, "the viewer shows %ux%u, the display %ux%u\n", shown.width(),
                     shown.height(), frame.width(), frame.height());
        return;
    }
    size_t differ = 0;
    int32_t x1 = INT32_MAX, y1 = INT32_MAX, x2 = -1, y2 = -1;
    for (uint32_t y = 0; y < frame.height(); ++y)
        for (uint32_t x = 0; x < frame.width(); ++x) {
            uint32_t a = 0, b = 0;
            std::memcpy(&a, frame.row(y) + x * 4, 4);
            std::memcpy(&b, shown.row(y) + x * 4, 4);
            if ((a & 0xffffff) == (b & 0xffffff))
                continue;
            ++differ;
            x1 = std::min(x1, int32_t(x));
            y1 = std::min(y1, int32_t(y));
            x2 = std::max(x2, int32_t(x));
            y2 = std::max(y2, int32_t(y));
        }
    std::fprintf(stderr, "%zu pixels differ from the frame, within (%d,%d)-(%d,%d)\n", differ, x1,
                 y1, x2, y2);
}

// The frame line's picture hash; false for a line that is none.
bool frame_hash(const std::string& line, uint32_t& hash) {
    unsigned n = 0, fw = 0, fh = 0, batches = 0;
    size_t bytes = 0;
    return std::sscanf(line.c_str(), "frame %u %ux%u %u %zu %x", &n, &fw, &fh, &batches, &bytes,
                       &hash) == 6;
}

// Frames shown per second while the sequence is drawn at `rate` frames
// per second whatever the viewer shows, in a new session (so that no tile
// the closed pass cached helps it): the changed frames the viewer showed
// over the time from the first draw to the last frame shown. Frames the
// pipeline could not keep up with are overdrawn and never shown. 0 when
// the session did not start or the last frame did not come.
double paced_fps(world_t& w, viewer_t kind, const std::vector<codec::image_buffer_t>& frames,
                 const anchor_t& anchor, double rate, uint32_t& received, uint32_t& shown_frames) {
    w.screen->put(frames[0]);
    if (!w.start_viewer(kind))
        return 0;
    // The first picture, before the clock starts (start_viewer may have
    // read its line already).
    const auto settle_until = clock_type::now() + std::chrono::seconds(20);
    const bool first_seen =
        w.viewer->lines().find(" " + hex(anchor.hashes[0])) != std::string::npos;
    for (uint32_t hash = first_seen ? anchor.hashes[0] : 0; hash != anchor.hashes[0];) {
        if (clock_type::now() > settle_until)
            return 0;
        const std::string line = w.viewer->wait_for("frame ", 20000);
        if (line.empty() || !frame_hash(line, hash))
            return 0;
    }
    size_t last = frames.size() - 1;
    while (last > 0 && !anchor.changed[last])
        --last;
    if (last == 0)
        return 0;
    const auto period =
        std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto start = clock_type::now();
    // When frame `i` (after the first) is due.
    const auto due = [&](size_t i) { return start + period * int64_t(i); };
    size_t drawn = 0;    // frames put so far after the first
    size_t at = 0;       // the frame shown last
    uint32_t shown = 0;  // changed frames shown
    clock_type::time_point deadline = clock_type::time_point::max();
    while (at < last) {
        const auto now = clock_type::now();
        if (drawn + 1 < frames.size() && now >= due(drawn)) {
            w.screen->put(frames[++drawn]);
            if (drawn + 1 == frames.size())
                deadline = clock_type::now() + std::chrono::seconds(20);
            continue;
        }
        if (now > deadline)
            return 0;
        const clock_type::time_point next = drawn + 1 < frames.size() ? due(drawn) : deadline;
        const int wait_ms = int(std::clamp<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count(), 0, 1000));
        uint32_t hash = 0;
        if (!frame_hash(w.viewer->child().read_line(std::max(wait_ms, 1)), hash))
            continue;
        ++received;
        // The drawn frame this picture is; earlier ones were overdrawn.
        for (size_t i = at + 1; i <= drawn; ++i)
            if (anchor.changed[i] && anchor.hashes[i] == hash) {
                at = i;
                ++shown;
                break;
            }
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    shown_frames = shown;
    return seconds > 0 ? shown / seconds : 0;
}

// Paced passes per repetition: one of 29 frames lasts about a second, and
// the last frame's latency alone moves its rate by several percent.
constexpr int paced_passes = 3;

void BM_session_screen(benchmark::State& state, const char* sequence, viewer_t kind) {
    std::string error;
    const auto& frames = bench::load_sequence(sequence, error);
    if (frames.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    world_t& w = world();
    if (!w.ready()) {
        state.SkipWithError("the services or the viewer did not start");
        return;
    }
    for (auto _ : state) {
        const anchor_t anchor = run_anchor(frames);
        // The first frame is the session's first picture, not measured: the
        // figures are of the changes after it, as the anchor's.
        w.screen->put(frames[0]);
        if (!w.start_viewer(kind)) {
            state.SkipWithError("the viewer saw no picture");
            return;
        }
        uint32_t shown = 0;
        // Lines up to the frame showing `expected`; false when none comes.
        const auto until_shown = [&](uint32_t expected, size_t* bytes) {
            for (;;) {
                const std::string line = w.viewer->wait_for("frame ", 20000);
                unsigned n = 0, fw = 0, fh = 0, batches = 0, hash = 0;
                size_t frame_bytes = 0;
                if (line.empty() || std::sscanf(line.c_str(), "frame %u %ux%u %u %zu %x", &n, &fw,
                                                &fh, &batches, &frame_bytes, &hash) != 6)
                    return false;
                if (bytes)
                    *bytes += frame_bytes;
                if (hash == expected) {
                    shown = hash;
                    return true;
                }
            }
        };
        // The picture before it may already be on its way.
        if (w.viewer->lines().find(" " + hex(anchor.hashes[0])) == std::string::npos &&
            !until_shown(anchor.hashes[0], nullptr)) {
            explain_first_frame(w, frames[0]);
            state.SkipWithError(("first frame not shown: " + std::string(sequence)).c_str());
            return;
        }
        shown = anchor.hashes[0];
        std::vector<double> latency;
        size_t bytes = 0;
        double probe_before = 0, probe_after = 0;
        const double cpu_before = viewer_cpu_seconds(w.viewer->child().pid(), probe_before);
        const auto start = clock_type::now();
        for (size_t i = 1; i < frames.size(); ++i) {
            const uint32_t expected = anchor.hashes[i];
            const auto drawn = clock_type::now();
            w.screen->put(frames[i]);
            if (expected == shown)
                continue;  // nothing on the display changed
            if (!until_shown(expected, &bytes)) {
                state.SkipWithError(
                    ("frame not shown: " + std::string(sequence) + " " + std::to_string(i))
                        .c_str());
                return;
            }
            latency.push_back(std::chrono::duration<double>(clock_type::now() - drawn).count());
        }
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        const double cpu = viewer_cpu_seconds(w.viewer->child().pid(), probe_after) - cpu_before;
        state.SetIterationTime(std::max(seconds, 1e-6));
        if (!latency.empty()) {
            state.counters["viewer_cpu_ms"] = cpu * 1e3 / double(latency.size());
            state.counters["probe_cpu_ms"] =
                (probe_after - probe_before) * 1e3 / double(latency.size());
        }
        const double anchor_frame = median_of(anchor.seconds);
        const double shown_fps = seconds > 0 ? double(latency.size()) / seconds : 0;
        const double goal_fps = std::min(anchor.fps, double(x11::x11_desktop_t::default_rate));
        state.counters["frames"] = double(latency.size());
        if (latency.empty() || anchor_frame <= 0)
            continue;  // nothing changed after the first frame
        state.counters["anchor_ms"] = anchor_frame * 1e3;
        state.counters["latency_p50_ms"] = median_of(latency) * 1e3;
        state.counters["latency_p95_ms"] = median_of(latency, 0.95) * 1e3;
        state.counters["latency_p50_ratio"] = median_of(latency) / anchor_frame;
        state.counters["latency_p95_ratio"] = median_of(latency, 0.95) / anchor_frame;
        state.counters["closed_fps"] = shown_fps;
        state.counters["closed_fps_ratio"] = shown_fps / goal_fps;
        // Paced passes, each in a new session right after its own anchor
        // run, so that the pass and the rate it is held to meet the same
        // load; the ratio is the passes' median, a stall lands in one.
        uint32_t received = 0, paced_shown = 0;
        double paced_frames_total = 0, paced_seconds = 0;
        std::vector<double> ratios;
        for (int pass = 0; pass < paced_passes; ++pass) {
            const anchor_t& pass_anchor = pass == 0 ? anchor : run_anchor(frames);
            const double pass_goal =
                std::min(pass_anchor.fps, double(x11::x11_desktop_t::default_rate));
            uint32_t pass_shown = 0;
            const double paced =
                paced_fps(w, kind, frames, pass_anchor, pass_goal, received, pass_shown);
            if (paced <= 0) {
                state.SkipWithError(("paced replay not shown: " + std::string(sequence)).c_str());
                return;
            }
            paced_shown += pass_shown;
            paced_frames_total += pass_shown;
            paced_seconds += pass_shown / paced;
            ratios.push_back(paced / pass_goal);
        }
        state.counters["shown_fps"] = paced_frames_total / paced_seconds;
        // Pictures the viewer showed in the paced passes, drawn frames or
        // not, per pass: fewer than the frames drawn means the others were
        // never sent (overdrawn before their capture or encoding).
        state.counters["paced_pictures"] = double(received) / paced_passes;
        state.counters["paced_frames"] = double(paced_shown) / paced_passes;
        state.counters["fps_ratio"] = bench::median_of(ratios);
        state.counters["anchor_bytes"] = anchor.bytes;
        if (anchor.decode_cpu > 0) {
            state.counters["anchor_decode_cpu_ms"] = anchor.decode_cpu * 1e3;
            state.counters["viewer_cpu_ratio"] = cpu / double(latency.size()) / anchor.decode_cpu;
        }
        if (bytes > 0)
            state.counters["bytes_ratio"] = double(bytes) / double(latency.size()) / anchor.bytes;
    }
}
BENCHMARK_CAPTURE(BM_session_screen, static, "static", standin)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_session_screen, static_controller, "static", controller)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_session_screen, text_scroll, "text-scroll", standin)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_session_screen, text_scroll_controller, "text-scroll", controller)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_session_screen, window_drag, "window-drag", standin)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_session_screen, window_drag_controller, "window-drag", controller)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_session_screen, video_region, "video-region", standin)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_session_screen, video_region_controller, "video-region", controller)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
