// The injector against raw XTest on the same private Xvfb: X requests and
// time per op_key press, text typing per character, pointer motion, and a
// click with protected windows to test.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/input_world.h"
#include "fiber/msg_loop.h"
#include "input/injector.h"
#include "input/keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

struct injector_world_t {
    std::unique_ptr<input::input_injector_t> injector;
};

injector_world_t* world(benchmark::State& state) {
    bench::input_world_t* input = bench::input_world(state);
    if (!input)
        return nullptr;
    // Owned by the input world, which ends it before the X11 layer.
    static injector_world_t* w = nullptr;
    if (!w) {
        auto made = std::make_shared<injector_world_t>(
            injector_world_t{std::make_unique<input::input_injector_t>(nullptr)});
        w = made.get();
        input->users.push_back(std::move(made));
    }
    return w;
}

input::key_event_t key(uint16_t code, bool up) {
    return input::key_event_t(input::op_key, code, up ? input::key_event_t::flag_up : 0, 0, 0);
}

void BM_inject_key_press_release(benchmark::State& state) {
    injector_world_t* w = world(state);
    if (!w)
        return;
    auto display = x11::display();
    unsigned long requests = 0;
    for (auto _ : state) {
        x11::event_dispatcher()->send(base::closure_t([&] {
            unsigned long before = display->next_request();
            (void)w->injector->inject_key(key(input::KC_A, false));
            requests += display->next_request() - before;
            (void)w->injector->inject_key(key(input::KC_A, true));
        }));
    }
    state.counters["requests_per_press"] =
        benchmark::Counter(double(requests) / double(state.iterations()));
}
BENCHMARK(BM_inject_key_press_release)->UseRealTime();

int64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A focused window whose own thread stamps each KeyPress as it wakes for
// it, the way a client of the display sees a key: the time from a key's
// start to that stamp.
struct stamping_window_t {
    explicit stamping_window_t(const std::string& name) {
        display = XOpenDisplay(name.c_str());
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
        XMapWindow(display, window);
        XSync(display, False);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        reader = std::thread([this] { read(); });
    }
    ~stamping_window_t() {
        stop = true;
        if (reader.joinable())
            reader.join();
        if (display)
            XCloseDisplay(display);
    }
    void read() {
        while (!stop) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress)
                    pressed_ns = monotonic_ns();
                else if (event.type == KeyRelease)
                    releases.fetch_add(1);
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            (void)poll(&fd, 1, 20);
        }
    }
    // Waits (bounded) for the release count to reach `count`.
    bool wait_releases(uint64_t count) const {
        const int64_t until = monotonic_ns() + 5'000'000'000;
        while (releases.load() < count)
            if (monotonic_ns() > until)
                return false;
            else
                std::this_thread::yield();
        return true;
    }
    Display* display = nullptr;
    Window window = 0;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> pressed_ns{0};
    std::atomic<uint64_t> releases{0};
    std::thread reader;
};

