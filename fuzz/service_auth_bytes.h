// fuzz/service_auth_bytes.h: the fixed secrets of the authentication fuzz
// targets are runs of bytes.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"

namespace fuzz {

// Bytes first, first + 1, ... (n of them, at most 64).
inline base::shared_buffer_t filled(uint8_t first, uint32_t n) {
    uint8_t bytes[64];
    n = n > 64 ? 64 : n;
    for (uint32_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(first + i);
    return base::shared_buffer_t::from_bytes(bytes, n);
}

}  // namespace fuzz
