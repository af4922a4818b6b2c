// The viewer's session controller among the real programs (quenlix-relay,
// two "quenlix --local-service", B's real backend on a 1920 x 1080 Xvfb),
// the controller running in the viewer host, each figure beside its
// anchor in the same run, the tests' stand-in front end on the same road:
// - start: from the session request (IPC 0x00; each front end says its
//   monotonic clock as it sends it) to the session running (state 2, the
//   host's "running"); the anchor is the stand-in's request to the
//   announcement (IPC 0x01). Goal: ratio <= 1.2 (of the time column, the
//   mean of the sessions; counter "p50_ms" is their median).
// - click: from the moment the host's controller sends a pointer event
//   with a button (its monotonic clock, said as it sends) to the
//   ButtonPress in a window on B's display; the anchor is the same moment
//   of the stand-in's pointer records. Goal: ratio <= 1.2 at p50 and p99
//   (counters "p50_us" and "p99_us" of each).
// - frames: frames shown per second at the host's view (its screen probe)
//   while a corpus sequence is put on B's display frame by frame, as
//   bench/session_screen.cpp does; the anchor is the stand-in decoding the
//   same replay (without its timing probes, whose polling the host does
//   not do). Rounds of one replay each, the two front ends one after the
//   other in turn, each round's ratio kept. Goal: ratio >= 0.95 (counter
//   "fps_ratio", the rounds' median).
// - key: from a key typed on the viewer's own display (XTest on a second
//   Xvfb, where the host's key window has the focus; the benchmark's
//   monotonic clock just before the press) to the KeyPress in a focused
//   window on B's display; the anchor is the stand-in's key record (its
//   clock as the record goes) to the same KeyPress. Goal: ratio <= 1.3 at
//   p50 and p99 (counters "p50_us" and "p99_us" of each).
// - settings: the session start's reads of the image settings through
//   session_settings_t, with entries for 50 peers in user.conf; the
//   anchor is one write of user.conf. Reported only.
// Run with QX_BENCH_FRAMES=<corpus> QX_TEST_HELPER_DIR=<build>/tests and
// --benchmark_repetitions=5 for medians.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "bench/bench_stats.h"
#include "bench/support/corpus.h"
#include "codec/colour_kernels.h"
#include "codec/quality.h"
#include "frontend/session/session_settings.h"
#include "tests/service/two_services.h"
#include "tests/session/support/accept_window_aside.h"
#include "tests/support/screen_loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"
// Xlib last: its macros clash with GoogleTest.
#include "bench/input_world.h"
#include "bench/support/shm_screen.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using service::two::b_password;
using service::two::line_child_t;
using service::two::two_services_t;
using clock_type = std::chrono::steady_clock;

constexpr int width = 1920;
constexpr int height = 1080;

// The two front ends on the same road.
enum viewer_t { host, standin };

int64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double at_fraction(std::vector<double> v, double at) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(at * double(v.size())))];
}

// A window over the click point of B's display that reports its buttons.
struct click_window_t {
    static constexpr int x = 40, y = 40;
    explicit click_window_t(Display* d) : display(d) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display, window, ButtonPressMask | ButtonReleaseMask);
        XMapRaised(display, window);
        XSync(display, False);
    }
    // Gone before the frame benchmarks put whole pictures on the display.
    ~click_window_t() {
        XDestroyWindow(display, window);
        XSync(display, False);
    }
    click_window_t(const click_window_t&) = delete;
    click_window_t& operator=(const click_window_t&) = delete;
    // False when no event of `type` came within `ms`.
    bool wait_for(int type, int ms) {
        const auto until = clock_type::now() + std::chrono::milliseconds(ms);
        while (clock_type::now() < until) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == type)
                    return true;
            }
            timespec pause{0, 100000};
            nanosleep(&pause, nullptr);
        }
        return false;
    }
    Display* display;
    Window window = 0;
};

// The viewer's own display, where keys are typed: a plain connection for
// XTest; made at the first key benchmark.
struct keyboard_display_t {
    keyboard_display_t() : xvfb(640, 480) {
        if (xvfb.running())
            display = XOpenDisplay(xvfb.display().c_str());
    }
    ~keyboard_display_t() {
        if (display)
            XCloseDisplay(display);
    }
    keyboard_display_t(const keyboard_display_t&) = delete;
    keyboard_display_t& operator=(const keyboard_display_t&) = delete;
    void type(unsigned keycode, bool down) {
        XTestFakeKeyEvent(display, keycode, down ? True : False, 0);
        XFlush(display);
    }
    ::test::xvfb_server_t xvfb;
    Display* display = nullptr;
};