void report_press_latency(benchmark::State& state, std::vector<double>& us) {
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// A key record's way through the injector to the KeyPress in a window of
// another client, run where the backend runs it: on the receiving thread in
// the idle X thread's place. Beside its anchor below (the same key as bare
// XTest requests on a connection of their own); ratio p50 ÷ anchor p50.
void BM_key_to_key_press_injector(benchmark::State& state) {
    injector_world_t* w = world(state);
    bench::input_world_t* input = bench::input_world(state);
    if (!w || !input)
        return;
    stamping_window_t window(input->server.display());
    fiber::msg_loop_t* loop = w->injector->x_loop();
    if (!window.display || !loop) {
        state.SkipWithError("no window or no X thread");
        return;
    }
    std::vector<double> us;
    uint64_t keys = 0;
    for (auto _ : state) {
        const int64_t start = monotonic_ns();
        const base::closure_t press(
            [&] { (void)w->injector->inject_key(key(input::KC_A, false)); });
        if (!loop->run_here_if_idle(press))
            loop->send(press);
        (void)w->injector->inject_key(key(input::KC_A, true));
        if (!window.wait_releases(++keys)) {
            state.SkipWithError("a key did not arrive");
            return;
        }
        const double latency_us = double(window.pressed_ns.load() - start) / 1e3;
        us.push_back(latency_us);
        state.SetIterationTime(latency_us / 1e6);
    }
    report_press_latency(state, us);
}
BENCHMARK(BM_key_to_key_press_injector)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

void BM_key_to_key_press_bare_xtest_anchor(benchmark::State& state) {
    bench::input_world_t* input = bench::input_world(state);
    if (!input)
        return;
    stamping_window_t window(input->server.display());
    Display* d = XOpenDisplay(input->server.display().c_str());
    if (!window.display || !d) {
        state.SkipWithError("no window");
        return;
    }
    const KeyCode a = XKeysymToKeycode(d, XStringToKeysym("a"));
    std::vector<double> us;
    uint64_t keys = 0;
    for (auto _ : state) {
        const int64_t start = monotonic_ns();
        XTestFakeKeyEvent(d, a, True, 0);
        XFlush(d);
        XTestFakeKeyEvent(d, a, False, 0);
        XFlush(d);
        if (!window.wait_releases(++keys)) {
            state.SkipWithError("a key did not arrive");
            break;
        }
        const double latency_us = double(window.pressed_ns.load() - start) / 1e3;
        us.push_back(latency_us);
        state.SetIterationTime(latency_us / 1e6);
    }
    report_press_latency(state, us);
    XCloseDisplay(d);
}
BENCHMARK(BM_key_to_key_press_bare_xtest_anchor)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

// Characters per second of a text: 0 ASCII, 1 AltGr-free Latin-1 through
// spare keycodes on us, cached after the first.
void BM_type_text(benchmark::State& state) {
    injector_world_t* w = world(state);
    if (!w)
        return;
    const char* texts[] = {"the quick brown fox jumps over the lazy dog ",
                           "\xc3\xa9\xc3\xa8\xc3\xa0\xc3\xa7\xc3\xb9"};
    const base::string_t text = texts[state.range(0)];
    uint64_t characters = 0;
    for (auto _ : state) {
        (void)w->injector->type_text(text);
        characters += state.range(0) == 0 ? 44 : 5;
    }
    state.counters["chars_per_s"] =
        benchmark::Counter(double(characters), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_type_text)->DenseRange(0, 1)->UseRealTime();

// A 10 kB text (English prose: capitals, digits, punctuation) typed by
// the injector, beside a raw XTest loop typing the same keys on a plain
// connection in the same run: Shift when the character needs it, the key's
// press and release, and one XSync per character (the loop knows each
// character reached the server, as the injector does). ratio: the
// injector's characters per second over the loop's.
base::string_t ten_kb_text() {
    const std::string sentence =
        "The Quick brown fox, 42 times, jumps over the lazy dog; Mr. Smith's "
        "report (page 7) says: \"Ship it!\" 3 + 4 = 7? ";
    std::string text;
    while (text.size() + sentence.size() <= 10 * 1024)
        text += sentence;
    return base::string_t(text.c_str());
}

// The keycode and Shift need of each ASCII character on the current map.
struct raw_key_t {
    KeyCode code = 0;
    bool shift = false;
};

std::vector<raw_key_t> raw_keys_for(Display* d, const std::string& text) {
    std::vector<raw_key_t> keys;
    for (char ch : text) {
        const KeySym sym = ch == ' ' ? XK_space : KeySym(static_cast<unsigned char>(ch));
        raw_key_t k;
        k.code = XKeysymToKeycode(d, sym);
        k.shift = k.code != 0 && XkbKeycodeToKeysym(d, k.code, 0, 0) != sym;
        keys.push_back(k);
    }
    return keys;
}

void BM_type_10k_text_vs_raw_xtest(benchmark::State& state) {
    injector_world_t* w = world(state);
    bench::input_world_t* input = bench::input_world(state);
    if (!w || !input)
        return;
    const base::string_t text = ten_kb_text();
    const std::string bytes(text.c_str());
    Display* raw = input->raw;
    const std::vector<raw_key_t> keys = raw_keys_for(raw, bytes);
    const KeyCode shift = XKeysymToKeycode(raw, XK_Shift_L);
    double injector_s = 0, raw_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!w->injector->type_text(text)) {
            state.SkipWithError("the injector refused the text");
            return;
        }
        auto t1 = std::chrono::steady_clock::now();
        for (const raw_key_t& k : keys) {
            if (k.shift)
                XTestFakeKeyEvent(raw, shift, True, 0);
            XTestFakeKeyEvent(raw, k.code, True, 0);
            XTestFakeKeyEvent(raw, k.code, False, 0);
            if (k.shift)
                XTestFakeKeyEvent(raw, shift, False, 0);
            XSync(raw, False);
        }
        auto t2 = std::chrono::steady_clock::now();
        injector_s += std::chrono::duration<double>(t1 - t0).count();
        raw_s += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double chars = double(bytes.size()) * double(state.iterations());
    state.counters["chars_per_s"] = chars / injector_s;
    state.counters["raw_chars_per_s"] = chars / raw_s;
    state.counters["ratio"] = raw_s / injector_s;
}
BENCHMARK(BM_type_10k_text_vs_raw_xtest)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_pointer_motion(benchmark::State& state) {
    injector_world_t* w = world(state);
    if (!w)
        return;
    int32_t x = 0;
    for (auto _ : state)
        (void)w->injector->inject_pointer(100 + (x++ % 500), 200, 0, 0);
}
BENCHMARK(BM_pointer_motion)->UseRealTime();

// A click (press and release) with 0 or 5 protected windows to test.
void BM_click_with_protected_windows(benchmark::State& state) {
    injector_world_t* w = world(state);
    if (!w)
        return;
    Display* d = x11::display()->native();
    std::vector<Window> windows;
    for (int i = 0; i < state.range(0); ++i) {
        Window win =
            XCreateSimpleWindow(d, DefaultRootWindow(d), 900, 10 + 60 * i, 50, 50, 0, 0, 0);
        XMapWindow(d, win);
        windows.push_back(win);
        w->injector->protect_window(win);
    }
    XSync(d, False);
    for (auto _ : state) {
        (void)w->injector->inject_pointer(100, 100, 0x0001, 0);
        (void)w->injector->inject_pointer(100, 100, 0x0002, 0);
    }
    for (Window win : windows) {
        w->injector->unprotect_window(win);
        XDestroyWindow(d, win);
    }
    XSync(d, False);
}
BENCHMARK(BM_click_with_protected_windows)->Arg(0)->Arg(5)->UseRealTime();

}  // namespace

#include <time.h>
#include <unistd.h>

#include "input/desktop_monitor.h"

namespace {

// The idle desktop monitor at 120 polls a second: CPU of the whole process
// (the poll thread "dmon" and the X thread) as a share of one core.
void BM_idle_monitor_cpu(benchmark::State& state) {
    if (!bench::input_world(state))
        return;
    input::desktop_monitor_t monitor;
    monitor.start();
    double share = 0;
    for (auto _ : state) {
        timespec cpu0{}, cpu1{}, wall0{}, wall1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
        clock_gettime(CLOCK_MONOTONIC, &wall0);
        sleep(5);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
        clock_gettime(CLOCK_MONOTONIC, &wall1);
        const double cpu =
            double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
        const double wall =
            double(wall1.tv_sec - wall0.tv_sec) + double(wall1.tv_nsec - wall0.tv_nsec) / 1e9;
        share = cpu / wall;
    }
    state.counters["cpu_percent_of_core"] = share * 100;
    state.counters["polls_per_s"] = double(monitor.poll_rate_measured());
    monitor.stop();
}
BENCHMARK(BM_idle_monitor_cpu)->Iterations(1)->UseRealTime();

}  // namespace
