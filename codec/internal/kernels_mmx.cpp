// The MMX level: the 4:2:0 kernels of formats 1, 2 and 4, an MMX block
// comparison, and EMMS to end a stretch of kernel calls; every other slot
// stays portable.
#include <cstddef>
#include <cstdint>

#include <mmintrin.h>

#include "codec/internal/kernel_levels.h"

namespace codec {

namespace kernels_mmx {
#include "codec/internal/kernel_bodies.inc"

uint32_t block_differs(const void* a, const void* b, uint32_t n) {
    const uint8_t* pa = static_cast<const uint8_t*>(a);
    const uint8_t* pb = static_cast<const uint8_t*>(b);
    uint32_t differing = 0;
    for (uint32_t i = 0; i < n * 4; ++i) {
        __m64 x, y;
        __builtin_memcpy(&x, pa + i * 8, 8);
        __builtin_memcpy(&y, pb + i * 8, 8);
        // Each equal 32-bit word becomes all ones.
        const __m64 eq = _mm_cmpeq_pi32(x, y);
        const uint32_t lo = uint32_t(_mm_cvtsi64_si32(eq));
        const uint32_t hi = uint32_t(_mm_cvtsi64_si32(_mm_srli_si64(eq, 32)));
        differing += (lo == 0) + (hi == 0);
    }
    return differing;
}

void end_simd() { _mm_empty(); }

constexpr colour_kernel_table_t own = make_table(&block_differs, &end_simd);
}  // namespace kernels_mmx

namespace internal {

// Entries: 4:2:0 inverse R5G6B5, X1R5G5B5, X8B8G8R8, X8R8G8B8 and forward
// X8B8G8R8, X8R8G8B8, R5G6B5, X1R5G5B5.
// Filled from the constant-initialised portable table before main.
const colour_kernel_table_t mmx_kernels = {
    {portable_kernels.to_rgb_444_by_entry[0], portable_kernels.to_rgb_444_by_entry[1],
     portable_kernels.to_rgb_444_by_entry[2], portable_kernels.to_rgb_444_by_entry[3]},
    {portable_kernels.from_rgb_444_by_entry[0], portable_kernels.from_rgb_444_by_entry[1],
     portable_kernels.from_rgb_444_by_entry[2], portable_kernels.from_rgb_444_by_entry[3]},
    {portable_kernels.to_rgb_420_by_entry[0], kernels_mmx::own.to_rgb_420_by_entry[1],
     kernels_mmx::own.to_rgb_420_by_entry[2], kernels_mmx::own.to_rgb_420_by_entry[3]},
    {kernels_mmx::own.from_rgb_420_by_entry[0], kernels_mmx::own.from_rgb_420_by_entry[1],
     portable_kernels.from_rgb_420_by_entry[2], kernels_mmx::own.from_rgb_420_by_entry[3]},
    portable_kernels.aux,
    &kernels_mmx::block_differs,
    &kernels_mmx::end_simd,
};

}  // namespace internal
}  // namespace codec
