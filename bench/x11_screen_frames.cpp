// The frame model's rebuild over four fabricated monitors (sixteen bars)
// against removing and making the same sixteen x11::screen_frame_t by hand,
// on a private Xvfb (goal: at most 1.5 times).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "tests/support/xvfb_server.h"
#include "x11/display.h"
#include "x11/layer.h"
#include "x11/monitors.h"
#include "x11/randr.h"
#include "x11/screen_frame.h"
#include "x11/screen_frame_model.h"

namespace {

// Four 640 x 400 monitors side by side.
class four_monitors_t final : public x11::randr_source_t {
public:
    bool screen(std::vector<unsigned long>& outputs, std::vector<x11::randr_mode_t>&) override {
        for (unsigned long i = 0; i < 4; ++i)
            outputs.push_back(10 + i);
        return true;
    }
    bool output(unsigned long id, x11::randr_output_t& out) override {
        out = {id, true, 100 + (id - 10)};
        return true;
    }
    bool crtc(unsigned long id, x11::randr_crtc_t& out) override {
        if (id < 100 || id > 103)
            return false;
        out = {id, int32_t(id - 100) * 640, 0, 640, 400, 1, 0, {10 + (id - 100)}};
        return true;
    }
    unsigned long primary_output() override { return 10; }
    bool root_size(int32_t& width, int32_t& height) override {
        width = 2560;
        height = 400;
        return true;
    }
    bool set_crtc_mode(unsigned long, unsigned long) override { return false; }
    int32_t gamma_size(unsigned long) override { return 0; }
    bool get_gamma(unsigned long, std::vector<uint16_t>&) override { return false; }
    void set_gamma(unsigned long, const std::vector<uint16_t>&) override {}
};

class frame_store_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        if (key != "qx.privacy.screen_frame.mode")
            return false;
        value = "1";
        return true;
    }
    bool watch_keys(const base::string_t&, base::config_watcher_t*) override { return true; }
    void unwatch_keys(base::config_watcher_t*) override {}
};

struct frame_world_t {
    test::xvfb_server_t server{2560, 400};
    x11::layer_t layer;
    frame_world_t() {
        base::log_set_max_level(base::log_crash);
        if (server.running())
            x11::init(layer, server.display().c_str(), true);
    }
};

frame_world_t& world() {
    static frame_world_t* w = new frame_world_t;  // one X11 layer per process
    return *w;
}

void bare_frames(benchmark::State& state) {
    if (!world().server.running()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    std::vector<base::ref_ptr_t<x11::screen_frame_t>> frames;
    for (auto _ : state) {
        frames.clear();
        for (int m = 0; m < 4; ++m) {
            const int32_t x = m * 640;
            frames.emplace_back(new x11::screen_frame_t(640, 5, x, 0, 0xDD, 0xDD, 0xDD, 127));
            frames.emplace_back(new x11::screen_frame_t(640, 5, x, 395, 0xDD, 0xDD, 0xDD, 127));
            frames.emplace_back(new x11::screen_frame_t(5, 390, x, 5, 0xDD, 0xDD, 0xDD, 127));
            frames.emplace_back(new x11::screen_frame_t(5, 390, x + 635, 5, 0xDD, 0xDD, 0xDD, 127));
        }
        x11::display()->sync(false);
    }
    frames.clear();
    x11::display()->sync(false);
}
BENCHMARK(bare_frames)->Name("x11/baseline_16_screen_frames");

void model_rebuild(benchmark::State& state) {
    if (!world().server.running()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    frame_store_t store;
    x11::watched_sessions_t watched{{7, 1}};
    x11::screen_frame_model_t model(
        store, watched,
        std::make_unique<base::monitor_list_t>(std::make_shared<four_monitors_t>()));
    if (model.bars().size() != 16) {
        state.SkipWithError("the model made no sixteen bars");
        return;
    }
    for (auto _ : state) {
        model.settings_changed();
        x11::display()->sync(false);
    }
}
BENCHMARK(model_rebuild)->Name("x11/screen_frame_model_rebuild_4_monitors");

}  // namespace
