// Configuration reads on the hot paths of every role: a key that only the
// built-in defaults hold while all twelve layers are loaded (the walk goes
// through every layer), a key no layer holds, and a bound typed read.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "app/config/config_value.h"

namespace {

// Twelve table layers of 300 keys each; layer 1 is the real default table.
std::unique_ptr<app::config_store_t> full_store() {
    auto store = std::make_unique<app::config_store_t>();
    const std::string& defaults = app::config_default_table();
    store->add_table_layer(1, defaults.data(), defaults.size());
    for (int32_t id = 2; id <= 12; ++id) {
        std::string text;
        for (int k = 0; k < 300; ++k)
            text += "qx.layer" + std::to_string(id) + ".setting_" + std::to_string(k) + "=" +
                    std::to_string(k) + "\n";
        store->add_table_layer(id, text.data(), text.size());
    }
    return store;
}

void config_get_hit_in_layer_1(benchmark::State& state) {
    auto store = full_store();
    const base::string_t key = "qx.session.timeout.monitor_switch.after_focus";
    base::string_t value;
    for (auto _ : state) {
        bool found = store->get(key, value);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(config_get_hit_in_layer_1)->Threads(1)->Threads(4);

void config_get_hit_in_layer_12(benchmark::State& state) {
    auto store = full_store();
    const base::string_t key = "qx.layer12.setting_150";
    base::string_t value;
    for (auto _ : state) {
        bool found = store->get(key, value);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(config_get_hit_in_layer_12);

void config_get_miss(benchmark::State& state) {
    auto store = full_store();
    const base::string_t key = "qx.no_such_group.no_such_setting";
    base::string_t value;
    for (auto _ : state) {
        bool found = store->get(key, value);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(config_get_miss);

void config_bound_u32_read(benchmark::State& state) {
    auto store = full_store();
    app::config_watch_t watch(*store, 0, "qx.general.online_status.remote_client");
    for (auto _ : state) {
        const uint32_t* value = watch.load_u32();
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(config_bound_u32_read);

void config_bound_flag_read(benchmark::State& state) {
    auto store = full_store();
    app::config_entry_t entry(*store, 0, "qx.features.vpn");
    for (auto _ : state) {
        bool on = entry.get_bool();
        benchmark::DoNotOptimize(on);
    }
}
BENCHMARK(config_bound_flag_read);

}  // namespace
