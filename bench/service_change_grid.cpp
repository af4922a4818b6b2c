// The change grid's update of a 1920 x 1080 screen with a full change
// map, beside a plain memset of the same arrays (the cell levels and the
// tile masks): what the marking adds to touching the memory. The
// "allocations" counter must stay 0: update allocates nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "service/platform/change_grid.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

void BM_change_grid_update_full(benchmark::State& state) {
    service::change_grid_t grid(1920, 1080);
    std::vector<uint8_t> map(size_t(grid.get_cells_x()) * grid.get_cells_y(), 7);
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        grid.clear();
        grid.update(map.data(), grid.get_cells_x(), grid.get_cells_y(),
                    service::change_grid_t::mode_merge);
        benchmark::DoNotOptimize(grid.get_changed_tiles());
    }
    state.counters["allocations"] = double(allocations.load() - before);
}
BENCHMARK(BM_change_grid_update_full);

void BM_change_grid_memset_baseline(benchmark::State& state) {
    const size_t cells = 120 * 68, tiles = 30 * 17;
    std::vector<uint16_t> levels(cells);
    std::vector<uint32_t> masks(tiles);
    for (auto _ : state) {
        std::memset(levels.data(), 0, cells * sizeof(uint16_t));
        std::memset(masks.data(), 0, tiles * sizeof(uint32_t));
        std::memset(levels.data(), 7, cells * sizeof(uint16_t));
        std::memset(masks.data(), 0xff, tiles * sizeof(uint32_t));
        benchmark::DoNotOptimize(levels.data());
        benchmark::DoNotOptimize(masks.data());
    }
}
BENCHMARK(BM_change_grid_memset_baseline);

}  // namespace
