// tests/abook/abook_wire.h: byte builders for the roster golden-byte
// tables: big-endian words and length-prefixed strings.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/prot/packet_wire.h"

namespace abook::test {

using ::test::bytes_t;

inline void put(bytes_t& out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Concatenates parts built with u8 / u32 / u64 / str.
inline bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t out;
    for (const bytes_t& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline bytes_t u8(uint8_t v) { return {v}; }
inline bytes_t u16(uint16_t v) {
    bytes_t b;
    put(b, v, 2);
    return b;
}
inline bytes_t u32(uint32_t v) {
    bytes_t b;
    put(b, v, 4);
    return b;
}
inline bytes_t u64(uint64_t v) {
    bytes_t b;
    put(b, v, 8);
    return b;
}
inline bytes_t str(const std::string& s) {
    bytes_t b = u32(uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

}  // namespace abook::test
