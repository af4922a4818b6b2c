// Pictures over GdkPixbuf: a 1920 x 1080 captured frame made into an image
// (the screenshot path) against copying the same frame, and its PNG.
#include <benchmark/benchmark.h>

#include "bench/support/corpus.h"
#include "codec/image.h"
#include "codec/image_buffer.h"

namespace {

void image_from_frame(benchmark::State& state) {
    std::string error;
    const std::vector<codec::image_buffer_t>& frames = bench::load_sequence("window-drag", error);
    if (frames.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const double copy_s = bench::frame_copy_seconds();
    for (auto _ : state) {
        codec::image_t image(frames[0], false);
        benchmark::DoNotOptimize(image.pixels());
    }
    state.counters["ratio_to_copy"] =
        benchmark::Counter(double(state.iterations()) * copy_s,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(image_from_frame)->Unit(benchmark::kMillisecond);

void save_png_to_buffer(benchmark::State& state) {
    std::string error;
    const std::vector<codec::image_buffer_t>& frames = bench::load_sequence("window-drag", error);
    if (frames.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    codec::image_t image(frames[0], false);
    uint32_t size = 0;
    for (auto _ : state)
        size = image.save_png_to_buffer().size();
    state.counters["png_KB"] = size / 1000.0;
}
BENCHMARK(save_png_to_buffer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
