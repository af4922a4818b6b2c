#include "base/crypto/xxh32.h"

// Inlined so the hash of a short key costs no call through the shared
// library's PLT; the tests compare it with the library's own XXH32.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace base {

uint32_t xxh32(const void* data, size_t length, uint32_t seed) { return XXH32(data, length, seed); }

}  // namespace base
