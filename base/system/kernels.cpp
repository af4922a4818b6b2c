#include "base/system/kernels.h"

#include <cpuid.h>

namespace base {

uint32_t cpu_features() {
    uint32_t features = 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        if (edx & bit_MMX)
            features |= cpu_mmx;
        if (edx & bit_SSE2)
            features |= cpu_sse2;
        if (ecx & bit_OSXSAVE) {
            features |= cpu_osxsave;
            uint32_t lo = 0, hi = 0;
            // XCR0 bit 1 is the SSE state, bit 2 the AVX (upper 128 bits)
            // state; without both the kernel would corrupt registers on a
            // context switch.
            __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            if ((lo & 6u) == 6u)
                features |= cpu_os_avx_state;
        }
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2))
        features |= cpu_avx2;
    return features;
}

kernel_level_t kernel_level_for(uint32_t features) {
    const uint32_t avx2_usable = cpu_avx2 | cpu_osxsave | cpu_os_avx_state;
    if ((features & avx2_usable) == avx2_usable)
        return kernel_level_avx2;
    if (features & cpu_sse2)
        return kernel_level_sse2;
    if (features & cpu_mmx)
        return kernel_level_mmx;
    return kernel_level_portable;
}

const char* kernel_level_name(kernel_level_t level) {
    switch (level) {
    case kernel_level_mmx: return "MMX";
    case kernel_level_sse2: return "SSE2";
    case kernel_level_avx2: return "AVX2";
    default: return "portable";
    }
}

}  // namespace base
