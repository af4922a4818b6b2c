// The keyboard context against raw XTest calls on the same private Xvfb:
// one key event, typing per kind of character, refresh, table rebuild and
// look-up, and the activity poll. Counters "requests" give X requests per
// iteration (XNextRequest before and after).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/input_world.h"
#include "input/activity_detector.h"
#include "input/keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using world_t = bench::input_world_t;

world_t* world(benchmark::State& state) { return bench::input_world(state); }

void set_layout(world_t* w, const char* layout) {
    std::string command =
        "setxkbmap -display " + w->server.display() + " -layout " + layout + " -option ''";
    if (std::system(command.c_str()) != 0)
        std::abort();
}

template <typename F>
void on_x(F work) {
    x11::event_dispatcher()->send(base::closure_t([&work] { work(); }));
}

// Baselines: XTestFakeKeyEvent followed by XSync on a plain connection.
void BM_raw_key_pair_sync(benchmark::State& state) {
    world_t* w = world(state);
    if (!w)
        return;
    for (auto _ : state) {
        XTestFakeKeyEvent(w->raw, 38, True, 0);
        XSync(w->raw, False);
        XTestFakeKeyEvent(w->raw, 38, False, 0);
        XSync(w->raw, False);
    }
}
BENCHMARK(BM_raw_key_pair_sync)->UseRealTime();

void BM_raw_key_event_nosync(benchmark::State& state) {
    world_t* w = world(state);
    if (!w)
        return;
    bool press = true;
    for (auto _ : state) {
        XTestFakeKeyEvent(w->raw, 38, press, 0);
        press = !press;
    }
    XSync(w->raw, False);
}
BENCHMARK(BM_raw_key_event_nosync)->UseRealTime();

// fake_key from another thread (the hop to "x11" included) and on it.
void BM_fake_key_pair(benchmark::State& state) {
    world_t* w = world(state);
    if (!w)
        return;
    input::xkb_keyboard_t keyboard;
    for (auto _ : state) {
        (void)keyboard.fake_key(38, true, 0);
        (void)keyboard.fake_key(38, false, 0);
    }
}
BENCHMARK(BM_fake_key_pair)->UseRealTime();

void BM_fake_key_pair_on_x_thread(benchmark::State& state) {
    world_t* w = world(state);
    if (!w)
        return;
    input::xkb_keyboard_t keyboard;
    for (auto _ : state) {
        on_x([&] {
            (void)keyboard.fake_key(38, true, 0);
            (void)keyboard.fake_key(38, false, 0);
        });
    }
}
BENCHMARK(BM_fake_key_pair_on_x_thread)->UseRealTime();

// type_character per kind: 0 lowercase, 1 uppercase (Shift and restore),
// 2 AltGr on de, 3 spare keycode bound every time, 4 spare keycode cached.
void BM_type_character(benchmark::State& state) {
    world_t* w = world(state);
    if (!w)
        return;
    const int kind = int(state.range(0));
    set_layout(w, kind == 2 ? "de" : "us");
    input::xkb_keyboard_t keyboard;
    (void)keyboard.refresh();
    const uint32_t code_points[] = {'a', 'A', 0x20ac, 0x2603, 0x2603};
    const uint32_t c = code_points[kind];
    auto display = x11::display();
    unsigned long requests = 0;
    for (auto _ : state) {
        on_x([&] {
            unsigned long before = display->next_request();
            if (!keyboard.type_character(c, nullptr, false)) {
                uint8_t keycode = keyboard.spare_keycode_for(c, true);
                (void)keyboard.set_modifiers(keyboard.current_modifiers() & 0x33, false);
                (void)keyboard.fake_key(keycode, true, 0);
                (void)keyboard.fake_key(keycode, false, 0);
                keyboard.release_spare_keycode(keycode, kind == 3);
            }
            (void)keyboard.restore_modifiers();
            requests += display->next_request() - before;
        });
    }
    state.counters["requests"] = benchmark::Counter(double(requests) / double(state.iterations()));
    set_layout(w, "us");
}
BENCHMARK(BM_type_character)->DenseRange(0, 4)->UseRealTime();

void BM_refresh_unchanged(benchmark::State& state) {
    world_t* w = world(state);
    if (!w)
        return;
    input::xkb_keyboard_t keyboard;
    (void)keyboard.refresh();
    auto display = x11::display();
    unsigned long requests = 0;
    for (auto _ : state) {
        on_x([&] {
            unsigned long before = display->next_request();
            (void)keyboard.refresh();
            requests += display->next_request() - before;
        });
    }
    state.counters["requests"] = benchmark::Counter(double(requests) / double(state.iterations()));
}
BENCHMARK(BM_refresh_unchanged)->UseRealTime();

void BM_rebuild_key_table(benchmark::State& state) {
    world_t* w = world(state);
    if (!w)
        return;
    input::xkb_keyboard_t keyboard;
    (void)keyboard.refresh();
    for (auto _ : state)
        keyboard.rebuild_key_table();
    state.counters["entries"] = double(keyboard.key_table().size());
}
BENCHMARK(BM_rebuild_key_table)->UseRealTime();

void BM_find_key(benchmark::State& state) {
    world_t* w = world(state);
    if (!w)
        return;
    input::xkb_keyboard_t keyboard;
    (void)keyboard.refresh();
    input::xkb_key_entry_t entry;
    for (auto _ : state)
        on_x([&] { benchmark::DoNotOptimize(keyboard.find_key('A', entry)); });
}
BENCHMARK(BM_find_key)->UseRealTime();

void BM_take_activity(benchmark::State& state) {
    world_t* w = world(state);
    if (!w)
        return;
    input::input_activity_detector_t detector;
    bool physical = false, xtest = false;
    for (auto _ : state) {
        detector.take_activity(physical, xtest);
        benchmark::DoNotOptimize(physical);
    }
}
BENCHMARK(BM_take_activity);

}  // namespace