// The run's display and services, started once and kept to exit. B's
// keep-alive keeps its service between the sessions.
struct world_t {
    world_t() : xvfb(width, height) {
        // The hashing codec on this processor's kernels, as the programs
        // run theirs; before any thread reads the table.
        codec::select_colour_kernels();
        if (!xvfb.running())
            return;
        display = XOpenDisplay(xvfb.display().c_str());
        if (!display)
            return;
        screen = std::make_unique<bench::shm_screen_t>(xvfb.display(), width, height);
        services = std::make_unique<two_services_t>(false, false, false, xvfb.display());
        if (!services->ready())
            return;
        keepalive = std::make_unique<line_child_t>(
            std::vector<std::string>{app::test::quenlix_path() + "-keepalive"},
            services->b().options());
        (void)keepalive->wait_for("registered");
    }
    ~world_t() {
        keyboard.reset();
        keepalive.reset();
        services.reset();
        screen.reset();
        if (display)
            XCloseDisplay(display);
    }
    bool ready() const { return services && services->ready() && screen && screen->ready(); }

    // A front end for B by client ID; `lossless` asks for level 9 with full
    // colour, as the screen benchmark does; `probes`: the stand-in takes
    // the timing probes and "close" on standard input.
    std::unique_ptr<line_child_t> viewer(viewer_t kind, bool lossless,
                                         const std::string& keyboard_display = "",
                                         bool probes = true) {
        std::vector<std::string> argv;
        const std::string space = "--namespace=" + services->a().prefix();
        const std::string address = "--address=" + std::to_string(services->b().id());
        const std::string password = std::string("--password=") + b_password;
        if (kind == host) {
            argv = {::test::helper_path("viewer_host"),
                    space,
                    address,
                    password,
                    "--channels=61",
                    "--timeout=3600000"};
            if (!keyboard_display.empty())
                argv.push_back("--keyboard-display=" + keyboard_display);
            if (lossless) {
                argv.push_back("--set=qx.image.quality_adaptive=false");
                argv.push_back("--set=qx.image.quality_lossless=true");
            }
        } else {
            argv = {::test::helper_path("frontend_standin"),
                    space,
                    "--type=1",
                    address,
                    password,
                    "--channels=61",
                    "--timeout=3600000"};
            if (probes)
                argv.push_back("--probe");
            if (lossless)
                for (const char* option : {"1,9", "19,1", "10,1"})
                    argv.push_back(std::string("--session-option=") + option);
        }
        return std::make_unique<line_child_t>(argv, services->a().options());
    }

    // B's accept window would stand over the frames on the display and
    // under the clicks.
    ::test::accept_window_aside_t aside;
    ::test::xvfb_server_t xvfb;
    Display* display = nullptr;
    std::unique_ptr<bench::shm_screen_t> screen;
    std::unique_ptr<two_services_t> services;
    std::unique_ptr<line_child_t> keepalive;
    // Made by the first key benchmark.
    std::unique_ptr<keyboard_display_t> keyboard;
};

world_t& world() {
    static world_t w;
    return w;
}

// The front end closes its session as a user does: its channel closes and
// both services end the session at once. A killed one is only found by
// the service's process poll (2 s), and its session would go on beside
// the next ones, B streaming its screen to each through the relay.
void end(std::unique_ptr<line_child_t>& viewer) {
    viewer->write_line("close");
    if (viewer->child().wait_exit_for(10000) == ::test::child_process_t::timed_out) {
        viewer->child().kill(SIGTERM);
        (void)viewer->child().wait_exit_for(20000);
    }
    viewer.reset();
}

// The line that says the front end runs its session.
const char* running_mark(viewer_t kind) { return kind == host ? "running" : "0x01 "; }

// Ends a repetition that cannot measure, before its loop ran: the loop
// still runs (no iteration), so the repetition keeps the iteration count
// of the others, which the statistics over repetitions require of every
// run, skipped ones included.
void skip_run(benchmark::State& state, const std::string& why) {
    state.SkipWithError(why.c_str());
    for (auto _ : state) {
        (void)_;
    }
}

// The last line a front end said: the result (IPC 0x0b) that ended a
// session that did not start.
std::string last_line(const std::string& lines) {
    std::string text = lines;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t eol = text.rfind('\n');
    return eol == std::string::npos ? text : text.substr(eol + 1);
}

