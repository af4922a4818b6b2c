#include "base/kernels.h"

#include <cstring>

#include <immintrin.h>
#include <mmintrin.h>

#include "base/log.h"

namespace base {

namespace {

const logger_t& kernel_logger() {
    static const logger_t logger("kernels");
    return logger;
}

// ---- the transforms, written once and compiled for each instruction set ----

template <pixel_format_t F>
[[gnu::always_inline]] inline void load_rgb(const uint8_t* row, int32_t x, int32_t& r, int32_t& g,
                                            int32_t& b) {
    if constexpr (F == format_r5g6b5 || F == format_x1r5g5b5) {
        uint16_t v;
        std::memcpy(&v, row + x * 2, 2);
        int32_t r5, g6, b5;
        if constexpr (F == format_r5g6b5) {
            r5 = v >> 11;
            g6 = (v >> 5) & 63;
            b5 = v & 31;
            g = (g6 << 2) | (g6 >> 4);
        } else {
            r5 = (v >> 10) & 31;
            int32_t g5 = (v >> 5) & 31;
            b5 = v & 31;
            g = (g5 << 3) | (g5 >> 2);
        }
        r = (r5 << 3) | (r5 >> 2);
        b = (b5 << 3) | (b5 >> 2);
    } else {
        const uint8_t* p = row + x * 4;
        if constexpr (F == format_x8b8g8r8) {
            r = p[0];
            g = p[1];
            b = p[2];
        } else {
            b = p[0];
            g = p[1];
            r = p[2];
        }
    }
}

template <pixel_format_t F>
[[gnu::always_inline]] inline void store_rgb(uint8_t* row, int32_t x, int32_t r, int32_t g,
                                             int32_t b) {
    if constexpr (F == format_r5g6b5) {
        uint16_t v = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        std::memcpy(row + x * 2, &v, 2);
    } else if constexpr (F == format_x1r5g5b5) {
        uint16_t v = uint16_t(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
        std::memcpy(row + x * 2, &v, 2);
    } else {
        uint8_t* p = row + x * 4;
        if constexpr (F == format_x8b8g8r8) {
            p[0] = uint8_t(r);
            p[2] = uint8_t(b);
        } else {
            p[0] = uint8_t(b);
            p[2] = uint8_t(r);
        }
        p[1] = uint8_t(g);
        p[3] = 0xff;
    }
}

[[gnu::always_inline]] inline int32_t clamp_byte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

template <pixel_format_t F, bool subsampled>
[[gnu::always_inline]] inline void forward_body(const uint8_t* pixels, int32_t stride,
                                                int16_t* luma, int16_t* co, int16_t* cg) {
    constexpr int32_t n = pixel_tile_size;
    if constexpr (!subsampled) {
        for (int32_t y = 0; y < n; ++y) {
            const uint8_t* row = pixels + intptr_t(y) * stride;
            for (int32_t x = 0; x < n; ++x) {
                int32_t r, g, b;
                load_rgb<F>(row, x, r, g, b);
                int32_t o = r - b;
                int32_t t = b + (o >> 1);
                int32_t q = g - t;
                luma[y * n + x] = int16_t(t + (q >> 1));
                co[y * n + x] = int16_t(o);
                cg[y * n + x] = int16_t(q);
            }
        }
    } else {
        constexpr int32_t h = pixel_tile_chroma_420;
        for (int32_t by = 0; by < h; ++by) {
            for (int32_t bx = 0; bx < h; ++bx) {
                int32_t sum_o = 0, sum_q = 0;
                for (int32_t dy = 0; dy < 2; ++dy) {
                    int32_t y = by * 2 + dy;
                    const uint8_t* row = pixels + intptr_t(y) * stride;
                    for (int32_t dx = 0; dx < 2; ++dx) {
                        int32_t x = bx * 2 + dx;
                        int32_t r, g, b;
                        load_rgb<F>(row, x, r, g, b);
                        int32_t o = r - b;
                        int32_t t = b + (o >> 1);
                        int32_t q = g - t;
                        luma[y * n + x] = int16_t(t + (q >> 1));
                        sum_o += o;
                        sum_q += q;
                    }
                }
                co[by * h + bx] = int16_t((sum_o + 2) >> 2);
                cg[by * h + bx] = int16_t((sum_q + 2) >> 2);
            }
        }
    }
}

template <pixel_format_t F, bool subsampled>
[[gnu::always_inline]] inline void inverse_body(const int16_t* luma, const int16_t* co,
                                                const int16_t* cg, uint8_t* pixels,
                                                int32_t stride) {
    constexpr int32_t n = pixel_tile_size;
    for (int32_t y = 0; y < n; ++y) {
        uint8_t* row = pixels + intptr_t(y) * stride;
        for (int32_t x = 0; x < n; ++x) {
            int32_t c = subsampled ? (y >> 1) * pixel_tile_chroma_420 + (x >> 1) : y * n + x;
            int32_t o = co[c];
            int32_t q = cg[c];
            int32_t t = luma[y * n + x] - (q >> 1);
            int32_t g = q + t;
            int32_t b = t - (o >> 1);
            int32_t r = b + o;
            // Subsampled chroma (or planes from elsewhere) can leave the
            // byte range.
            store_rgb<F>(row, x, clamp_byte(r), clamp_byte(g), clamp_byte(b));
        }
    }
}

#define QX_KERNEL_SET(tag, attributes)                                                          \
    template <pixel_format_t F, bool S>                                                         \
    attributes void forward_##tag(const uint8_t* pixels, int32_t stride, int16_t* luma,         \
                                  int16_t* co, int16_t* cg) {                                   \
        forward_body<F, S>(pixels, stride, luma, co, cg);                                       \
    }                                                                                           \
    template <pixel_format_t F, bool S>                                                         \
    attributes void inverse_##tag(const int16_t* luma, const int16_t* co, const int16_t* cg,    \
                                  uint8_t* pixels, int32_t stride) {                            \
        inverse_body<F, S>(luma, co, cg, pixels, stride);                                       \
    }

QX_KERNEL_SET(portable, )
QX_KERNEL_SET(mmx, __attribute__((target("mmx"))))
QX_KERNEL_SET(sse2, __attribute__((target("sse2"))))
QX_KERNEL_SET(avx2, __attribute__((target("avx2"))))

#undef QX_KERNEL_SET

// ---- auxiliary kernel: the image model's; nothing to do here ----

uint32_t aux_portable(const void*, uint32_t) { return 0; }
__attribute__((target("mmx"))) uint32_t aux_mmx(const void*, uint32_t) { return 0; }

// ---- block comparison ----

int32_t blocks_differ_portable(const void* a, const void* b, uint32_t units) {
    return std::memcmp(a, b, std::size_t(units) * 32) != 0 ? 1 : 0;
}

__attribute__((target("mmx"))) int32_t blocks_differ_mmx(const void* a, const void* b,
                                                         uint32_t units) {
    const uint8_t* pa = static_cast<const uint8_t*>(a);
    const uint8_t* pb = static_cast<const uint8_t*>(b);
    for (uint32_t u = 0; u < units; ++u, pa += 32, pb += 32) {
        __m64 acc = _mm_setzero_si64();
        for (int i = 0; i < 32; i += 8) {
            __m64 x, y;
            std::memcpy(&x, pa + i, 8);
            std::memcpy(&y, pb + i, 8);
            acc = _mm_or_si64(acc, _mm_xor_si64(x, y));
        }
        // Folds the 64 bits to 32 without leaving MMX (the batch hook
        // clears the state afterwards).
        if (_mm_cvtsi64_si32(_mm_or_si64(acc, _mm_srli_si64(acc, 32))) != 0)
            return 1;
    }
    return 0;
}

// Shared by the SSE2 and AVX2 sets. Four units (128 bytes) per test keep
// the branch out of the loads.
__attribute__((target("sse2"))) int32_t blocks_differ_sse2(const void* a, const void* b,
                                                           uint32_t units) {
    const uint8_t* pa = static_cast<const uint8_t*>(a);
    const uint8_t* pb = static_cast<const uint8_t*>(b);
    auto diff = [](const uint8_t* x, const uint8_t* y) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    };
    const __m128i zero = _mm_setzero_si128();
    uint32_t u = 0;
    for (; u + 4 <= units; u += 4, pa += 128, pb += 128) {
        __m128i acc = _mm_or_si128(_mm_or_si128(diff(pa, pb), diff(pa + 16, pb + 16)),
                                   _mm_or_si128(diff(pa + 32, pb + 32), diff(pa + 48, pb + 48)));
        acc = _mm_or_si128(acc, _mm_or_si128(diff(pa + 64, pb + 64), diff(pa + 80, pb + 80)));
        acc = _mm_or_si128(acc, _mm_or_si128(diff(pa + 96, pb + 96), diff(pa + 112, pb + 112)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(acc, zero)) != 0xffff)
            return 1;
    }
    for (; u < units; ++u, pa += 32, pb += 32) {
        __m128i acc = _mm_or_si128(diff(pa, pb), diff(pa + 16, pb + 16));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(acc, zero)) != 0xffff)
            return 1;
    }
    return 0;
}

