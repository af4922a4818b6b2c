// bench/input_world.h: the one private Xvfb and X11 layer of the input
// benchmarks (the layer is initialised once per process), with a plain
// connection for the raw baselines. The benchmark's main ends it after the
// runs, so no Xvfb outlives the process.
#pragma once

#include <benchmark/benchmark.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/xvfb_server.h"
#include "x11/layer.h"

#include <X11/Xlib.h>

namespace bench {

struct input_world_t {
    test::xvfb_server_t server{1280, 800};
    x11::layer_t layer;
    Display* raw = nullptr;
    // What the benchmarks build on the layer (an injector, ...): ended
    // before the layer and the server they use.
    std::vector<std::shared_ptr<void>> users;
    input_world_t() {
        if (!server.running())
            return;
        x11::init(layer, server.display().c_str(), true);
        raw = XOpenDisplay(server.display().c_str());
    }
    ~input_world_t() {
        users.clear();
        if (raw)
            XCloseDisplay(raw);
    }
    input_world_t(const input_world_t&) = delete;
    input_world_t& operator=(const input_world_t&) = delete;
};

inline std::unique_ptr<input_world_t>& input_world_slot() {
    static std::unique_ptr<input_world_t> world;
    return world;
}

// Ends the world (users, layer, then the server); bench/input_main.cpp
// calls it once the benchmarks have run.
inline void end_input_world() { input_world_slot().reset(); }

// A focused window on a connection of its own that reports its key events.
struct key_window_t {
    explicit key_window_t(Display* d) : display(d) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
        XMapWindow(display, window);
        XSync(display, False);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    // Blocks until an event of `type` arrives.
    void wait(int type) {
        XEvent event;
        do
            XNextEvent(display, &event);
        while (event.type != type);
    }
    // The same with a ceiling: false when none came within `ms`.
    bool wait_for(int type, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == type)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            (void)poll(&fd, 1, int(left.count()));
        }
    }
    Display* display;
    Window window = 0;
};

// Null (and the benchmark skipped) when Xvfb cannot run.
inline input_world_t* input_world(benchmark::State& state) {
    std::unique_ptr<input_world_t>& slot = input_world_slot();
    if (!slot)
        slot = std::make_unique<input_world_t>();
    input_world_t* w = slot.get();
    if (!w->server.running()) {
        state.SkipWithError(("no Xvfb: " + w->server.error()).c_str());
        return nullptr;
    }
    return w;
}

}  // namespace bench
