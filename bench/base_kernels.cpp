// Pixel kernels of each set this processor runs: tile colour transforms
// (64 x 64 pixels, bytes per second counted in pixel bytes) and block
// comparison of equal buffers (the worst case: every unit is read).
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/kernels.h"

namespace {

bool runnable(base::kernel_set_t set) {
    uint32_t f = base::cpu_features();
    switch (set) {
    case base::kernels_mmx: return f & base::cpu_mmx;
    case base::kernels_sse2: return f & base::cpu_sse2;
    case base::kernels_avx2: return f & base::cpu_avx2;
    default: return true;
    }
}

void forward_tile(benchmark::State& state) {
    auto set = base::kernel_set_t(state.range(0));
    bool subsampled = state.range(1) != 0;
    if (!runnable(set)) {
        state.SkipWithError("set not supported here");
        return;
    }
    const base::pixel_kernels_t& k = base::pixel_kernel_set(set);
    constexpr int32_t n = base::pixel_tile_size;
    std::vector<uint8_t> pixels(size_t(n) * n * 4);
    std::mt19937 rng(1);
    for (uint8_t& b : pixels) b = uint8_t(rng());
    std::vector<int16_t> y(size_t(n) * n), co(size_t(n) * n), cg(size_t(n) * n);
    auto fwd = k.forward(base::format_x8r8g8b8, subsampled);
    for (auto _ : state) {
        fwd(pixels.data(), n * 4, y.data(), co.data(), cg.data());
        benchmark::DoNotOptimize(y.data());
    }
    k.end_batch();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    state.SetLabel(base::kernel_set_name(set));
}
BENCHMARK(forward_tile)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

void inverse_tile(benchmark::State& state) {
    auto set = base::kernel_set_t(state.range(0));
    bool subsampled = state.range(1) != 0;
    if (!runnable(set)) {
        state.SkipWithError("set not supported here");
        return;
    }
    const base::pixel_kernels_t& k = base::pixel_kernel_set(set);
    constexpr int32_t n = base::pixel_tile_size;
    std::vector<uint8_t> pixels(size_t(n) * n * 4);
    std::vector<int16_t> y(size_t(n) * n, 100), co(size_t(n) * n, 3), cg(size_t(n) * n, -4);
    auto inv = k.inverse(base::format_x8r8g8b8, subsampled);
    for (auto _ : state) {
        inv(y.data(), co.data(), cg.data(), pixels.data(), n * 4);
        benchmark::DoNotOptimize(pixels.data());
    }
    k.end_batch();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    state.SetLabel(base::kernel_set_name(set));
}
BENCHMARK(inverse_tile)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

void blocks_equal(benchmark::State& state) {
    auto set = base::kernel_set_t(state.range(0));
    if (!runnable(set)) {
        state.SkipWithError("set not supported here");
        return;
    }
    const base::pixel_kernels_t& k = base::pixel_kernel_set(set);
    // One 64 x 64 tile of 32-bit pixels: 512 units of 32 bytes.
    std::vector<uint8_t> a(16384, 7), b(16384, 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(k.blocks_differ(a.data(), b.data(), 512));
    k.end_batch();
    state.SetBytesProcessed(int64_t(state.iterations()) * 16384);
    state.SetLabel(base::kernel_set_name(set));
}
BENCHMARK(blocks_equal)->DenseRange(0, 3);

}  // namespace
