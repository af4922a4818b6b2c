// string_t costs: append loops (exact-size arrays grown with realloc) and
// formatting of log-sized texts.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text/string.h"
#include "base/text/string_view.h"

namespace {

// Time per append for n appends of 16 bytes: a flat figure across n means
// no quadratic growth.
void string_append_loop(benchmark::State& state) {
    const base::string_t piece("0123456789abcdef");
    const int64_t n = state.range(0);
    for (auto _ : state) {
        base::string_t s;
        for (int64_t i = 0; i < n; ++i)
            s.append(piece);
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(string_append_loop)->Arg(16)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384);

// The same loop with std::string, for scale.
void std_string_append_loop(benchmark::State& state) {
    const std::string piece("0123456789abcdef");
    const int64_t n = state.range(0);
    for (auto _ : state) {
        std::string s;
        for (int64_t i = 0; i < n; ++i)
            s.append(piece);
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(std_string_append_loop)->Arg(16)->Arg(4096);

// Appends that interleave with another growing string, so realloc cannot
// always extend in place.
void string_append_two_interleaved(benchmark::State& state) {
    const base::string_t piece("0123456789abcdef");
    const int64_t n = state.range(0);
    for (auto _ : state) {
        base::string_t a;
        base::string_t b;
        for (int64_t i = 0; i < n; ++i) {
            a.append(piece);
            b.append(piece);
        }
        benchmark::DoNotOptimize(a.c_str());
        benchmark::DoNotOptimize(b.c_str());
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(string_append_two_interleaved)->Arg(16)->Arg(1024)->Arg(4096);

// A typical trace text: fits the 1024-byte first attempt.
void string_format_log_line(benchmark::State& state) {
    const base::string_t peer("192.168.10.24:5938");
    const base::string_t name("session-manager");
    for (auto _ : state) {
        base::string_t s =
            base::string_t::format("%s: connection %u from %s accepted after %d ms (%s, flags %#x)",
                                   name.c_str(), 4711u, peer.c_str(), 37, "tls", 0x1f);
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(string_format_log_line);

// Output that needs a second, larger attempt.
void string_format_5000_bytes(benchmark::State& state) {
    for (auto _ : state) {
        base::string_t s = base::string_t::format("%*d", 5000, 1);
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(string_format_5000_bytes);

void string_find(benchmark::State& state) {
    std::string text(4000, 'a');
    text += "needle";
    const base::string_t haystack(text.c_str());
    const base::string_t needle("needle");
    for (auto _ : state)
        benchmark::DoNotOptimize(haystack.find(needle));
}
BENCHMARK(string_find);

void string_tokenize(benchmark::State& state) {
    const base::string_t text("alpha,beta,,gamma,delta,epsilon,zeta,eta,theta,iota,kappa");
    for (auto _ : state) {
        base::string_tokenizer_t t(text, ',', true);
        int n = 0;
        for (; t.has_token(); t.next())
            n += int(t.token_view().length());
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(string_tokenize);

}  // namespace
