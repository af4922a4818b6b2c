// Colour kernels per level: every kernel on 64 x 64 tiles (pixels per
// second), a whole 1080p frame forward-converted as the tile planes do it
// (against the time of copying the frame), and the block comparison.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/system/kernels.h"
#include "bench/support/corpus.h"
#include "codec/colour_kernels.h"
#include "codec/image_buffer.h"
#include "codec/quality.h"

namespace {

using codec::colour_kernel_table_t;

bool runnable(base::kernel_level_t level) {
    return level <= base::kernel_level_for(base::cpu_features());
}

constexpr uint32_t formats[4] = {codec::pixel_format_x8r8g8b8, codec::pixel_format_x8b8g8r8,
                                 codec::pixel_format_x1r5g5b5, codec::pixel_format_r5g6b5};

// Args: level, kernel (0-3 from_rgb_420, 4-7 from_rgb_444, 8-11 to_rgb_420,
// 12-15 to_rgb_444, formats 1, 2, 4, 5 in each group).
void kernel_tile(benchmark::State& state) {
    const auto level = base::kernel_level_t(state.range(0));
    const int kernel = int(state.range(1));
    if (!runnable(level)) {
        state.SkipWithError("level not supported here");
        return;
    }
    const colour_kernel_table_t& k = codec::colour_kernel_level(level);
    const uint32_t format = formats[kernel % 4];
    const uint32_t bpp = codec::bytes_per_pixel(format);
    const bool subsampled = kernel < 4 || (kernel >= 8 && kernel < 12);
    const codec::quality_t q(7, subsampled ? codec::subsampling_420 : codec::subsampling_444);
    std::vector<uint8_t> pixels(64 * 64 * 4);
    std::mt19937 rng(1);
    for (uint8_t& b : pixels)
        b = uint8_t(rng());
    std::vector<uint8_t> y(64 * 64, 20);
    std::vector<uint16_t> cg(64 * 64, 30), co(64 * 64, 40);
    const uint32_t stride = 64 * bpp;
    for (auto _ : state) {
        switch (kernel / 4) {
        case 0:
            for (uint32_t r = 0; r < 64; r += 2)
                k.from_rgb_420(format)(&pixels[r * stride], &pixels[(r + 1) * stride], &y[r * 64],
                                       &y[(r + 1) * 64], &cg[r / 2 * 32], &co[r / 2 * 32],
                                       q.luma_shift(), q.chroma_shift(), 16);
            break;
        case 1:
            for (uint32_t r = 0; r < 64; ++r)
                k.from_rgb_444(format)(&pixels[r * stride], &y[r * 64], &cg[r * 64], &co[r * 64],
                                       q.luma_shift(), q.chroma_shift(), 16);
            break;
        case 2:
            for (uint32_t r = 0; r < 64; r += 2)
                k.to_rgb_420(format)(&y[r * 64], &y[(r + 1) * 64], &cg[r / 2 * 32], &co[r / 2 * 32],
                                     &pixels[r * stride], &pixels[(r + 1) * stride],
                                     q.luma_expand_shift(), q.chroma_expand_shift(),
                                     q.luma_expand_multiplier(), q.chroma_expand_multiplier(), 16);
            break;
        default:
            for (uint32_t r = 0; r < 64; ++r)
                k.to_rgb_444(format)(&y[r * 64], &cg[r * 64], &co[r * 64], &pixels[r * stride],
                                     q.luma_expand_shift(), q.chroma_expand_shift(),
                                     q.luma_expand_multiplier(), q.chroma_expand_multiplier(), 16);
            break;
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    k.end_simd();
    static const char* kinds[4] = {"from_rgb_420", "from_rgb_444", "to_rgb_420", "to_rgb_444"};
    state.SetLabel(std::string(base::kernel_level_name(level)) + " " + kinds[kernel / 4] + " " +
                   codec::pixel_format_name(format));
    state.counters["Mpx/s"] =
        benchmark::Counter(double(state.iterations()) * 4096 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(kernel_tile)->ArgsProduct({{0, 1, 2, 3}, benchmark::CreateDenseRange(0, 15, 1)});

// A whole frame forward-converted to 4:2:0 planes tile by tile, on one
// core, frames of the corpus taken in turn so they are not in the cache.
void frame_forward_420(benchmark::State& state) {
    const auto level = base::kernel_level_t(state.range(0));
    if (!runnable(level)) {
        state.SkipWithError("level not supported here");
        return;
    }
    std::string error;
    const std::vector<codec::image_buffer_t>& frames = bench::load_sequence("video-region", error);
    if (frames.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const double copy = bench::frame_copy_seconds();
    const colour_kernel_table_t& k = codec::colour_kernel_level(level);
    const codec::quality_t q(9, codec::subsampling_420);
    const auto kernel = k.from_rgb_420(codec::pixel_format_x8r8g8b8);
    // Planes of one tile, reused: the encoder hashes each tile's planes
    // right after converting them.
    std::vector<uint8_t> y(64 * 64);
    std::vector<uint16_t> cg(32 * 32), co(32 * 32);
    std::size_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const codec::image_buffer_t& frame = frames[next++ % frames.size()];
        const uint8_t* pixels = frame.pixels();
        const std::size_t stride = std::size_t(frame.stride());
        for (uint32_t ty = 0; ty < frame.height(); ty += 64) {
            const uint32_t rows = std::min(64u, frame.height() - ty);
            for (uint32_t tx = 0; tx < frame.width(); tx += 64) {
                for (uint32_t r = 0; r + 1 < rows; r += 2) {
                    const uint8_t* row = pixels + (ty + r) * stride + tx * 4;
                    kernel(row, row + stride, &y[r * 64], &y[(r + 1) * 64], &cg[r / 2 * 32],
                           &co[r / 2 * 32], q.luma_shift(), q.chroma_shift(), 16);
                }
                benchmark::DoNotOptimize(y.data());
            }
        }
    }
    const double per_frame =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        double(state.iterations());
    k.end_simd();
    state.SetLabel(base::kernel_level_name(level));
    state.counters["x_frame_copy"] = per_frame / copy;
    state.counters["copy_ms"] = copy * 1e3;
}
BENCHMARK(frame_forward_420)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void frame_copy(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::frame_copy_seconds());
    state.counters["copy_ms"] = bench::frame_copy_seconds() * 1e3;
}
BENCHMARK(frame_copy)->Iterations(1);

void block_differs(benchmark::State& state) {
    const auto level = base::kernel_level_t(state.range(0));
    if (!runnable(level)) {
        state.SkipWithError("level not supported here");
        return;
    }
    const colour_kernel_table_t& k = codec::colour_kernel_level(level);
    // Equal blocks: the worst case, every byte is read. 64 bytes a call,
    // as the copy mask compares 16-pixel rows.
    std::vector<uint8_t> a(1 << 16, 7), b(1 << 16, 7);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (std::size_t i = 0; i < a.size(); i += 64)
            sum += k.block_differs(&a[i], &b[i], 2);
        benchmark::DoNotOptimize(sum);
    }
    k.end_simd();
    state.SetLabel(base::kernel_level_name(level));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(block_differs)->DenseRange(0, 3);

}  // namespace
