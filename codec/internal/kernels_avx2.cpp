// The AVX2 level: every transform; runs of fewer than 16 pixels in 4:2:0
// go to the SSE2 kernels, whose narrower steps suit them better.
#include <cstddef>
#include <cstdint>

#include "codec/internal/kernel_levels.h"

namespace codec {

namespace kernels_avx2 {
#include "codec/internal/kernel_bodies.inc"

template <uint32_t F, uint32_t entry>
void from_rgb_420_short_to_sse2(const void* src0, const void* src1, uint8_t* y0, uint8_t* y1,
                                uint16_t* cg, uint16_t* co, uint32_t luma_shift,
                                uint32_t chroma_shift, uint32_t n) {
    if (n < 4)
        internal::sse2_kernels.from_rgb_420_by_entry[entry](src0, src1, y0, y1, cg, co, luma_shift,
                                                            chroma_shift, n);
    else
        from_rgb_420<F>(src0, src1, y0, y1, cg, co, luma_shift, chroma_shift, n);
}

template <uint32_t F, uint32_t entry>
void to_rgb_420_short_to_sse2(const uint8_t* y0, const uint8_t* y1, const uint16_t* cg,
                              const uint16_t* co, void* dst0, void* dst1, uint32_t luma_shift,
                              uint32_t chroma_shift, uint64_t luma_multiplier,
                              uint64_t chroma_multiplier, uint32_t n) {
    if (n < 4)
        internal::sse2_kernels.to_rgb_420_by_entry[entry](y0, y1, cg, co, dst0, dst1, luma_shift,
                                                          chroma_shift, luma_multiplier,
                                                          chroma_multiplier, n);
    else
        to_rgb_420<F>(y0, y1, cg, co, dst0, dst1, luma_shift, chroma_shift, luma_multiplier,
                      chroma_multiplier, n);
}

constexpr colour_kernel_table_t own =
    make_table(&internal::block_differs_sse2, &internal::end_simd_none);
}  // namespace kernels_avx2

namespace internal {

constinit const colour_kernel_table_t avx2_kernels = {
    {kernels_avx2::own.to_rgb_444_by_entry[0], kernels_avx2::own.to_rgb_444_by_entry[1],
     kernels_avx2::own.to_rgb_444_by_entry[2], kernels_avx2::own.to_rgb_444_by_entry[3]},
    {kernels_avx2::own.from_rgb_444_by_entry[0], kernels_avx2::own.from_rgb_444_by_entry[1],
     kernels_avx2::own.from_rgb_444_by_entry[2], kernels_avx2::own.from_rgb_444_by_entry[3]},
    {&kernels_avx2::to_rgb_420_short_to_sse2<5, 0>, &kernels_avx2::to_rgb_420_short_to_sse2<4, 1>,
     &kernels_avx2::to_rgb_420_short_to_sse2<2, 2>, &kernels_avx2::to_rgb_420_short_to_sse2<1, 3>},
    {&kernels_avx2::from_rgb_420_short_to_sse2<2, 0>,
     &kernels_avx2::from_rgb_420_short_to_sse2<1, 1>,
     &kernels_avx2::from_rgb_420_short_to_sse2<5, 2>,
     &kernels_avx2::from_rgb_420_short_to_sse2<4, 3>},
    kernels_avx2::own.aux,
    &block_differs_sse2,
    &end_simd_none,
};

}  // namespace internal
}  // namespace codec
