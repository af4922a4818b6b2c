// The SSE2 level: every transform, and the block comparison that the AVX2
// level shares.
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "codec/internal/kernel_levels.h"

namespace codec {

namespace kernels_sse2 {
#include "codec/internal/kernel_bodies.inc"
}  // namespace kernels_sse2

namespace internal {

uint32_t block_differs_sse2(const void* a, const void* b, uint32_t n) {
    const uint8_t* pa = static_cast<const uint8_t*>(a);
    const uint8_t* pb = static_cast<const uint8_t*>(b);
    uint32_t differing = 0;
    for (uint32_t i = 0; i < n; ++i, pa += 32, pb += 32) {
        const __m128i e0 = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb)));
        const __m128i e1 =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 16)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 16)));
        // Equal blocks, the common case, cost one test; only a difference
        // is counted word by word.
        if (_mm_movemask_epi8(_mm_and_si128(e0, e1)) == 0xffff)
            continue;
        differing += 8 - uint32_t(__builtin_popcount(_mm_movemask_ps(_mm_castsi128_ps(e0)))) -
                     uint32_t(__builtin_popcount(_mm_movemask_ps(_mm_castsi128_ps(e1))));
    }
    return differing;
}

constinit const colour_kernel_table_t sse2_kernels =
    kernels_sse2::make_table(&block_differs_sse2, &end_simd_none);

}  // namespace internal
}  // namespace codec
