// codec/internal/kernel_levels.h: the tables of the four kernel levels,
// each defined in the translation unit compiled for its instruction set.
#pragma once

#include "codec/colour_kernels.h"

namespace codec::internal {

extern const colour_kernel_table_t portable_kernels;
extern const colour_kernel_table_t mmx_kernels;
extern const colour_kernel_table_t sse2_kernels;
extern const colour_kernel_table_t avx2_kernels;

// The comparisons of the portable and SSE2 levels (AVX2 shares SSE2's).
uint32_t block_differs_portable(const void* a, const void* b, uint32_t n);
uint32_t block_differs_sse2(const void* a, const void* b, uint32_t n);
void end_simd_none();
// The reserved entry, the same at every level: answers 0.
uint32_t aux_none(const void* data, uint32_t count);

}  // namespace codec::internal
