// bench/bench_stats.h: figures of timed samples for the benchmarks that
// take one sample per round.
#pragma once

#include <algorithm>
#include <cstddef>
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

}  // namespace bench
