// Percent-encoding, query and URL parsing on texts of the sizes the user
// interface's links have.
#include <benchmark/benchmark.h>

#include "base/text/percent.h"
#include "base/text/query.h"
#include "base/text/uri.h"

namespace {

void percent_encode_clean(benchmark::State& state) {
    // Needs no encoding: the quick test returns a plain copy.
    const base::string_t text("campaign-name_2024.spring%2Fsale%2F");
    for (auto _ : state)
        benchmark::DoNotOptimize(base::percent_encode(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.length());
}
BENCHMARK(percent_encode_clean);

void percent_encode_dirty(benchmark::State& state) {
    const base::string_t text("a value with spaces/slashes?and=equals&more 100%");
    for (auto _ : state)
        benchmark::DoNotOptimize(base::percent_encode(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.length());
}
BENCHMARK(percent_encode_dirty);

void query_parse_print(benchmark::State& state) {
    const base::string_t text("utm_source=app&utm_medium=menu&utm_campaign=spring sale&lang=en");
    for (auto _ : state)
        benchmark::DoNotOptimize(base::query_t(text).to_string());
}
BENCHMARK(query_parse_print);

void uri_parse_print(benchmark::State& state) {
    const base::string_t text("https://user:pw@www.example.com:8443/a/b/c?x=1&y=a b#top");
    const base::string_t slash("/");
    for (auto _ : state)
        benchmark::DoNotOptimize(base::uri_t(text).to_string(slash));
}
BENCHMARK(uri_parse_print);

}  // namespace
