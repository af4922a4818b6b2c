// Hex and base32 text forms of 32 B (a token) and 64 KiB, both ways.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/encoding.h"
#include "base/text/string.h"

namespace {

base::shared_buffer_t random_bytes(int64_t n) {
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 131 + 7);
    return base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(n));
}

void hex_encode(benchmark::State& state) {
    const base::shared_buffer_t bytes = random_bytes(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(base::to_hex(bytes).c_str());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(hex_encode)->Arg(32)->Arg(65536);

void hex_decode(benchmark::State& state) {
    const base::string_t text = base::to_hex(random_bytes(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(base::from_hex(text).data());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(hex_decode)->Arg(32)->Arg(65536);

void base32_encode(benchmark::State& state) {
    const base::shared_buffer_t bytes = random_bytes(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(base::to_base32(bytes).data());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(base32_encode)->Arg(32)->Arg(65536);

void base32_decode(benchmark::State& state) {
    const base::shared_buffer_t text = base::to_base32(random_bytes(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(base::from_base32(text).data());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(base32_decode)->Arg(32)->Arg(65536);

}  // namespace
