// base/crypto/xxh32.h: the 32-bit xxHash of the system's hash maps and link tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

// Seed of every hash map of the system.
inline constexpr uint32_t hash_map_seed = 19;

// XXH32 of `length` bytes at `data` (data may be null when length is 0).
// Pure; callable from any thread.
uint32_t xxh32(const void* data, size_t length, uint32_t seed);

}  // namespace base
