// The injector against raw XTest on the same private Xvfb: X requests and
// time per op_key press, text typing per character, pointer motion, and a
// click with protected windows to test.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/input_world.h"
#include "input/injector.h"
#include "input/keyboard.h"

#include <X11/Xlib.h>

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
