// bench/input_world.h: the one private Xvfb and X11 layer of the input
// benchmarks (the layer is initialised once per process), with a plain
// connection for the raw baselines.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/xvfb_server.h"
#include "x11/layer.h"

#include <X11/Xlib.h>

namespace bench {

struct input_world_t {
    test::xvfb_server_t server{1280, 800};
    x11::layer_t layer;
    Display* raw = nullptr;
    input_world_t() {
        if (!server.running())
            return;
        x11::init(layer, server.display().c_str(), true);
        raw = XOpenDisplay(server.display().c_str());
    }
};

// Null (and the benchmark skipped) when Xvfb cannot run.
inline input_world_t* input_world(benchmark::State& state) {
    static input_world_t* w = new input_world_t;
    if (!w->server.running()) {
        state.SkipWithError(("no Xvfb: " + w->server.error()).c_str());
        return nullptr;
    }
    return w;
}

}  // namespace bench
