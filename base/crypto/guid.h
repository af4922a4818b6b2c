// base/crypto/guid.h: the 128-bit identifier.
#pragma once

#include <cstdint>

namespace base {

// A 128-bit identifier as two unsigned halves; all zero is the empty
// identifier. Plain data, ordered by the first half, then the second.
struct guid_t {
    uint64_t first = 0;
    uint64_t second = 0;

    static guid_t make(uint64_t first, uint64_t second);
    // Both halves from random_u64, first half first.
    static guid_t random();

    void clear();
    bool is_set() const;
    bool equals(const guid_t& other) const;
    // Unsigned order: first half, then second half.
    bool less(const guid_t& other) const;

    bool operator==(const guid_t& other) const { return equals(other); }
    bool operator!=(const guid_t& other) const { return !equals(other); }
    bool operator<(const guid_t& other) const { return less(other); }
};

}  // namespace base
