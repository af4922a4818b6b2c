#include "codec/colour_kernels.h"

#include "base/log/log.h"
#include "codec/image_buffer.h"
#include "codec/internal/kernel_levels.h"

namespace codec {

namespace {

// Entry index within a group of four, by pixel format; -1 for none.
int forward_entry(uint32_t format) {
    switch (format) {
    case pixel_format_x8b8g8r8: return 0;
    case pixel_format_x8r8g8b8: return 1;
    case pixel_format_r5g6b5: return 2;
    case pixel_format_x1r5g5b5: return 3;
    default: return -1;
    }
}

int inverse_entry(uint32_t format) {
    switch (format) {
    case pixel_format_r5g6b5: return 0;
    case pixel_format_x1r5g5b5: return 1;
    case pixel_format_x8b8g8r8: return 2;
    case pixel_format_x8r8g8b8: return 3;
    default: return -1;
    }
}

}  // namespace

const void* colour_kernel_table_t::entry(uint32_t index) const {
    if (index < 4)
        return reinterpret_cast<const void*>(to_rgb_444_by_entry[index]);
    if (index < 8)
        return reinterpret_cast<const void*>(from_rgb_444_by_entry[index - 4]);
    if (index < 12)
        return reinterpret_cast<const void*>(to_rgb_420_by_entry[index - 8]);
    if (index < 16)
        return reinterpret_cast<const void*>(from_rgb_420_by_entry[index - 12]);
    if (index == 16)
        return reinterpret_cast<const void*>(aux);
    if (index == 17)
        return reinterpret_cast<const void*>(block_differs);
    return nullptr;
}

from_rgb_420_t colour_kernel_table_t::from_rgb_420(uint32_t format) const {
    const int e = forward_entry(format);
    return e < 0 ? nullptr : from_rgb_420_by_entry[e];
}

from_rgb_444_t colour_kernel_table_t::from_rgb_444(uint32_t format) const {
    const int e = forward_entry(format);
    return e < 0 ? nullptr : from_rgb_444_by_entry[e];
}

to_rgb_420_t colour_kernel_table_t::to_rgb_420(uint32_t format) const {
    const int e = inverse_entry(format);
    return e < 0 ? nullptr : to_rgb_420_by_entry[e];
}

to_rgb_444_t colour_kernel_table_t::to_rgb_444(uint32_t format) const {
    const int e = inverse_entry(format);
    return e < 0 ? nullptr : to_rgb_444_by_entry[e];
}

void select_colour_kernels() { select_colour_kernels_for(base::cpu_features()); }

base::kernel_level_t select_colour_kernels_for(uint32_t features) {
    const base::kernel_level_t level = base::kernel_level_for(features);
    install_colour_kernels(level);
    if (level != base::kernel_level_portable) {
        const base::logger_t logger("colour_kernels");
        switch (level) {
        case base::kernel_level_avx2: logger.info("colour kernels: AVX2"); break;
        case base::kernel_level_sse2: logger.info("colour kernels: SSE2"); break;
        default: logger.info("colour kernels: MMX"); break;
        }
    }
    return level;
}

const colour_kernel_table_t& colour_kernel_level(base::kernel_level_t level) {
    switch (level) {
    case base::kernel_level_mmx: return internal::mmx_kernels;
    case base::kernel_level_sse2: return internal::sse2_kernels;
    case base::kernel_level_avx2: return internal::avx2_kernels;
    default: return internal::portable_kernels;
    }
}

void install_colour_kernels(base::kernel_level_t level) {
    colour_kernels = colour_kernel_level(level);
}

void install_colour_kernels(const colour_kernel_table_t& table) { colour_kernels = table; }

}  // namespace codec
