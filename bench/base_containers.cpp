// Hash map insert / find (hit and miss) on 8-40 byte string keys against
// std::unordered_map with the same keys; array append against std::vector.
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/memory/array.h"
#include "base/memory/hash_map.h"
#include "base/text/string.h"

namespace {

constexpr size_t key_count = 10000;

struct keys_t {
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::vector<base::string_t> present_s;
    std::vector<base::string_t> absent_s;
};

const keys_t& keys() {
    static const keys_t k = [] {
        keys_t out;
        std::mt19937 rng(12345);
        std::uniform_int_distribution<int> length(8, 40);
        std::uniform_int_distribution<int> letter('a', 'z');
        auto make = [&] {
            std::string s(size_t(length(rng)), ' ');
            for (char& c : s)
                c = char(letter(rng));
            return s;
        };
        for (size_t i = 0; i < key_count; ++i) {
            out.present.push_back(make() + "/p");  // suffixes keep the two sets apart
            out.absent.push_back(make() + "/a");
        }
        for (const std::string& s : out.present)
            out.present_s.emplace_back(s.c_str());
        for (const std::string& s : out.absent)
            out.absent_s.emplace_back(s.c_str());
        return out;
    }();
    return k;
}

void BM_hash_map_insert(benchmark::State& state) {
    const keys_t& k = keys();
    for (auto _ : state) {
        base::hash_map_t<base::string_t, uint32_t> map;
        for (size_t i = 0; i < key_count; ++i)
            map.insert(k.present_s[i], uint32_t(i));
        benchmark::DoNotOptimize(map.count());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * key_count));
}
BENCHMARK(BM_hash_map_insert);

void BM_unordered_map_insert(benchmark::State& state) {
    const keys_t& k = keys();
    for (auto _ : state) {
        std::unordered_map<std::string, uint32_t> map;
        for (size_t i = 0; i < key_count; ++i)
            map.emplace(k.present[i], uint32_t(i));
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * key_count));
}
BENCHMARK(BM_unordered_map_insert);

template <bool hit>
void BM_hash_map_find(benchmark::State& state) {
    const keys_t& k = keys();
    base::hash_map_t<base::string_t, uint32_t> map;
    for (size_t i = 0; i < key_count; ++i)
        map.insert(k.present_s[i], uint32_t(i));
    const std::vector<base::string_t>& probes = hit ? k.present_s : k.absent_s;
    for (auto _ : state) {
        uint32_t found = 0;
        for (const base::string_t& p : probes)
            found += map.find(p) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * key_count));
}
BENCHMARK(BM_hash_map_find<true>)->Name("BM_hash_map_find_hit");
BENCHMARK(BM_hash_map_find<false>)->Name("BM_hash_map_find_miss");

template <bool hit>
void BM_unordered_map_find(benchmark::State& state) {
    const keys_t& k = keys();
    std::unordered_map<std::string, uint32_t> map;
    for (size_t i = 0; i < key_count; ++i)
        map.emplace(k.present[i], uint32_t(i));
    const std::vector<std::string>& probes = hit ? k.present : k.absent;
    for (auto _ : state) {
        uint32_t found = 0;
        for (const std::string& p : probes)
            found += map.find(p) != map.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * key_count));
}
BENCHMARK(BM_unordered_map_find<true>)->Name("BM_unordered_map_find_hit");
BENCHMARK(BM_unordered_map_find<false>)->Name("BM_unordered_map_find_miss");

void BM_array_append(benchmark::State& state) {
    for (auto _ : state) {
        base::array_t<uint32_t> array;
        for (uint32_t i = 0; i < key_count; ++i)
            array.append(i);
        benchmark::DoNotOptimize(array.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * key_count));
}
BENCHMARK(BM_array_append);

void BM_vector_push_back(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint32_t> vector;
        for (uint32_t i = 0; i < key_count; ++i)
            vector.push_back(i);
        benchmark::DoNotOptimize(vector.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * key_count));
}
BENCHMARK(BM_vector_push_back);

void BM_string_array_append(benchmark::State& state) {
    const keys_t& k = keys();
    for (auto _ : state) {
        base::array_t<base::string_t> array;
        for (size_t i = 0; i < 1000; ++i)
            array.append(k.present_s[i]);
        benchmark::DoNotOptimize(array.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * 1000));
}
BENCHMARK(BM_string_array_append);

}  // namespace
