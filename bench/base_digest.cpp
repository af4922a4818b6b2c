// SHA-256 of 1 MiB, one-shot and through the incremental digest.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/crypto.h"
#include "base/digest.h"

namespace {

const std::vector<uint8_t>& mebibyte() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> out(1 << 20);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = uint8_t(i * 131 + (i >> 10));
        return out;
    }();
    return data;
}

void bm_sha256_one_shot(benchmark::State& state) {
    const auto& data = mebibyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(base::sha256(data.data(), uint32_t(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(bm_sha256_one_shot);

void bm_sha256_hash_t(benchmark::State& state) {
    const auto& data = mebibyte();
    base::hash_t hash(base::hash_sha256);
    for (auto _ : state) {
        for (size_t at = 0; at < data.size(); at += 65536)
            hash.update(data.data() + at, 65536);
        benchmark::DoNotOptimize(hash.finish());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(bm_sha256_hash_t);

}  // namespace
