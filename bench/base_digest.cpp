// SHA-256 of 1 MiB, one-shot and through the incremental digest.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/crypto/crypto.h"
#include "base/crypto/digest.h"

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

namespace {

// Short inputs, where setting up the digest or cipher dominates.
void bm_sha256_64_bytes(benchmark::State& state) {
    const auto& data = mebibyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(base::sha256(data.data(), 64));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_sha256_64_bytes);

void bm_aes_128_cbc_encrypt_64_bytes(benchmark::State& state) {
    const base::cipher_t cipher;
    const base::shared_buffer_t key = base::shared_buffer_t::from_bytes(mebibyte().data(), 16);
    const base::shared_buffer_t iv = base::shared_buffer_t::from_bytes(mebibyte().data() + 16, 16);
    const base::shared_buffer_t input = base::shared_buffer_t::from_bytes(mebibyte().data(), 64);
    base::shared_buffer_t out;
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.encrypt(key, iv, input, out));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_aes_128_cbc_encrypt_64_bytes);

}  // namespace
