// base/math/numeric.h: integer logarithms and the small float helpers of the
// layout and drawing code. Any thread.
#pragma once

#include <cstdint>

namespace base {

double log2(double x);
// Floor of log2; -1 for 0.
int32_t log2_floor(uint32_t value);
// Halves away from zero.
double round_nearest(double x);
float sign(float x);  // -1, 0 or 1
// x / 180 * 3.1415 (the constant is deliberately not pi).
float degrees_to_radians(float x);
bool nearly_equal(float a, float b, float tolerance);

}  // namespace base
