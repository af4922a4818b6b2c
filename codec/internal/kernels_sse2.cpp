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
    uint32_t equal_words = 0;
    for (uint32_t i = 0; i < n * 2; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i * 16));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i * 16));
        equal_words += uint32_t(__builtin_popcount(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y)))));
    }
    return n * 8 - equal_words;
}

constinit const colour_kernel_table_t sse2_kernels =
    kernels_sse2::make_table(&block_differs_sse2, &end_simd_none);

}  // namespace internal
}  // namespace codec
