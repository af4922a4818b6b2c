#include "base/kernels.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/string.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

// Puts the table back to what this processor selects.
class selection_scope_t {
public:
    ~selection_scope_t() { select_pixel_kernels(); }
};

TEST(pixel_kernels_t, selection_follows_the_feature_mask) {
    selection_scope_t restore;
    // P portable, M MMX, S SSE2, A AVX2: where entries 0-17 and the hook
    // come from.
    struct case_t {
        const char* name;
        uint32_t features;
        kernel_set_t chosen;
        const char* origin;  // 18 entries, then the hook
    };
    const case_t cases[] = {
        {"AVX2 machine", cpu_mmx | cpu_sse2 | cpu_avx2, kernels_avx2, "AAAAAAAAAAAAAAAAPSP"},
        {"AVX2 bit alone", cpu_avx2, kernels_avx2, "AAAAAAAAAAAAAAAAPSP"},
        {"SSE2 without AVX2", cpu_mmx | cpu_sse2, kernels_sse2, "SSSSSSSSSSSSSSSSPSP"},
        {"MMX only", cpu_mmx, kernels_mmx, "PPPPPPPPPMMMMMPMMMM"},
        {"nothing", 0, kernels_portable, "PPPPPPPPPPPPPPPPPPP"},
    };
    auto set_of = [](char c) {
        switch (c) {
        case 'M': return kernels_mmx;
        case 'S': return kernels_sse2;
        case 'A': return kernels_avx2;
        default: return kernels_portable;
        }
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select_pixel_kernels_for(c.features), c.chosen);
        const pixel_kernels_t& table = pixel_kernels();
        for (uint32_t i = 0; i < pixel_kernels_t::entry_count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(table.entry(i), pixel_kernel_set(set_of(c.origin[i])).entry(i));
        }
        EXPECT_EQ(table.end_batch, pixel_kernel_set(set_of(c.origin[18])).end_batch);
    }

    // The sets are really distinct where the table says so.
    const pixel_kernels_t& p = pixel_kernel_set(kernels_portable);
    const pixel_kernels_t& s = pixel_kernel_set(kernels_sse2);
    const pixel_kernels_t& a = pixel_kernel_set(kernels_avx2);
    const pixel_kernels_t& m = pixel_kernel_set(kernels_mmx);
    EXPECT_NE(s.forward_420[0], p.forward_420[0]);
    EXPECT_NE(a.forward_420[0], s.forward_420[0]);
    EXPECT_NE(m.forward_420[0], p.forward_420[0]);
    EXPECT_EQ(a.blocks_differ, s.blocks_differ);
    EXPECT_NE(s.blocks_differ, p.blocks_differ);
    EXPECT_NE(m.end_batch, p.end_batch);
    EXPECT_NE(m.aux, p.aux);
}

TEST(pixel_kernels_t, selection_logs_the_chosen_set) {
    selection_scope_t restore;
    test::temp_dir_t dir;
    string_t saved = log_sink_path();
    std::string trace = dir.file("kernels.trace");
    log_sink_set_path(string_t(trace.c_str()));
    select_pixel_kernels_for(cpu_sse2);
    select_pixel_kernels_for(0);
    select_pixel_kernels_for(cpu_mmx);
    log_sink_set_path(saved);
    std::string lines = test::read_file(trace);
    EXPECT_NE(lines.find("pixel kernels: SSE2"), std::string::npos);
    EXPECT_NE(lines.find("pixel kernels: MMX"), std::string::npos);
    EXPECT_EQ(lines.find("portable"), std::string::npos);
}

// The sets this processor can run.
std::vector<kernel_set_t> runnable_sets() {
    uint32_t f = cpu_features();
    std::vector<kernel_set_t> sets{kernels_portable};
    if (f & cpu_mmx) sets.push_back(kernels_mmx);
    if (f & cpu_sse2) sets.push_back(kernels_sse2);
    if (f & cpu_avx2) sets.push_back(kernels_avx2);
    return sets;
}

const pixel_format_t formats[] = {format_r5g6b5, format_x1r5g5b5, format_x8b8g8r8,
                                  format_x8r8g8b8};

int32_t bytes_per_pixel(pixel_format_t f) { return f <= format_x1r5g5b5 ? 2 : 4; }

// A tile with a stride wider than its rows, filled with noise.
struct tile_t {
    explicit tile_t(pixel_format_t f, uint32_t seed)
        : stride(pixel_tile_size * bytes_per_pixel(f) + 12),
          pixels(size_t(stride) * pixel_tile_size) {
        std::mt19937 rng(seed);
        for (uint8_t& b : pixels)
            b = uint8_t(rng());
    }
    int32_t stride;
    std::vector<uint8_t> pixels;
};

// Pixel bytes that carry colour (the unused bit or byte is ignored).
bool same_colours(pixel_format_t f, const tile_t& a, const std::vector<uint8_t>& b) {
    for (int32_t y = 0; y < pixel_tile_size; ++y) {
        for (int32_t x = 0; x < pixel_tile_size; ++x) {
            size_t at = size_t(y) * size_t(a.stride) + size_t(x * bytes_per_pixel(f));
            if (f == format_x1r5g5b5) {
                uint16_t u, v;
                std::memcpy(&u, &a.pixels[at], 2);
                std::memcpy(&v, &b[at], 2);
                if ((u & 0x7fff) != (v & 0x7fff)) return false;
            } else if (f == format_r5g6b5) {
                if (std::memcmp(&a.pixels[at], &b[at], 2) != 0) return false;
            } else if (std::memcmp(&a.pixels[at], &b[at], 3) != 0) {
                return false;
            }
        }
    }
    return true;
}

