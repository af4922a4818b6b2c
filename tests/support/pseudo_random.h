// tests/support/pseudo_random.h: reproducible bytes of a seed, for files
// a test copies and compares (a linear congruential sequence: the same
// seed always gives the same bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace test {

inline std::string pseudo_random(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        s[i] = char(seed >> 16);
    }
    return s;
}

}  // namespace test
