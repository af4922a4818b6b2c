// Translation and link tables at the size of the interface's texts: a few
// thousand translation keys, a hundred links.
#include <string>

#include <benchmark/benchmark.h>

#include "base/log/log.h"
#include "base/text/translation.h"

namespace {

std::string translation_text(int keys, const char* value) {
    std::string text;
    for (int i = 0; i < keys; ++i)
        text += "qx.ui.dialog" + std::to_string(i) + ".label = " + value + " \\\"" +
                std::to_string(i) + "\\\"\n";
    return text;
}

void translation_build(benchmark::State& state) {
    int keys = int(state.range(0));
    base::string_t chosen(translation_text(keys * 9 / 10, "Wert").c_str());
    base::string_t english(translation_text(keys, "Value").c_str());
    for (auto _ : state) {
        base::translation_table_t table(chosen, english, "");
        benchmark::DoNotOptimize(table.count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * keys);
}
BENCHMARK(translation_build)->Arg(3000);

void translation_lookup(benchmark::State& state) {
    base::string_t english(translation_text(3000, "Value").c_str());
    base::translation_table_t table("", english, "");
    base::string_t key("qx.ui.dialog2999.label");
    for (auto _ : state)
        benchmark::DoNotOptimize(table.lookup(key).length());
}
BENCHMARK(translation_lookup);

void link_lookup(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "qx.link" + std::to_string(i) + ".href=https://www.example.org/${LOCALE}/page" +
                std::to_string(i) + "?src=app\n";
    base::link_table_t links(base::string_t(text.c_str()), "pt-br");
    base::string_t key("qx.link57.href");
    for (auto _ : state)
        benchmark::DoNotOptimize(links.lookup(key));
}
BENCHMARK(link_lookup);

}  // namespace
