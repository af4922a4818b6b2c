// codec/colour_kernels.h: the process-wide table of colour-transform
// kernels (pixels <-> YCoCg codes), the block comparison and the hook that
// ends a stretch of vector code, filled once for the processor.
//
// A kernel converts 4n pixels of one row ("444") or of two rows ("420").
// Y codes are bytes of `ybits` bits; Cg and Co codes are 16-bit samples of
// `cbits` bits, Cg first. Forward kernels take the shifts 8 - ybits and
// 9 - cbits; inverse kernels the expansion shifts and multipliers of
// quality_t. Every level computes the same bytes; 32-bit destinations get
// byte 3 = 0 and X1R5G5B5 destinations bit 15 = 0. Preconditions (callers
// check them, the kernels do not): n >= 1, buffers of the sizes stated, no
// overlap, and a valid quality.
#pragma once

#include <cstdint>

#include "base/system/kernels.h"

namespace codec {

// (row y, row y + 1, Y of row y: 4n, Y of row y + 1: 4n, Cg: 2n, Co: 2n,
//  luma shift, chroma shift, n)
using from_rgb_420_t = void (*)(const void* src0, const void* src1, uint8_t* y0, uint8_t* y1,
                                uint16_t* cg, uint16_t* co, uint32_t luma_shift,
                                uint32_t chroma_shift, uint32_t n);
// (row, Y: 4n, Cg: 4n, Co: 4n, luma shift, chroma shift, n)
using from_rgb_444_t = void (*)(const void* src, uint8_t* y, uint16_t* cg, uint16_t* co,
                                uint32_t luma_shift, uint32_t chroma_shift, uint32_t n);
// (Y of row y, Y of row y + 1, Cg: 2n, Co: 2n, row y, row y + 1,
//  luma expansion shift, chroma expansion shift, luma multiplier,
//  chroma multiplier, n)
using to_rgb_420_t = void (*)(const uint8_t* y0, const uint8_t* y1, const uint16_t* cg,
                              const uint16_t* co, void* dst0, void* dst1, uint32_t luma_shift,
                              uint32_t chroma_shift, uint64_t luma_multiplier,
                              uint64_t chroma_multiplier, uint32_t n);
// (Y: 4n, Cg: 4n, Co: 4n, row, shifts, multipliers, n)
using to_rgb_444_t = void (*)(const uint8_t* y, const uint16_t* cg, const uint16_t* co, void* dst,
                              uint32_t luma_shift, uint32_t chroma_shift, uint64_t luma_multiplier,
                              uint64_t chroma_multiplier, uint32_t n);
// Non-zero when the n * 32 bytes at a and b differ (1, or the number of
// differing 32-bit words at the vector levels); 0 when equal.
using block_differs_t = uint32_t (*)(const void* a, const void* b, uint32_t n);
// Reserved entry of the table; answers 0.
using aux_kernel_t = uint32_t (*)(const void* data, uint32_t count);
using end_simd_t = void (*)();

// Entries in table order: within each group of four the formats are
// R5G6B5, X1R5G5B5, X8B8G8R8, X8R8G8B8 for the inverse kernels and
// X8B8G8R8, X8R8G8B8, R5G6B5, X1R5G5B5 for the forward ones.
struct colour_kernel_table_t {
    to_rgb_444_t to_rgb_444_by_entry[4];
    from_rgb_444_t from_rgb_444_by_entry[4];
    to_rgb_420_t to_rgb_420_by_entry[4];
    from_rgb_420_t from_rgb_420_by_entry[4];
    aux_kernel_t aux;
    block_differs_t block_differs;
    end_simd_t end_simd;

    static constexpr uint32_t entry_count = 18;
    // Entry 0 to 17 as an address, for comparing tables; null beyond.
    const void* entry(uint32_t index) const;

    // By pixel format (1, 2, 4, 5); null for any other format.
    from_rgb_420_t from_rgb_420(uint32_t format) const;
    from_rgb_444_t from_rgb_444(uint32_t format) const;
    to_rgb_420_t to_rgb_420(uint32_t format) const;
    to_rgb_444_t to_rgb_444(uint32_t format) const;
};

// The table in use: the portable level until select_colour_kernels. Written
// on the main thread before other threads start; only read afterwards.
extern colour_kernel_table_t colour_kernels;

// Installs the fastest level this processor and operating system support
// and logs it (nothing for the portable level). main calls it once, right
// after the trace log is opened.
void select_colour_kernels();
// The same for given feature bits (base::cpu_feature_t); returns the level.
base::kernel_level_t select_colour_kernels_for(uint32_t features);

// The complete table of one level, as selecting it would install.
const colour_kernel_table_t& colour_kernel_level(base::kernel_level_t level);
// Installs a level or a whole table without any processor check: for tests
// and benchmarks, on a thread that no kernel user runs beside.
void install_colour_kernels(base::kernel_level_t level);
void install_colour_kernels(const colour_kernel_table_t& table);

// Calls colour_kernels.end_simd when the scope ends, also by an exception.
class end_simd_guard_t {
public:
    end_simd_guard_t() = default;
    end_simd_guard_t(const end_simd_guard_t&) = delete;
    end_simd_guard_t& operator=(const end_simd_guard_t&) = delete;
    ~end_simd_guard_t() { colour_kernels.end_simd(); }
};

}  // namespace codec
