// The portable level: the reference every other level matches byte for
// byte. Built without vectorisation (see codec/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/internal/kernel_levels.h"

namespace codec {

namespace kernels_portable {
#include "codec/internal/kernel_bodies.inc"
}  // namespace kernels_portable

namespace internal {

uint32_t block_differs_portable(const void* a, const void* b, uint32_t n) {
    return std::memcmp(a, b, std::size_t(n) * 32) != 0 ? 1 : 0;
}

void end_simd_none() {}

uint32_t aux_none(const void*, uint32_t) { return 0; }

constinit const colour_kernel_table_t portable_kernels =
    kernels_portable::make_table(&block_differs_portable, &end_simd_none);

}  // namespace internal

// Constant-initialised, so a kernel called before the selection (or from a
// static constructor) still finds the portable level.
constinit colour_kernel_table_t colour_kernels =
    kernels_portable::make_table(&internal::block_differs_portable, &internal::end_simd_none);

}  // namespace codec
