// base/system/kernels.h: which vector instruction sets this processor and its
// operating system let the pixel kernels use. The kernels and their table
// belong to the image model (codec/colour_kernels.h); this is only the
// processor test and the choice of level, kept pure for tests.
#pragma once

#include <cstdint>

namespace base {

// Feature bits as the processor and operating system report them.
enum cpu_feature_t : uint32_t {
    cpu_mmx = 1,
    cpu_sse2 = 2,
    cpu_avx2 = 4,
    cpu_osxsave = 8,        // XGETBV usable
    cpu_os_avx_state = 16,  // XCR0 enables both the SSE and the AVX state
};

// The kernel implementations, slowest first.
enum kernel_level_t : uint32_t {
    kernel_level_portable = 0,
    kernel_level_mmx = 1,
    kernel_level_sse2 = 2,
    kernel_level_avx2 = 3,
};

// Features of this processor, read with CPUID (and XGETBV when OSXSAVE is
// set). Cheap enough to call more than once; the answer never changes.
uint32_t cpu_features();

// AVX2 (only with OSXSAVE and the operating system saving the AVX state),
// else SSE2, else MMX, else portable.
kernel_level_t kernel_level_for(uint32_t features);

// "portable", "MMX", "SSE2", "AVX2".
const char* kernel_level_name(kernel_level_t level);

}  // namespace base