void end_batch_portable() {}
__attribute__((target("mmx"))) void end_batch_mmx() { _mm_empty(); }

// ---- the sets ----

#define QX_TRANSFORMS(tag)                                                                     \
    {&inverse_##tag<format_r5g6b5, false>, &inverse_##tag<format_x1r5g5b5, false>,              \
     &inverse_##tag<format_x8b8g8r8, false>, &inverse_##tag<format_x8r8g8b8, false>},           \
        {&forward_##tag<format_x8b8g8r8, false>, &forward_##tag<format_x8r8g8b8, false>,        \
         &forward_##tag<format_r5g6b5, false>, &forward_##tag<format_x1r5g5b5, false>},         \
        {&inverse_##tag<format_r5g6b5, true>, &inverse_##tag<format_x1r5g5b5, true>,            \
         &inverse_##tag<format_x8b8g8r8, true>, &inverse_##tag<format_x8r8g8b8, true>},         \
        {&forward_##tag<format_x8b8g8r8, true>, &forward_##tag<format_x8r8g8b8, true>,          \
         &forward_##tag<format_r5g6b5, true>, &forward_##tag<format_x1r5g5b5, true>}

constexpr pixel_kernels_t portable_set = {
    QX_TRANSFORMS(portable), &aux_portable, &blocks_differ_portable, &end_batch_portable};

constexpr pixel_kernels_t sse2_set = {
    QX_TRANSFORMS(sse2), &aux_portable, &blocks_differ_sse2, &end_batch_portable};

constexpr pixel_kernels_t avx2_set = {
    QX_TRANSFORMS(avx2), &aux_portable, &blocks_differ_sse2, &end_batch_portable};

// MMX replaces only the 4:2:0 kernels of the formats other than R5G6B5,
// and needs the state cleared after each batch.
constexpr pixel_kernels_t mmx_set = {
    {portable_set.inverse_444[0], portable_set.inverse_444[1], portable_set.inverse_444[2],
     portable_set.inverse_444[3]},
    {portable_set.forward_444[0], portable_set.forward_444[1], portable_set.forward_444[2],
     portable_set.forward_444[3]},
    {portable_set.inverse_420[0], &inverse_mmx<format_x1r5g5b5, true>,
     &inverse_mmx<format_x8b8g8r8, true>, &inverse_mmx<format_x8r8g8b8, true>},
    {&forward_mmx<format_x8b8g8r8, true>, &forward_mmx<format_x8r8g8b8, true>,
     portable_set.forward_420[2], &forward_mmx<format_x1r5g5b5, true>},
    &aux_mmx,
    &blocks_differ_mmx,
    &end_batch_mmx,
};

#undef QX_TRANSFORMS

// Written by the selector before other threads start; read-only after.
pixel_kernels_t active_table = portable_set;

// Index into forward_444/forward_420 by pixel format.
constexpr uint32_t forward_slot[4] = {2, 3, 0, 1};

}  // namespace

const void* pixel_kernels_t::entry(uint32_t index) const {
    if (index < 4) return reinterpret_cast<const void*>(inverse_444[index]);
    if (index < 8) return reinterpret_cast<const void*>(forward_444[index - 4]);
    if (index < 12) return reinterpret_cast<const void*>(inverse_420[index - 8]);
    if (index < 16) return reinterpret_cast<const void*>(forward_420[index - 12]);
    if (index == 16) return reinterpret_cast<const void*>(aux);
    if (index == 17) return reinterpret_cast<const void*>(blocks_differ);
    return nullptr;
}

forward_kernel_t pixel_kernels_t::forward(pixel_format_t format, bool subsampled) const {
    uint32_t slot = forward_slot[format & 3];
    return subsampled ? forward_420[slot] : forward_444[slot];
}

inverse_kernel_t pixel_kernels_t::inverse(pixel_format_t format, bool subsampled) const {
    return subsampled ? inverse_420[format & 3] : inverse_444[format & 3];
}

uint32_t cpu_features() {
    __builtin_cpu_init();
    uint32_t features = 0;
    if (__builtin_cpu_supports("mmx")) features |= cpu_mmx;
    if (__builtin_cpu_supports("sse2")) features |= cpu_sse2;
    if (__builtin_cpu_supports("avx2")) features |= cpu_avx2;
    return features;
}

const char* kernel_set_name(kernel_set_t set) {
    switch (set) {
    case kernels_mmx: return "MMX";
    case kernels_sse2: return "SSE2";
    case kernels_avx2: return "AVX2";
    default: return "portable";
    }
}

void select_pixel_kernels() { select_pixel_kernels_for(cpu_features()); }

kernel_set_t select_pixel_kernels_for(uint32_t features) {
    kernel_set_t set = kernels_portable;
    if (features & cpu_avx2)
        set = kernels_avx2;
    else if (features & cpu_sse2)
        set = kernels_sse2;
    else if (features & cpu_mmx)
        set = kernels_mmx;
    active_table = pixel_kernel_set(set);
    if (set != kernels_portable)
        kernel_logger().info("pixel kernels: %s", kernel_set_name(set));
    return set;
}

const pixel_kernels_t& pixel_kernels() { return active_table; }

const pixel_kernels_t& pixel_kernel_set(kernel_set_t set) {
    switch (set) {
    case kernels_mmx: return mmx_set;
    case kernels_sse2: return sse2_set;
    case kernels_avx2: return avx2_set;
    default: return portable_set;
    }
}

}  // namespace base
