#include "codec/colour_kernels.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/kernels.h"
#include "codec/image_buffer.h"
#include "codec/quality.h"
#include "tests/support/trace_capture.h"

namespace codec {
namespace {

// Restores the processor's own level when a test that installed another
// one ends.
struct level_scope_t {
    ~level_scope_t() { select_colour_kernels_for(base::cpu_features()); }
};

// The levels this processor can run, portable first.
std::vector<base::kernel_level_t> runnable_levels() {
    std::vector<base::kernel_level_t> levels;
    const base::kernel_level_t top = base::kernel_level_for(base::cpu_features());
    for (uint32_t l = 0; l <= uint32_t(top); ++l)
        levels.push_back(base::kernel_level_t(l));
    return levels;
}

const uint32_t kernel_formats[] = {pixel_format_x8r8g8b8, pixel_format_x8b8g8r8,
                                   pixel_format_x1r5g5b5, pixel_format_r5g6b5};

uint32_t bgrx(uint8_t r, uint8_t g, uint8_t b, uint8_t x = 0) {
    return uint32_t(x) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

TEST(colour_kernels, full_chroma_round_trip_of_every_colour_is_exact) {
    const quality_t q(9, subsampling_444);
    constexpr uint32_t row = 4096;  // pixels per call
    std::vector<uint32_t> src(row), back(row);
    std::vector<uint8_t> y(row);
    std::vector<uint16_t> cg(row), co(row);
    for (base::kernel_level_t level : runnable_levels()) {
        const colour_kernel_table_t& k = colour_kernel_level(level);
        for (uint32_t format : {pixel_format_x8r8g8b8, pixel_format_x8b8g8r8}) {
            SCOPED_TRACE(testing::Message()
                         << base::kernel_level_name(level) << " " << pixel_format_name(format));
            // A level sharing these slots with a lower one was tested there.
            if (level > 0 &&
                k.from_rgb_444(format) ==
                    colour_kernel_level(base::kernel_level_t(level - 1)).from_rgb_444(format))
                continue;
            uint32_t failures = 0;
            for (uint32_t base_colour = 0; base_colour < (1u << 24) && failures == 0;
                 base_colour += row) {
                for (uint32_t i = 0; i < row; ++i)
                    src[i] = base_colour + i;  // byte 3 is 0, so the round trip can be exact
                k.from_rgb_444(format)(src.data(), y.data(), cg.data(), co.data(), q.luma_shift(),
                                       q.chroma_shift(), row / 4);
                k.to_rgb_444(format)(y.data(), cg.data(), co.data(), back.data(),
                                     q.luma_expand_shift(), q.chroma_expand_shift(),
                                     q.luma_expand_multiplier(), q.chroma_expand_multiplier(),
                                     row / 4);
                if (std::memcmp(src.data(), back.data(), row * 4) != 0)
                    ++failures, ADD_FAILURE() << "colours from " << base_colour << " differ";
            }
            k.end_simd();
        }
    }
}

// One 2 x 2 block of one colour in "420" at (8, 8).
TEST(colour_kernels, subsampled_primary_colours_give_known_codes) {
    struct case_t {
        const char* name;
        uint8_t r, g, b;
        uint8_t y;
        uint16_t cg, co;
        uint8_t back_r, back_g, back_b;
    };
    const case_t cases[] = {
        {"white", 255, 255, 255, 255, 128, 128, 255, 255, 255},
        {"black", 0, 0, 0, 0, 128, 128, 0, 0, 0},
        {"red", 255, 0, 0, 63, 64, 255, 254, 0, 0},
        {"green", 0, 255, 0, 127, 255, 128, 0, 254, 0},
        {"blue", 0, 0, 255, 63, 64, 0, 0, 0, 255},
    };
    const quality_t q(9, subsampling_420);
    for (base::kernel_level_t level : runnable_levels()) {
        const colour_kernel_table_t& k = colour_kernel_level(level);
        for (const case_t& c : cases) {
            SCOPED_TRACE(testing::Message() << base::kernel_level_name(level) << " " << c.name);
            const uint32_t px = bgrx(c.r, c.g, c.b, 0x77);  // byte 3 must not matter
            uint32_t row0[4] = {px, px, px, px}, row1[4] = {px, px, px, px};
            uint8_t y0[4], y1[4];
            uint16_t cg[2], co[2];
            k.from_rgb_420(pixel_format_x8r8g8b8)(row0, row1, y0, y1, cg, co, q.luma_shift(),
                                                  q.chroma_shift(), 1);
            EXPECT_EQ(y0[0], c.y);
            EXPECT_EQ(y1[3], c.y);
            EXPECT_EQ(cg[0], c.cg);
            EXPECT_EQ(co[1], c.co);
            uint32_t out0[4], out1[4];
            std::memset(out0, 0xee, sizeof out0);
            std::memset(out1, 0xee, sizeof out1);
            k.to_rgb_420(pixel_format_x8r8g8b8)(y0, y1, cg, co, out0, out1, q.luma_expand_shift(),
                                                q.chroma_expand_shift(), q.luma_expand_multiplier(),
                                                q.chroma_expand_multiplier(), 1);
            EXPECT_EQ(out0[0], bgrx(c.back_r, c.back_g, c.back_b));  // byte 3 written 0
            EXPECT_EQ(out1[3], bgrx(c.back_r, c.back_g, c.back_b));
            k.end_simd();
        }
    }
}

TEST(colour_kernels, lossless_codes_of_white_and_black) {
    const quality_t q(9, subsampling_444);
    for (base::kernel_level_t level : runnable_levels()) {
        SCOPED_TRACE(base::kernel_level_name(level));
        const colour_kernel_table_t& k = colour_kernel_level(level);
        const uint32_t src[4] = {bgrx(255, 255, 255), bgrx(0, 0, 0), bgrx(255, 255, 255, 0xff),
                                 bgrx(0, 0, 0, 0x01)};
        uint8_t y[4];
        uint16_t cg[4], co[4];
        k.from_rgb_444(pixel_format_x8r8g8b8)(src, y, cg, co, q.luma_shift(), q.chroma_shift(), 1);
        EXPECT_EQ(y[0], 255);
        EXPECT_EQ(cg[0], 255);
        EXPECT_EQ(co[0], 255);
        EXPECT_EQ(y[1], 0);
        EXPECT_EQ(cg[1], 255);
        EXPECT_EQ(co[1], 255);
        EXPECT_EQ(y[2], 255);
        EXPECT_EQ(y[3], 0);
        k.end_simd();
    }
}

// 16-bit sources: fields expand to 8 bits, bit 15 of X1R5G5B5 is ignored
// and written clear.
TEST(colour_kernels, sixteen_bit_fields_unpack_and_pack) {
    struct case_t {
        const char* name;
        uint32_t format;
        uint16_t word;
        uint8_t y;  // luma of a grey pixel at (8, 9)
    };
    const case_t cases[] = {
        {"5-bit 16", pixel_format_x1r5g5b5, uint16_t(16 << 10 | 16 << 5 | 16), 132},
        {"5-bit 16 with bit 15", pixel_format_x1r5g5b5, uint16_t(0x8000 | 16 << 10 | 16 << 5 | 16),
         132},
        {"5-bit 31", pixel_format_x1r5g5b5, 0x7fff, 255},
        {"5-bit 31 with bit 15", pixel_format_x1r5g5b5, 0xffff, 255},
        {"6-bit 63", pixel_format_r5g6b5, 0xffff, 255},
        {"5-bit 16, 6-bit 32", pixel_format_r5g6b5, uint16_t(16 << 11 | 32 << 5 | 16), 131},
    };
    const quality_t q(9, subsampling_444);
    for (base::kernel_level_t level : runnable_levels()) {
        const colour_kernel_table_t& k = colour_kernel_level(level);
        for (const case_t& c : cases) {
            SCOPED_TRACE(testing::Message() << base::kernel_level_name(level) << " " << c.name);
            const uint16_t src[4] = {c.word, c.word, c.word, c.word};
            uint8_t y[4];
            uint16_t cg[4], co[4];
            k.from_rgb_444(c.format)(src, y, cg, co, q.luma_shift(), q.chroma_shift(), 1);
            EXPECT_EQ(y[0], c.y);
            EXPECT_EQ(co[0], 255);
            uint16_t back[4] = {0xffff, 0xffff, 0xffff, 0xffff};
            k.to_rgb_444(c.format)(y, cg, co, back, q.luma_expand_shift(), q.chroma_expand_shift(),
                                   q.luma_expand_multiplier(), q.chroma_expand_multiplier(), 1);
            const uint16_t expected =
                c.format == pixel_format_x1r5g5b5 ? uint16_t(c.word & 0x7fff) : c.word;
            EXPECT_EQ(back[0], expected);
            k.end_simd();
        }
    }
}

// A run of one group (n = 1) touches exactly its samples; guard bytes
// around every output stay as they were.
TEST(colour_kernels, one_group_writes_nothing_beyond_its_samples) {
    const quality_t q(9, subsampling_420);
    constexpr uint8_t guard = 0xa5;
    for (base::kernel_level_t level : runnable_levels()) {
        const colour_kernel_table_t& k = colour_kernel_level(level);
        for (uint32_t format : kernel_formats) {
            SCOPED_TRACE(testing::Message()
                         << base::kernel_level_name(level) << " " << pixel_format_name(format));
            const uint32_t bpp = bytes_per_pixel(format);
            uint8_t src0[16], src1[16];
            for (int i = 0; i < 16; ++i)
                src0[i] = uint8_t(i * 37), src1[i] = uint8_t(i * 91);
            uint8_t y0[8], y1[8];
            uint16_t cg[4], co[4];
            std::memset(y0, guard, sizeof y0);
            std::memset(y1, guard, sizeof y1);
            std::memset(cg, guard, sizeof cg);
            std::memset(co, guard, sizeof co);
            k.from_rgb_420(format)(src0, src1, y0 + 2, y1 + 2, cg + 1, co + 1, q.luma_shift(),
                                   q.chroma_shift(), 1);
            for (uint8_t* p : {y0, y1}) {
                EXPECT_EQ(p[0], guard);
                EXPECT_EQ(p[1], guard);
                EXPECT_EQ(p[6], guard);
                EXPECT_EQ(p[7], guard);
            }
            const uint16_t guard16 = uint16_t(guard << 8 | guard);
            for (uint16_t* p : {cg, co}) {
                EXPECT_EQ(p[0], guard16);
                EXPECT_EQ(p[3], guard16);
            }
            uint8_t out0[24], out1[24];
            std::memset(out0, guard, sizeof out0);
            std::memset(out1, guard, sizeof out1);
            k.to_rgb_420(format)(y0 + 2, y1 + 2, cg + 1, co + 1, out0 + 4, out1 + 4,
                                 q.luma_expand_shift(), q.chroma_expand_shift(),
                                 q.luma_expand_multiplier(), q.chroma_expand_multiplier(), 1);
            for (uint8_t* p : {out0, out1}) {
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(p[i], guard) << i;
                for (uint32_t i = 4 + 4 * bpp; i < 24; ++i)
                    EXPECT_EQ(p[i], guard) << i;
            }
            k.end_simd();
        }
    }
}

// Every level computes the portable level's bytes, for random runs,
// pixels, codes and every valid quality.
TEST(colour_kernels, every_level_matches_the_portable_level) {
    const colour_kernel_table_t& ref = colour_kernel_level(base::kernel_level_portable);
    std::mt19937 rng(20261213);
    std::vector<quality_t> qualities;
    for (uint8_t ybits = 2; ybits <= 8; ++ybits) {
        for (uint8_t cbits = 4; cbits <= 8; ++cbits)
            qualities.emplace_back(subsampling_420, ybits, cbits);
        for (uint8_t cbits = 4; cbits <= 9; ++cbits)
            qualities.emplace_back(subsampling_444, ybits, cbits);
    }
    auto random_byte = [&]() -> uint8_t {
        const uint32_t v = rng() % 8;  // extremes often
        return v == 0 ? 0 : v == 1 ? 255 : uint8_t(rng());
    };
    for (base::kernel_level_t level : runnable_levels()) {
        if (level == base::kernel_level_portable)
            continue;
        const colour_kernel_table_t& k = colour_kernel_level(level);
        for (int round = 0; round < 40; ++round) {
            // Short runs cover the AVX2 hand-off to SSE2 below 16 pixels.
            const uint32_t n = round < 3 ? uint32_t(round + 1) : 1 + rng() % 16;
            const uint32_t px = 4 * n;
            std::vector<uint8_t> src0(px * 4), src1(px * 4);
            for (auto* v : {&src0, &src1})
                for (uint8_t& b : *v)
                    b = random_byte();
            for (const quality_t& q : qualities) {
                for (uint32_t format : kernel_formats) {
                    SCOPED_TRACE(testing::Message()
                                 << base::kernel_level_name(level) << " n " << n << " "
                                 << pixel_format_name(format) << " " << q.to_string().c_str());
                    std::vector<uint8_t> ya0(px), ya1(px), yb0(px), yb1(px);
                    std::vector<uint16_t> cga(px), coa(px), cgb(px), cob(px);
                    std::vector<uint8_t> outa0(px * 4, 1), outa1(px * 4, 1), outb0(px * 4, 2),
                        outb1(px * 4, 2);
                    // Random input codes, within their bit depth.
                    std::vector<uint8_t> yin0(px), yin1(px);
                    std::vector<uint16_t> cgin(px), coin(px);
                    for (uint8_t& v : yin0)
                        v = uint8_t(rng() & ((1u << q.ybits()) - 1));
                    for (uint8_t& v : yin1)
                        v = uint8_t(rng() & ((1u << q.ybits()) - 1));
                    for (uint16_t& v : cgin)
                        v = uint16_t(rng() % ((1u << q.cbits()) - (q.cbits() == 9)));
                    for (uint16_t& v : coin)
                        v = uint16_t(rng() % ((1u << q.cbits()) - (q.cbits() == 9)));
                    const std::size_t out_bytes = px * bytes_per_pixel(format);
                    if (q.subsampling() == subsampling_420) {
                        ref.from_rgb_420(format)(src0.data(), src1.data(), ya0.data(), ya1.data(),
                                                 cga.data(), coa.data(), q.luma_shift(),
                                                 q.chroma_shift(), n);
                        k.from_rgb_420(format)(src0.data(), src1.data(), yb0.data(), yb1.data(),
                                               cgb.data(), cob.data(), q.luma_shift(),
                                               q.chroma_shift(), n);
                        ASSERT_EQ(ya0, yb0);
                        ASSERT_EQ(ya1, yb1);
                        ASSERT_EQ(0, std::memcmp(cga.data(), cgb.data(), 2 * n * 2));
                        ASSERT_EQ(0, std::memcmp(coa.data(), cob.data(), 2 * n * 2));
                        ref.to_rgb_420(format)(yin0.data(), yin1.data(), cgin.data(), coin.data(),
                                               outa0.data(), outa1.data(), q.luma_expand_shift(),
                                               q.chroma_expand_shift(), q.luma_expand_multiplier(),
                                               q.chroma_expand_multiplier(), n);
                        k.to_rgb_420(format)(yin0.data(), yin1.data(), cgin.data(), coin.data(),
                                             outb0.data(), outb1.data(), q.luma_expand_shift(),
                                             q.chroma_expand_shift(), q.luma_expand_multiplier(),
                                             q.chroma_expand_multiplier(), n);
                        ASSERT_EQ(0, std::memcmp(outa1.data(), outb1.data(), out_bytes));
                    } else {
                        ref.from_rgb_444(format)(src0.data(), ya0.data(), cga.data(), coa.data(),
                                                 q.luma_shift(), q.chroma_shift(), n);
                        k.from_rgb_444(format)(src0.data(), yb0.data(), cgb.data(), cob.data(),
                                               q.luma_shift(), q.chroma_shift(), n);
                        ASSERT_EQ(ya0, yb0);
                        ASSERT_EQ(cga, cgb);
                        ASSERT_EQ(coa, cob);
                        ref.to_rgb_444(format)(yin0.data(), cgin.data(), coin.data(), outa0.data(),
                                               q.luma_expand_shift(), q.chroma_expand_shift(),
                                               q.luma_expand_multiplier(),
                                               q.chroma_expand_multiplier(), n);
                        k.to_rgb_444(format)(yin0.data(), cgin.data(), coin.data(), outb0.data(),
                                             q.luma_expand_shift(), q.chroma_expand_shift(),
                                             q.luma_expand_multiplier(),
                                             q.chroma_expand_multiplier(), n);
                    }
                    ASSERT_EQ(0, std::memcmp(outa0.data(), outb0.data(), out_bytes));
                    for (uint32_t i = 0; i < px; ++i) {
                        if (bytes_per_pixel(format) == 4) {
                            ASSERT_EQ(outb0[i * 4 + 3], 0);
                        } else if (format == pixel_format_x1r5g5b5) {
                            ASSERT_EQ(outb0[i * 2 + 1] & 0x80, 0);
                        }
                    }
                }
            }
        }
        k.end_simd();
    }
}

TEST(colour_kernels, selection_follows_the_feature_bits) {
    level_scope_t restore;
    const uint32_t os_avx = base::cpu_osxsave | base::cpu_os_avx_state;
    // Per entry 0-17: P portable, M MMX, S SSE2, A AVX2.
    struct case_t {
        const char* name;
        uint32_t features;
        base::kernel_level_t level;
        const char* entries;
        bool emms;
    };
    const case_t cases[] = {
        {"AVX2 with OS support", base::cpu_mmx | base::cpu_sse2 | base::cpu_avx2 | os_avx,
         base::kernel_level_avx2, "AAAAAAAAAAAAAAAAPS", false},
        {"AVX2 without OSXSAVE",
         base::cpu_mmx | base::cpu_sse2 | base::cpu_avx2 | base::cpu_os_avx_state,
         base::kernel_level_sse2, "SSSSSSSSSSSSSSSSPS", false},
        {"AVX2 without the AVX state",
         base::cpu_mmx | base::cpu_sse2 | base::cpu_avx2 | base::cpu_osxsave,
         base::kernel_level_sse2, "SSSSSSSSSSSSSSSSPS", false},
        {"SSE2", base::cpu_mmx | base::cpu_sse2, base::kernel_level_sse2, "SSSSSSSSSSSSSSSSPS",
         false},
        {"MMX only", base::cpu_mmx, base::kernel_level_mmx, "PPPPPPPPPMMMMMPMPM", true},
        {"nothing", 0, base::kernel_level_portable, "PPPPPPPPPPPPPPPPPP", false},
    };
    auto table_of = [](char c) -> const colour_kernel_table_t& {
        switch (c) {
        case 'M': return colour_kernel_level(base::kernel_level_mmx);
        case 'S': return colour_kernel_level(base::kernel_level_sse2);
        case 'A': return colour_kernel_level(base::kernel_level_avx2);
        default: return colour_kernel_level(base::kernel_level_portable);
        }
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select_colour_kernels_for(c.features), c.level);
        for (uint32_t i = 0; i < colour_kernel_table_t::entry_count; ++i) {
            SCOPED_TRACE(testing::Message() << "entry " << i);
            EXPECT_EQ(colour_kernels.entry(i), table_of(c.entries[i]).entry(i));
        }
        EXPECT_EQ(colour_kernels.end_simd == colour_kernel_level(base::kernel_level_mmx).end_simd,
                  c.emms);
        EXPECT_EQ(colour_kernels.aux(nullptr, 0), 0u);
    }
    // The levels own distinct kernels where the table says they differ.
    EXPECT_NE(colour_kernel_level(base::kernel_level_sse2).entry(13),
              colour_kernel_level(base::kernel_level_portable).entry(13));
    EXPECT_NE(colour_kernel_level(base::kernel_level_avx2).entry(13),
              colour_kernel_level(base::kernel_level_sse2).entry(13));
    EXPECT_NE(colour_kernel_level(base::kernel_level_mmx).entry(17),
              colour_kernel_level(base::kernel_level_portable).entry(17));
}

TEST(colour_kernels, selection_logs_the_chosen_level_once) {
    level_scope_t restore;
    test::trace_capture_t trace;
    select_colour_kernels_for(base::cpu_sse2);
    select_colour_kernels_for(0);
    select_colour_kernels_for(base::cpu_mmx);
    select_colour_kernels_for(base::cpu_avx2 | base::cpu_osxsave | base::cpu_os_avx_state);
    EXPECT_EQ(trace.count("colour kernels: SSE2"), 1u);
    EXPECT_EQ(trace.count("colour kernels: MMX"), 1u);
    EXPECT_EQ(trace.count("colour kernels: AVX2"), 1u);
    EXPECT_EQ(trace.count("colour kernels:"), 3u);  // nothing for the portable level
}

TEST(colour_kernels, block_differs_finds_every_byte) {
    for (base::kernel_level_t level : runnable_levels()) {
        SCOPED_TRACE(base::kernel_level_name(level));
        const colour_kernel_table_t& k = colour_kernel_level(level);
        uint8_t a[64], b[64];
        for (int i = 0; i < 64; ++i)
            a[i] = b[i] = uint8_t(i * 7 + 3);
        EXPECT_EQ(k.block_differs(a, b, 2), 0u);
        for (int i = 0; i < 64; ++i) {
            b[i] ^= 0x10;
            EXPECT_NE(k.block_differs(a, b, 2), 0u) << "byte " << i;
            if (level != base::kernel_level_portable) {
                EXPECT_EQ(k.block_differs(a, b, 2), 1u) << "one word differs";
            }
            b[i] ^= 0x10;
        }
        // Bytes past n * 32 are not read.
        b[63] ^= 1;
        EXPECT_EQ(k.block_differs(a, b, 1), 0u);
        k.end_simd();
    }
}

TEST(colour_kernels, end_simd_guard_runs_when_an_exception_passes) {
    level_scope_t restore;
    static int ended = 0;
    colour_kernel_table_t table = colour_kernel_level(base::kernel_level_portable);
    table.end_simd = [] { ++ended; };
    install_colour_kernels(table);
    ended = 0;
    try {
        end_simd_guard_t guard;
        throw std::runtime_error("leaves the stretch");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace codec
