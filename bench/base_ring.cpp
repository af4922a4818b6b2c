// Ring buffer writes and reads that cross the end of the storage, and block
// pool allocation and release.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/memory/block_pool.h"
#include "base/memory/ring_buffer.h"

namespace {

// Steps of n bytes through a 4096-byte ring: most steps wrap.
void bm_ring_write_read_wrap(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0));
    std::vector<uint8_t> in(n, 0x5a), out(n);
    base::ring_buffer_t ring;
    ring.write(in.data(), 1000);  // keeps the positions moving
    for (auto _ : state) {
        ring.write(in.data(), n);
        ring.read(out.data(), n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(bm_ring_write_read_wrap)->Arg(64)->Arg(1920)->Arg(3000);

void bm_block_pool_alloc_free(benchmark::State& state) {
    base::block_pool_t pool(1024, 4096);
    for (auto _ : state) {
        void* block = pool.allocate();
        benchmark::DoNotOptimize(block);
        pool.free(block);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_block_pool_alloc_free);

// A burst of 512 blocks out, then all back.
void bm_block_pool_burst(benchmark::State& state) {
    base::block_pool_t pool(1024, 4096);
    std::vector<void*> blocks(512);
    for (auto _ : state) {
        for (void*& b : blocks)
            b = pool.allocate();
        for (void* b : blocks)
            pool.free(b);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(blocks.size()));
}
BENCHMARK(bm_block_pool_burst);

}  // namespace
