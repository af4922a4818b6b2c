#include "base/math/byte_stats.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace base {

uint32_t byte_histogram(const uint8_t* bytes, uint32_t count, uint32_t* counts) {
    int16_t slot[256];
    std::memset(slot, 0xff, sizeof slot);  // -1: unassigned
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int16_t& s = slot[bytes[i]];
        if (s < 0)
            s = int16_t(distinct++);
        ++counts[s];
    }
    return distinct;
}

double byte_entropy(const uint8_t* bytes, int32_t count) {
    if (count <= 0)
        return 0.0;
    uint32_t counts[256] = {};
    for (int32_t i = 0; i < count; ++i)
        ++counts[bytes[i]];
    double entropy = 0.0;
    for (uint32_t c : counts) {
        if (c == 0)
            continue;
        double p = double(c) / double(count);
        entropy -= p * std::log(p) / std::log(2.0);
    }
    // -0.0 for a single value reads oddly in logs.
    return entropy == 0.0 ? 0.0 : entropy;
}

float mean_step(const uint8_t* bytes, uint32_t count) {
    if (count < 2)
        return 0.0f;
    uint64_t sum = 0;
    for (uint32_t i = 0; i + 1 < count; ++i)
        sum += uint64_t(std::abs(int(int8_t(bytes[i])) - int(int8_t(bytes[i + 1]))));
    return float(sum) / float(count);
}

}  // namespace base
