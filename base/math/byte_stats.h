// base/math/byte_stats.h: statistics of a byte run (distinct values, entropy,
// mean step) that the password-strength estimate reads. Any thread.
#pragma once

#include <cstdint>

namespace base {

// Counts of each distinct byte value, in order of first appearance, into
// `counts` (`count` entries, zeroed by the caller); returns the number of
// distinct values.
uint32_t byte_histogram(const uint8_t* bytes, uint32_t count, uint32_t* counts);
// Shannon entropy in bits per byte; 0 for a count of 0 or below.
double byte_entropy(const uint8_t* bytes, int32_t count);
// Sum of |b[i] - b[i + 1]| over neighbours (bytes read as signed) divided
// by count; 0 for counts 0 and 1.
float mean_step(const uint8_t* bytes, uint32_t count);

}  // namespace base
