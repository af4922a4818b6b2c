// The whiteboard on a private Xvfb with xcompmgr. Goals, as ratios in one
// run: a repaint of 500 shapes within 5 times an empty one (begin_frame
// and end_frame alone); 1000 free-hand moves through whiteboard_session_t
// within 1.5 times 1000 bare hand-overs to the model's thread (the repaint
// pace keeps GL out of most moves).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "collab/whiteboard/shapes.h"
#include "collab/whiteboard/whiteboard.h"
#include "collab/whiteboard/whiteboard_overlay.h"
#include "collab/whiteboard/whiteboard_session.h"
#include "prot/controller_packets.h"
#include "tests/support/xvfb_server.h"
#include "x11/display.h"
#include "x11/layer.h"

extern char** environ;

namespace {

// One screen for the whole run: Xvfb, xcompmgr on it, the X11 layer.
class screen_t {
public:
    screen_t() : server_(1280, 1024) {
        if (!server_.running()) {
            error_ = "no Xvfb: " + server_.error();
            return;
        }
        const std::string display = "DISPLAY=" + server_.display();
        std::vector<std::string> env_text{display};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0)
                env_text.push_back(*e);
        std::vector<char*> env;
        for (std::string& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        char program[] = "/usr/bin/xcompmgr";
        char* argv[] = {program, nullptr};
        if (posix_spawn(&compositor_, program, nullptr, nullptr, argv, env.data()) != 0) {
            compositor_ = -1;
            error_ = "xcompmgr did not start";
            return;
        }
        x11::init(layer_, server_.display().c_str(), true);
        for (int i = 0; i < 1000 && !x11::display()->has_compositing_manager(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!x11::display()->has_compositing_manager())
            error_ = "xcompmgr never took the screen";
    }
    ~screen_t() {
        x11::shutdown();
        if (compositor_ > 0) {
            kill(compositor_, SIGTERM);
            waitpid(compositor_, nullptr, 0);
        }
    }
    const std::string& error() const { return error_; }

private:
    test::xvfb_server_t server_;
    x11::layer_t layer_;
    pid_t compositor_ = -1;
    std::string error_;
};

screen_t& screen() {
    static screen_t one;
    return one;
}

// 500 shapes of every kind spread over the screen, free hands of 20 points.
std::vector<std::unique_ptr<collab::whiteboard_shape_t>> five_hundred_shapes() {
    std::vector<std::unique_ptr<collab::whiteboard_shape_t>> shapes;
    const base::color_t red = base::color_t::make(255, 0, 0, 119);
    for (int i = 0; i < 500; ++i) {
        const int32_t x = (i * 37) % 1200, y = (i * 53) % 950;
        auto shape = collab::make_shape(uint32_t(1 + i % 8), {x, y}, red);
        for (int k = 1; k <= 20; ++k)
            shape->extend({x + k * 3, y + k * 2});
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

void repaint(benchmark::State& state, bool with_shapes) {
    if (!screen().error().empty()) {
        state.SkipWithError(screen().error().c_str());
        return;
    }
    collab::whiteboard_overlay_t overlay;
    if (!overlay.init()) {
        state.SkipWithError("the overlay did not start");
        return;
    }
    const auto shapes = with_shapes ? five_hundred_shapes()
                                    : std::vector<std::unique_ptr<collab::whiteboard_shape_t>>{};
    auto paint = [&] {
        overlay.begin_frame();
        for (const auto& shape : shapes)
            shape->draw(overlay);
        overlay.end_frame();
    };
    // The first frame compiles the software GL's pipeline for these
    // states; a slow first run left two iterations, one of them that.
    paint();
    for (auto _ : state)
        paint();
    overlay.teardown();
}

void BM_repaint_empty(benchmark::State& state) { repaint(state, false); }
void BM_repaint_500_shapes(benchmark::State& state) { repaint(state, true); }
BENCHMARK(BM_repaint_empty)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_repaint_500_shapes)->Unit(benchmark::kMicrosecond)->UseRealTime();

collab::whiteboard_t::options_t on_screen() {
    collab::whiteboard_t::options_t options;
    options.composited = [] { return x11::display()->has_compositing_manager(); };
    options.make_surface = [] { return std::make_unique<collab::whiteboard_overlay_t>(); };
    return options;
}

// The baseline: 1000 calls that only cross to the model's thread and back.
void BM_model_handover_1000(benchmark::State& state) {
    if (!screen().error().empty()) {
        state.SkipWithError(screen().error().c_str());
        return;
    }
    collab::whiteboard_t model(on_screen());
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(model.is_drawing(12345));
}
BENCHMARK(BM_model_handover_1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A free-hand stroke of 1000 pointer positions through the session's rules,
// drawn on the overlay, until the model's thread has taken the last (its
// begin and end outside the timing).
void BM_session_moves_1000(benchmark::State& state) {
    if (!screen().error().empty()) {
        state.SkipWithError(screen().error().c_str());
        return;
    }
    collab::whiteboard_t model(on_screen());
    collab::whiteboard_session_t session(model);
    session.set_allowed(true);
    session.on_tool(prot::sess_wb_tool_pkt_t(1));
    const base::color_t red = base::color_t::make(255, 0, 0, 119);
    for (auto _ : state) {
        state.PauseTiming();
        session.on_begin(prot::sess_wb_begin_pkt_t(red, 100, 100));
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i)
            session.on_pointer(100 + i % 900, 100 + (i * 7) % 700);
        // The moves are queued: the time counts until the model took them.
        model.sync();
        state.PauseTiming();
        session.on_end(prot::sess_wb_end_pkt_t(500, 500, false));
        session.on_tool(prot::sess_wb_tool_pkt_t(10));
        session.on_tool(prot::sess_wb_tool_pkt_t(1));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_session_moves_1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