// Seconds from the session request (IPC 0x00, said with the front end's
// monotonic clock as it goes) to the running session; negative when it
// did not come, with the front end's last line in `why`.
double start_seconds(world_t& w, viewer_t kind, std::string& why) {
    auto viewer = w.viewer(kind, false);
    const std::string request = viewer->wait_for(kind == host ? "request " : "0x00 ", 60000);
    const std::string running = viewer->wait_for(running_mark(kind), 60000);
    const int64_t at = monotonic_ns();
    if (request.empty() || running.empty()) {
        why = request.empty() ? "no request" : "\"" + last_line(viewer->lines()) + "\"";
        std::fprintf(stderr, "no session (%s):\n%s\n%s\n", why.c_str(), viewer->lines().c_str(),
                     w.services->traces().c_str());
        end(viewer);
        return -1;
    }
    end(viewer);
    return double(at - std::stoll(request.substr(request.rfind(' ') + 1))) / 1e9;
}

void BM_start(benchmark::State& state, viewer_t kind) {
    world_t& w = world();
    if (!w.ready()) {
        skip_run(state, "the services did not start");
        return;
    }
    // The warm-up session starts B's backend.
    std::string why;
    if (start_seconds(w, kind, why) < 0) {
        skip_run(state, "the warm-up session did not start: " + why);
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const double seconds = start_seconds(w, kind, why);
        if (seconds < 0) {
            // Said with the session's number and the front end's last
            // line (its result): the repetition's figures are left out.
            const std::string failed = "session " + std::to_string(ms.size() + 1) + " of " +
                                       std::to_string(state.max_iterations) +
                                       " did not start: " + why;
            std::fprintf(stderr, "%s\n", failed.c_str());
            state.SkipWithError(failed.c_str());
            break;
        }
        ms.push_back(seconds * 1e3);
        state.SetIterationTime(seconds);
    }
    // The mean (the time column) follows the loaded machine's slow
    // sessions; the median shows the road itself.
    state.counters["p50_ms"] = at_fraction(ms, 0.5);
}
BENCHMARK_CAPTURE(BM_start, controller, host)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_start, standin_anchor, standin)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

constexpr int click_probes = 100;

void BM_click(benchmark::State& state, viewer_t kind) {
    world_t& w = world();
    if (!w.ready()) {
        skip_run(state, "the services did not start");
        return;
    }
    auto window = std::make_unique<click_window_t>(w.display);
    auto viewer = w.viewer(kind, false);
    if (viewer->wait_for(running_mark(kind), 60000).empty()) {
        skip_run(state, "no session");
        return;
    }
    const auto click = [&](uint64_t n) {
        viewer->write_line("click " + std::to_string(n) + " " + std::to_string(click_window_t::x) +
                           " " + std::to_string(click_window_t::y));
    };
    // Input goes once the peer's backend takes it: the first press says so.
    uint64_t n = 0;
    bool taken = false;
    for (int tries = 0; tries < 60 && !taken; ++tries) {
        click(++n);
        taken = window->wait_for(ButtonPress, 1000);
    }
    if (!taken || !window->wait_for(ButtonRelease, 5000)) {
        skip_run(state, "no click arrived");
        return;
    }
    // Clicks sent before the backend took input may still come: each
    // measured press must be the one of its own click.
    while (window->wait_for(ButtonPress, 500)) {}
    std::vector<double> us;
    for (auto _ : state) {
        click(++n);
        const bool pressed = window->wait_for(ButtonPress, 20000);
        const int64_t at = monotonic_ns();
        const std::string said = viewer->wait_for("click " + std::to_string(n) + " ", 20000);
        if (!pressed || said.empty() || !window->wait_for(ButtonRelease, 20000)) {
            std::fprintf(stderr, "click %llu: %s\n%s\n", static_cast<unsigned long long>(n),
                         pressed ? "pressed" : "no ButtonPress", viewer->lines().c_str());
            state.SkipWithError("a click did not arrive");
            break;
        }
        const double latency_us = double(at - std::stoll(said.substr(said.rfind(' ') + 1))) / 1e3;
        us.push_back(latency_us);
        state.SetIterationTime(latency_us / 1e6);
    }
    state.counters["p50_us"] = at_fraction(us, 0.5);
    state.counters["p99_us"] = at_fraction(us, 0.99);
    end(viewer);
}
BENCHMARK_CAPTURE(BM_click, controller, host)
    ->UseManualTime()
    ->Iterations(click_probes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_click, standin_anchor, standin)
    ->UseManualTime()
    ->Iterations(click_probes)
    ->Unit(benchmark::kMicrosecond);

