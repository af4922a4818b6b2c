// base/kernels.h: the process-wide table of pixel kernels (tile colour
// transforms and block comparison), filled once at start with the fastest
// set the processor supports.
//
// Tiles are 64 x 64 pixels. Forward kernels turn the pixels of a tile into
// a luma plane and two chroma planes (reversible YCoCg-R: Y, Co, Cg as
// 16-bit values, row by row); with 4:2:0 the chroma planes are 32 x 32,
// each value the rounded mean of a 2 x 2 block. Inverse kernels go back;
// 32-bit formats get 0xff in their unused byte. 4:4:4 round trips are
// exact for every format.
#pragma once

#include <cstdint>

namespace base {

inline constexpr int32_t pixel_tile_size = 64;
inline constexpr int32_t pixel_tile_chroma_420 = 32;

// `stride` is the byte distance between pixel rows. Planes hold 64 x 64
// (or 32 x 32) values without padding.
using forward_kernel_t = void (*)(const uint8_t* pixels, int32_t stride, int16_t* luma,
                                  int16_t* co, int16_t* cg);
using inverse_kernel_t = void (*)(const int16_t* luma, const int16_t* co, const int16_t* cg,
                                  uint8_t* pixels, int32_t stride);
// The image model's auxiliary kernel; the versions here do nothing and
// return 0.
using aux_kernel_t = uint32_t (*)(const void* data, uint32_t count);
// 1 when the `units` 32-byte units at a and b differ, 0 when equal. No
// alignment needed.
using compare_kernel_t = int32_t (*)(const void* a, const void* b, uint32_t units);
// Called after a batch of kernel calls (ends MMX state where needed).
using batch_hook_t = void (*)();

// Pixel formats in the order of the transform entries.
enum pixel_format_t : uint32_t {
    format_r5g6b5 = 0,
    format_x1r5g5b5 = 1,
    format_x8b8g8r8 = 2,   // bytes in memory: R, G, B, X
    format_x8r8g8b8 = 3,   // bytes in memory: B, G, R, X
};

// The 18 entries and the hook, in table order:
//   0-3   inverse 4:4:4 to R5G6B5, X1R5G5B5, X8B8G8R8, X8R8G8B8
//   4-7   forward 4:4:4 from X8B8G8R8, X8R8G8B8, R5G6B5, X1R5G5B5
//   8-11  inverse 4:2:0, as 0-3
//   12-15 forward 4:2:0, as 4-7
//   16    auxiliary
//   17    block comparison
struct pixel_kernels_t {
    inverse_kernel_t inverse_444[4];
    forward_kernel_t forward_444[4];
    inverse_kernel_t inverse_420[4];
    forward_kernel_t forward_420[4];
    aux_kernel_t aux;
    compare_kernel_t blocks_differ;
    batch_hook_t end_batch;

    static constexpr uint32_t entry_count = 18;
    // Entry 0-17 as an untyped address, for comparing tables.
    const void* entry(uint32_t index) const;

    // Forward and inverse kernels by pixel format (not by table order).
    forward_kernel_t forward(pixel_format_t format, bool subsampled) const;
    inverse_kernel_t inverse(pixel_format_t format, bool subsampled) const;
};

// Processor features that pick the set.
enum cpu_feature_t : uint32_t {
    cpu_mmx = 1,
    cpu_sse2 = 2,
    cpu_avx2 = 4,
};

enum kernel_set_t : uint32_t {
    kernels_portable = 0,
    kernels_mmx = 1,
    kernels_sse2 = 2,
    kernels_avx2 = 3,
};

// Features of this processor (and operating system, for AVX2 state).
uint32_t cpu_features();
// "portable", "MMX", "SSE2", "AVX2".
const char* kernel_set_name(kernel_set_t set);

// Fills the table for this processor. Call once on the main thread before
// other threads start; the table is only read afterwards.
void select_pixel_kernels();
// The same for a given feature mask: AVX2, else SSE2, else MMX, else the
// portable versions. Returns the set chosen; writes an info line naming it
// (except for the portable one).
kernel_set_t select_pixel_kernels_for(uint32_t features);

// The table in use (the portable versions until a selection).
const pixel_kernels_t& pixel_kernels();
// The complete table a selection of `set` would produce.
const pixel_kernels_t& pixel_kernel_set(kernel_set_t set);

}  // namespace base
