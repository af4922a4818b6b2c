#include "base/math/numeric.h"

#include <cmath>

namespace base {

double log2(double x) { return std::log(x) / std::log(2.0); }

int32_t log2_floor(uint32_t value) { return value == 0 ? -1 : 31 - __builtin_clz(value); }

double round_nearest(double x) { return std::round(x); }

float sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

float degrees_to_radians(float x) { return x / 180.0f * 3.1415f; }

bool nearly_equal(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

}  // namespace base