constexpr int key_probes = 200;

void BM_key(benchmark::State& state, viewer_t kind) {
    world_t& w = world();
    if (!w.ready()) {
        skip_run(state, "the services did not start");
        return;
    }
    if (kind == host && !w.keyboard)
        w.keyboard = std::make_unique<keyboard_display_t>();
    keyboard_display_t* keyboard = w.keyboard.get();
    if (kind == host && !keyboard->display) {
        skip_run(state, "no Xvfb for the viewer's keyboard");
        return;
    }
    // A focused window on B's display; its own connection.
    Display* b = XOpenDisplay(w.xvfb.display().c_str());
    if (!b) {
        skip_run(state, "no connection to B's display");
        return;
    }
    auto window = std::make_unique<bench::key_window_t>(b);
    const unsigned key_a = kind == host ? XKeysymToKeycode(keyboard->display, XK_a) : 0;
    auto viewer = w.viewer(kind, false, keyboard ? keyboard->xvfb.display() : "");
    // The host's key window may take the focus before or after the
    // session runs.
    const auto has_said = [&](const char* line) {
        return ("\n" + viewer->lines()).find(std::string("\n") + line) != std::string::npos ||
               !viewer->wait_for(line, 60000).empty();
    };
    if (!has_said(running_mark(kind)) || (kind == host && !has_said("keyboard ready"))) {
        std::fprintf(stderr, "no session:\n%s\n", viewer->lines().c_str());
        skip_run(state, "no session");
        window.reset();
        XCloseDisplay(b);
        return;
    }
    uint64_t n = 0;
    // One key down and up; the clock just before the press leaves.
    const auto press = [&]() -> int64_t {
        ++n;
        if (kind == standin) {
            viewer->write_line("key " + std::to_string(n));
            return 0;  // the stand-in says its own clock
        }
        const int64_t at = monotonic_ns();
        keyboard->type(key_a, true);
        return at;
    };
    const auto release = [&] {
        if (kind == host)
            keyboard->type(key_a, false);
    };
    // Input goes once the peer's backend takes it: the first press says so.
    bool taken = false;
    for (int tries = 0; tries < 60 && !taken; ++tries) {
        (void)press();
        taken = window->wait_for(KeyPress, 1000);
        release();
    }
    if (!taken || !window->wait_for(KeyRelease, 5000)) {
        std::fprintf(stderr, "no key arrived:\n%s\n", viewer->lines().c_str());
        skip_run(state, "no key arrived");
        end(viewer);
        window.reset();
        XCloseDisplay(b);
        return;
    }
    // Keys sent before the backend took input may still come.
    while (window->wait_for(KeyPress, 500)) {}
    std::vector<double> us;
    for (auto _ : state) {
        int64_t sent = press();
        const bool pressed = window->wait_for(KeyPress, 20000);
        const int64_t at = monotonic_ns();
        if (kind == standin) {
            const std::string said = viewer->wait_for("key " + std::to_string(n) + " ", 20000);
            sent = said.empty() ? 0 : std::stoll(said.substr(said.rfind(' ') + 1));
        }
        release();
        if (!pressed || sent == 0 || !window->wait_for(KeyRelease, 20000)) {
            std::fprintf(stderr, "key %llu: %s\n%s\n", static_cast<unsigned long long>(n),
                         pressed ? "pressed" : "no KeyPress", viewer->lines().c_str());
            state.SkipWithError("a key did not arrive");
            break;
        }
        const double latency_us = double(at - sent) / 1e3;
        us.push_back(latency_us);
        state.SetIterationTime(latency_us / 1e6);
    }
    state.counters["p50_us"] = at_fraction(us, 0.5);
    state.counters["p99_us"] = at_fraction(us, 0.99);
    end(viewer);
    window.reset();
    XCloseDisplay(b);
}
BENCHMARK_CAPTURE(BM_key, controller, host)
    ->UseManualTime()
    ->Iterations(key_probes)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_key, standin_anchor, standin)
    ->UseManualTime()
    ->Iterations(key_probes)
    ->Unit(benchmark::kMicrosecond);

// The decoded hash of each frame of `frames`, through the codec's own
// loopback at the session's lossless quality.
std::vector<uint32_t> decoded_hashes(const std::vector<codec::image_buffer_t>& frames) {
    ::test::screen_loopback_t loop(2);
    loop.start(codec::quality_t(9, codec::subsampling_444));
    std::vector<uint32_t> hashes;
    for (const codec::image_buffer_t& frame : frames) {
        loop.publish(frame);
        std::lock_guard lock(loop.sink.mutex);
        hashes.push_back(loop.sink.write.hash());
    }
    return hashes;
}