TEST(pixel_kernels_t, full_chroma_round_trip_is_exact_in_every_set) {
    constexpr size_t plane = size_t(pixel_tile_size) * pixel_tile_size;
    for (kernel_set_t set : runnable_sets()) {
        const pixel_kernels_t& k = pixel_kernel_set(set);
        for (pixel_format_t f : formats) {
            SCOPED_TRACE(std::string(kernel_set_name(set)) + " format " + std::to_string(f));
            tile_t tile(f, 7 + f);
            std::vector<int16_t> y(plane), co(plane), cg(plane);
            k.forward(f, false)(tile.pixels.data(), tile.stride, y.data(), co.data(), cg.data());
            std::vector<uint8_t> back(tile.pixels.size(), 0);
            k.inverse(f, false)(y.data(), co.data(), cg.data(), back.data(), tile.stride);
            k.end_batch();
            EXPECT_TRUE(same_colours(f, tile, back));
            // The gap after each row is not written.
            EXPECT_EQ(back[size_t(pixel_tile_size * bytes_per_pixel(f))], 0);
        }
    }
}

TEST(pixel_kernels_t, every_set_matches_the_portable_output) {
    constexpr size_t plane = size_t(pixel_tile_size) * pixel_tile_size;
    const pixel_kernels_t& p = pixel_kernel_set(kernels_portable);
    for (kernel_set_t set : runnable_sets()) {
        const pixel_kernels_t& k = pixel_kernel_set(set);
        for (pixel_format_t f : formats) {
            for (bool sub : {false, true}) {
                SCOPED_TRACE(std::string(kernel_set_name(set)) + " format " + std::to_string(f) +
                             (sub ? " 4:2:0" : " 4:4:4"));
                tile_t tile(f, 100 + f);
                std::vector<int16_t> y1(plane), c1(plane), d1(plane), y2(plane), c2(plane), d2(plane);
                p.forward(f, sub)(tile.pixels.data(), tile.stride, y1.data(), c1.data(), d1.data());
                k.forward(f, sub)(tile.pixels.data(), tile.stride, y2.data(), c2.data(), d2.data());
                EXPECT_EQ(y1, y2);
                EXPECT_EQ(c1, c2);
                EXPECT_EQ(d1, d2);
                std::vector<uint8_t> o1(tile.pixels.size()), o2(tile.pixels.size());
                p.inverse(f, sub)(y1.data(), c1.data(), d1.data(), o1.data(), tile.stride);
                k.inverse(f, sub)(y1.data(), c1.data(), d1.data(), o2.data(), tile.stride);
                k.end_batch();
                EXPECT_EQ(o1, o2);
            }
        }
    }
}

TEST(pixel_kernels_t, subsampled_chroma_keeps_flat_colour_and_clamps) {
    constexpr size_t plane = size_t(pixel_tile_size) * pixel_tile_size;
    const pixel_kernels_t& k = pixel_kernel_set(kernels_portable);
    // A flat colour survives 4:2:0 exactly.
    std::vector<uint8_t> flat(size_t(pixel_tile_size) * pixel_tile_size * 4);
    for (size_t i = 0; i < flat.size(); i += 4) {
        flat[i] = 10;   // B
        flat[i + 1] = 200;
        flat[i + 2] = 77;  // R
        flat[i + 3] = 0xff;
    }
    std::vector<int16_t> y(plane), co(plane), cg(plane);
    k.forward(format_x8r8g8b8, true)(flat.data(), pixel_tile_size * 4, y.data(), co.data(), cg.data());
    std::vector<uint8_t> back(flat.size());
    k.inverse(format_x8r8g8b8, true)(y.data(), co.data(), cg.data(), back.data(), pixel_tile_size * 4);
    EXPECT_EQ(back, flat);

    // Chroma far out of range gives clamped bytes, never wrapped ones.
    std::fill(y.begin(), y.end(), int16_t(255));
    std::fill(co.begin(), co.end(), int16_t(-500));
    std::fill(cg.begin(), cg.end(), int16_t(500));
    k.inverse(format_x8b8g8r8, false)(y.data(), co.data(), cg.data(), back.data(), pixel_tile_size * 4);
    // t = 5, g = 505, b = 255, r = -245.
    EXPECT_EQ(back[0], 0);    // R
    EXPECT_EQ(back[1], 255);  // G
    EXPECT_EQ(back[2], 255);  // B
    EXPECT_EQ(back[3], 0xff);
}

TEST(pixel_kernels_t, block_comparison_in_every_set) {
    struct case_t {
        const char* name;
        uint32_t units;
        int32_t flip;  // byte changed in b, -1 for none
        int32_t differ;
    };
    const case_t cases[] = {
        {"equal", 4, -1, 0},
        {"first byte", 4, 0, 1},
        {"last byte of the last unit", 4, 127, 1},
        {"second half of a unit", 1, 17, 1},
        {"past the compared units", 2, 64, 0},
        {"no units", 0, 0, 0},
        {"tail unit after a group of four", 5, 150, 1},
        {"second group of four", 8, 255, 1},
        {"equal groups and tail", 7, 230, 0},
    };
    std::vector<uint8_t> a(256 + 1), b(256 + 1);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = uint8_t(i * 37);
    for (kernel_set_t set : runnable_sets()) {
        const pixel_kernels_t& k = pixel_kernel_set(set);
        EXPECT_EQ(k.aux(nullptr, 0), 0u);
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(kernel_set_name(set)) + ": " + c.name);
            b = a;
            if (c.flip >= 0)
                b[size_t(c.flip) + 1] ^= 0x80;
            // Offset by one byte: no alignment is assumed.
            EXPECT_EQ(k.blocks_differ(a.data() + 1, b.data() + 1, c.units), c.differ);
            k.end_batch();
        }
    }
}

}  // namespace
}  // namespace base
