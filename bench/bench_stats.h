// bench/bench_stats.h: figures of timed samples for the benchmarks that
// take one sample per round.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// The middle sample (0 for none): a stall of a loaded machine lands in a
// few rounds and moves a mean, not the median.
inline double median_of(std::vector<double> samples) {
    if (samples.empty())
        return 0;
    const size_t middle = samples.size() / 2;
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(middle), samples.end());
    return samples[middle];
}

// With QX_PERF_CTL naming perf record's control fifo (perf record
// --control fifo:PATH -D -1), only what lies between perf_switch(true) and
// perf_switch(false) is sampled: the set-up (keys, handshakes) would
// otherwise fill the profile.
inline void perf_switch(bool on) {
    static FILE* fifo = [] {
        const char* path = std::getenv("QX_PERF_CTL");
        return path ? std::fopen(path, "w") : nullptr;
    }();
    if (fifo) {
        std::fputs(on ? "enable\n" : "disable\n", fifo);
        std::fflush(fifo);
    }
}

}  // namespace bench
