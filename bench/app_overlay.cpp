// The client configuration overlay's costs, each beside its baseline in
// the same run: a read of a key with an overlay of 200 settings against the
// same read of a plain store, and installing a configuration of 200 keys
// with 50 watchers against 200 plain writes into a table layer.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/config/vxcl_config_store.h"

namespace {

const std::string& defaults() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; i < 400; ++i)
            t += "qx.bench.k" + std::to_string(i) + "=default\n";
        return t;
    }();
    return text;
}

base::ref_ptr_t<vexnet::relay_pkt_3d_t> configuration(int keys, const char* value) {
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> p(new vexnet::relay_pkt_3d_t);
    p->result = vexnet_success;
    for (int e = 0; e < keys / 20; ++e) {
        vexnet::config_entry_t entry;
        entry.id = uint32_t(e + 1);
        for (int i = 0; i < 20; ++i)
            entry.items.push_back(
                {4, 1, ("qx.bench.k" + std::to_string(e * 20 + i)).c_str(), value});
        p->entries.push_back(entry);
    }
    return p;
}

class quiet_observer_t : public app::config_observer_t {
public:
    void on_config_changed(app::config_store_t&, const base::string_t&, int32_t) override {
        ++calls;
    }
    int calls = 0;
};

void bm_get_raw_with_overlay_200(benchmark::State& state) {
    app::vxcl_config_store_t store;
    store.add_table_layer(1, defaults().data(), defaults().size());
    store.apply(configuration(200, "overlaid"));
    base::string_t value;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.get("qx.bench.k123", value));
}
BENCHMARK(bm_get_raw_with_overlay_200);

void bm_get_raw_plain_baseline(benchmark::State& state) {
    app::config_store_t store;
    store.add_table_layer(1, defaults().data(), defaults().size());
    base::string_t value;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.get("qx.bench.k123", value));
}
BENCHMARK(bm_get_raw_plain_baseline);

void bm_apply_200_keys_50_watchers(benchmark::State& state) {
    app::vxcl_config_store_t store;
    store.add_table_layer(1, defaults().data(), defaults().size());
    std::vector<quiet_observer_t> observers(50);
    for (int i = 0; i < 50; ++i)
        store.watch(("qx.bench.k" + std::to_string(i * 4) + "*").c_str(), &observers[size_t(i)]);
    const auto a = configuration(200, "a");
    const auto b = configuration(200, "b");
    bool flip = false;
    for (auto _ : state) {
        store.apply(flip ? a : b);
        flip = !flip;
    }
    for (quiet_observer_t& o : observers)
        store.unwatch_all(&o);
}
BENCHMARK(bm_apply_200_keys_50_watchers);

void bm_set_200_keys_baseline(benchmark::State& state) {
    app::config_store_t store;
    store.add_table_layer(1, defaults().data(), defaults().size());
    store.add_table_layer(5, "", 0);
    bool flip = false;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i)
            (void)store.set(5, ("qx.bench.k" + std::to_string(i)).c_str(), flip ? "a" : "b");
        flip = !flip;
    }
}
BENCHMARK(bm_set_200_keys_baseline);

}  // namespace
