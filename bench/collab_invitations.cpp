// The invitation lists: loading 1000 stored invitations against splitting
// the same text (in turns, medians; aim: at most 10), and looking a token
// up in 1000 against a bare scan of 1000 token buffers (compare the two
// rows' times of one run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/config/config_store.h"
#include "base/memory/shared_buffer.h"
#include "base/text/encoding.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"
#include "bench/bench_stats.h"
#include "collab/invitation_list.h"

namespace {

constexpr int records = 1000;

// One key's value, as user.conf holds it.
class one_key_store_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& out, uint8_t*,
                  void*) const override {
        auto it = values.find(key.c_str());
        if (it == values.end())
            return false;
        out = it->second;
        return true;
    }
    bool set_text(int32_t, const base::string_t& key, const base::string_t& text) override {
        values[key.c_str()] = text;
        return true;
    }
    std::map<std::string, base::string_t> values;
};

base::shared_buffer_t token(int i) {
    // Distinct in their first bytes, as random tokens are.
    uint8_t bytes[16];
    for (int b = 0; b < 16; ++b)
        bytes[b] = uint8_t(b * 13);
    bytes[0] = uint8_t(i >> 8);
    bytes[1] = uint8_t(i);
    return base::shared_buffer_t::from_bytes(bytes, 16);
}

std::vector<collab::invitation_t> made() {
    std::vector<collab::invitation_t> out;
    for (int i = 0; i < records; ++i) {
        collab::invitation_t r(uint32_t(100000000 + i), token(i), 4102444800000000ull);
        r.set_alias(base::string_t::format("host-%d", i));
        r.set_name(base::string_t::format("Person %d", i));
        out.push_back(r);
    }
    return out;
}

// The joined list forms, before the hex step.
base::string_t joined(std::vector<collab::invitation_t>& list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            text += ';';
        text += list[i].serialize().c_str();
    }
    return base::string_t(text.c_str());
}

// Load and split in turns each round, the median of each over the rounds:
// the two are compared under the same load of the machine.
void list_load_1000_over_split(benchmark::State& state) {
    one_key_store_t store;
    std::vector<collab::invitation_t> list = made();
    store.values[collab::created_list_key] = collab::invitation_list_t::encode(list);
    collab::invitation_list_t created(&store, collab::created_list_key);
    const base::string_t text = joined(list);
    using clock_type = std::chrono::steady_clock;
    auto timed_load = [&] {
        const auto t0 = clock_type::now();
        created.load();
        benchmark::DoNotOptimize(created.count());
        return std::chrono::duration<double>(clock_type::now() - t0).count();
    };
    auto timed_split = [&] {
        const auto t0 = clock_type::now();
        base::string_array_t pieces;
        base::split(text, pieces, ';', false);
        benchmark::DoNotOptimize(pieces.count());
        return std::chrono::duration<double>(clock_type::now() - t0).count();
    };
    std::vector<double> loads, splits;
    uint64_t round = 0;
    for (auto _ : state) {
        if (round++ % 2 == 0) {
            loads.push_back(timed_load());
            splits.push_back(timed_split());
        } else {
            splits.push_back(timed_split());
            loads.push_back(timed_load());
        }
    }
    const double load = bench::median_of(loads), split = bench::median_of(splits);
    state.counters["load_us"] = 1e6 * load;
    state.counters["split_us"] = 1e6 * split;
    state.counters["load_over_split"] = load / split;
}
BENCHMARK(list_load_1000_over_split)
    ->Iterations(500)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

// The last invitation's token for another client: every record is looked
// at and nothing changes, so each round costs the same.
void redeem_in_1000(benchmark::State& state) {
    one_key_store_t store;
    collab::invitation_list_t created(&store, collab::created_list_key);
    for (const collab::invitation_t& r : made())
        created.records().push_back(r);
    const base::shared_buffer_t last = token(records - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(created.redeem(last, 1));
}
BENCHMARK(redeem_in_1000);

void baseline_scan_1000(benchmark::State& state) {
    std::vector<base::shared_buffer_t> tokens;
    for (int i = 0; i < records; ++i)
        tokens.push_back(token(i));
    const base::shared_buffer_t last = token(records - 1);
    for (auto _ : state) {
        int found = -1;
        for (size_t i = 0; i < tokens.size(); ++i)
            if (tokens[i] == last) {
                found = int(i);
                break;
            }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(baseline_scan_1000);

}  // namespace