// The frame line's picture hash; false for a line that is none.
bool frame_hash(const std::string& line, uint32_t& hash) {
    unsigned n = 0, fw = 0, fh = 0, batches = 0;
    size_t bytes = 0;
    return std::sscanf(line.c_str(), "frame %u %ux%u %u %zu %x", &n, &fw, &fh, &batches, &bytes,
                       &hash) == 6;
}

// One closed replay of `frames` in a new session of `kind` (so that
// nothing the encoder cached helps it): each frame goes once the one
// before is shown. Answers the changed frames shown and their seconds;
// false with `why` when a frame did not come.
bool closed_replay(world_t& w, viewer_t kind, const std::vector<codec::image_buffer_t>& frames,
                   const std::vector<uint32_t>& hashes, uint32_t& changes, double& seconds,
                   std::string& why) {
    w.screen->put(frames[0]);
    // The stand-in without its timing probes: they poll standard input
    // every millisecond, work the host does not do while frames arrive.
    auto viewer = w.viewer(kind, true, "", false);
    // Without the probes the stand-in takes no "close": it is killed, and
    // its service ends the session at its next process poll (2 s); both
    // sides wait that long, so that the next round's backend no longer
    // streams to this session.
    const auto close_viewer = [&](std::unique_ptr<line_child_t>& v) {
        if (kind == host) {
            end(v);
        } else {
            v->child().kill(SIGTERM);
            (void)v->child().wait_exit_for(20000);
            v.reset();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    };
    uint32_t shown = 0;
    const auto until_shown = [&](uint32_t expected) {
        for (;;) {
            const std::string line = viewer->wait_for("frame ", 20000);
            if (line.empty() || !frame_hash(line, shown))
                return false;
            if (shown == expected)
                return true;
        }
    };
    if (!until_shown(hashes[0])) {
        std::fprintf(stderr, "first frame not shown:\n%s\n", viewer->lines().c_str());
        why = "the first frame was not shown";
        close_viewer(viewer);
        return false;
    }
    changes = 0;
    const auto start = clock_type::now();
    for (size_t i = 1; i < frames.size(); ++i) {
        w.screen->put(frames[i]);
        if (hashes[i] == shown)
            continue;  // nothing on the display changed
        if (!until_shown(hashes[i])) {
            why = "frame not shown: " + std::to_string(i);
            close_viewer(viewer);
            return false;
        }
        ++changes;
    }
    seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    close_viewer(viewer);
    return changes > 0 && seconds > 0;
}

// Rounds of one closed replay by each front end, one after the other
// (which goes first alternates), each in its own session: both meet the
// same load, and a stall of the loaded machine lands in one round's
// ratio, not in one side's figure. Counters: "controller_fps" and
// "standin_fps" (all frames of the side over all its seconds), "frames"
// (per side), "fps_ratio" (the median of the rounds' controller ÷
// stand-in frames per second; the goal's figure).
void BM_frames(benchmark::State& state, const char* sequence) {
    std::string error;
    const auto& frames = bench::load_sequence(sequence, error);
    if (frames.empty()) {
        skip_run(state, error.c_str());
        return;
    }
    world_t& w = world();
    if (!w.ready()) {
        skip_run(state, "the services did not start");
        return;
    }
    const std::vector<uint32_t> hashes = decoded_hashes(frames);
    std::vector<double> ratios;
    uint32_t frames_of[2] = {0, 0};
    double seconds_of[2] = {0, 0};
    bool controller_first = true;
    for (auto _ : state) {
        double fps[2] = {0, 0};
        double round_seconds = 0;
        for (const viewer_t kind :
             controller_first ? std::vector{host, standin} : std::vector{standin, host}) {
            uint32_t changes = 0;
            double seconds = 0;
            std::string why;
            if (!closed_replay(w, kind, frames, hashes, changes, seconds, why)) {
                state.SkipWithError(((kind == host ? "controller: " : "stand-in: ") + why).c_str());
                return;
            }
            fps[kind] = changes / seconds;
            frames_of[kind] += changes;
            seconds_of[kind] += seconds;
            round_seconds += seconds;
        }
        controller_first = !controller_first;
        ratios.push_back(fps[host] / fps[standin]);
        state.SetIterationTime(round_seconds);
    }
    state.counters["frames"] = frames_of[host];
    state.counters["controller_fps"] = frames_of[host] / seconds_of[host];
    state.counters["standin_fps"] = frames_of[standin] / seconds_of[standin];
    state.counters["fps_ratio"] = bench::median_of(ratios);
}
constexpr int frame_rounds = 4;
BENCHMARK_CAPTURE(BM_frames, text_scroll, "text-scroll")
    ->UseManualTime()
    ->Iterations(frame_rounds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_frames, window_drag, "window-drag")
    ->UseManualTime()
    ->Iterations(frame_rounds)
    ->Unit(benchmark::kMillisecond);

// A store as the front end has it: the built-in table and user.conf with
// every per-peer key holding entries of 50 peers.
struct settings_world_t {
    settings_world_t() {
        const std::string& defaults = app::config_default_table();
        store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        store.add_file_layer(app::config_layer_user, base::string_t(dir.file("user.conf").c_str()),
                             true);
        for (const char* key : keys) {
            std::string list;
            for (uint32_t peer = 1; peer <= 50; ++peer)
                list += (list.empty() ? "" : ";") + std::to_string(peer) + ":1";
            (void)store.set_text(app::config_layer_user, key, list.c_str());
        }
    }
    static constexpr const char* keys[] = {"qx.session.show_remote_cursor_option",
                                           "qx.session.follow_remote_cursor",
                                           "qx.session.move_size_hlp",
                                           "qx.session.quality_adaptive",
                                           "qx.session.quality_preset",
                                           "qx.session.quality_lossless",
                                           "qx.session.auto_keyboard",
                                           "qx.session.kbd_mode",
                                           "qx.session.encoding_mode",
                                           "qx.session.auto_mouse_capture",
                                           "qx.session.audio.playback",
                                           "qx.session.viewmode",
                                           "qx.session.follow_remote_focus",
                                           "qx.session.touch_mode"};
    ::test::temp_dir_t dir;
    app::config_store_t store;
};

// The reads of the session start's image settings for peer 37.
void BM_start_settings_reads(benchmark::State& state) {
    settings_world_t w;
    session::session_settings_t settings(w.store);
    settings.set_client_id(37);
    const base::string_t own = settings.own_client_text();
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += settings.load_session_u32(own, "qx.image.show_remote_cursor_option",
                                         "qx.session.show_remote_cursor_option");
        sum += settings.load_session_bool(own, "qx.image.follow_remote_cursor",
                                          "qx.session.follow_remote_cursor");
        sum +=
            settings.load_session_bool(own, "qx.image.move_size_hlp", "qx.session.move_size_hlp");
        sum += settings.load_session_bool(own, "qx.image.quality_adaptive",
                                          "qx.session.quality_adaptive");
        sum +=
            settings.load_session_u32(own, "qx.image.quality_preset", "qx.session.quality_preset");
        sum += settings.load_session_bool(own, "qx.image.quality_lossless",
                                          "qx.session.quality_lossless");
        sum +=
            settings.load_session_bool(own, "qx.image.auto_keyboard", "qx.session.auto_keyboard");
        sum += settings.load_session_u32(own, "qx.input.kbd_mode", "qx.session.kbd_mode");
        sum += settings.load_session_u32(own, "qx.image.encoding_mode", "qx.session.encoding_mode");
        sum += settings.load_session_bool(own, "qx.input.auto_mouse_capture",
                                          "qx.session.auto_mouse_capture");
        sum +=
            settings.load_session_u32(own, "qx.audio.playback_mode", "qx.session.audio.playback");
        sum += settings.load_session_u32(own, "qx.image.viewmode", "qx.session.viewmode");
        sum += settings.load_session_u32(own, "qx.image.follow_remote_focus",
                                         "qx.session.follow_remote_focus");
        sum += settings.load_session_u32(own, "qx.input.touch_mode", "qx.session.touch_mode");
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_start_settings_reads)->Unit(benchmark::kMicrosecond);

// One write of user.conf: a per-peer entry changed, the file rewritten.
void BM_user_conf_write_anchor(benchmark::State& state) {
    settings_world_t w;
    uint32_t value = 0;
    for (auto _ : state) {
        const std::string list = "37:" + std::to_string(++value % 3);
        benchmark::DoNotOptimize(
            w.store.set_text(app::config_layer_user, "qx.session.quality_preset", list.c_str()));
    }
}
BENCHMARK(BM_user_conf_write_anchor)->Unit(benchmark::kMicrosecond);

}  // namespace
