#include "codec/block_hash.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/kernels.h"
#include "codec/block_mask.h"
#include "codec/colour_kernels.h"
#include "codec/image_buffer.h"
#include "tests/support/trace_capture.h"

namespace codec {
namespace {

image_buffer_t noise(uint32_t width, uint32_t height, uint32_t seed) {
    image_buffer_t image(width, height, pixel_format_x8r8g8b8);
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = rng();
            std::memcpy(image.row(y) + x * 4, &v, 4);
        }
    return image;
}

uint32_t* px(image_buffer_t& image, uint32_t x, uint32_t y) {
    return reinterpret_cast<uint32_t*>(image.row(y)) + x;
}

image_buffer_t copy_of(const image_buffer_t& src) {
    image_buffer_t image(src.width(), src.height(), src.format());
    image.copy_from(src);
    return image;
}

TEST(block_hash_grid_t, grid_of_a_full_hd_frame) {
    const image_buffer_t frame = noise(1920, 1080, 1);
    block_hash_grid_t grid;
    grid.compute_all(frame);
    EXPECT_EQ(grid.cols(), 120u);
    EXPECT_EQ(grid.rows(), 68u);
    // The last band covers rows 1072-1079 only: a change below it is none.
    image_buffer_t taller(1920, 1088, pixel_format_x8r8g8b8);
    std::memset(taller.pixels(), 0, 1920 * 1088 * 4);
    image_buffer_t::copy_rect(taller, frame, base::rect_t::make(0, 0, 1920, 1080));
    block_hash_grid_t other;
    other.compute_all(image_buffer_t(frame.info(), taller.pixels()));
    EXPECT_EQ(0, std::memcmp(grid.hashes(), other.hashes(), 120 * 68 * 4));
}

// A one-pixel change at each position of a block, and in the partial last
// column and row, marks exactly that block.
TEST(block_hash_grid_t, one_pixel_marks_exactly_its_block) {
    struct case_t {
        const char* name;
        uint32_t width, height;
        uint32_t block_c, block_r;
    };
    const case_t cases[] = {
        // Small pictures with the same partial column (1366 mod 16 = 6) and
        // row (1080 mod 16 = 8), so hundreds of full hashes stay quick.
        {"interior block", 160, 96, 7, 4},
        {"partial column of 1366", 1366, 48, 85, 1},
        {"partial row of 1080", 64, 1080, 2, 67},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const image_buffer_t before = noise(c.width, c.height, 2);
        block_hash_grid_t old_grid;
        old_grid.compute_all(before);
        image_buffer_t after = copy_of(before);
        const uint32_t w = std::min(16u, c.width - c.block_c * 16);
        const uint32_t h = std::min(16u, c.height - c.block_r * 16);
        for (uint32_t dy = 0; dy < h; ++dy)
            for (uint32_t dx = 0; dx < w; ++dx) {
                uint8_t* p = after.row(c.block_r * 16 + dy) + (c.block_c * 16 + dx) * 4;
                p[1] ^= 0x40;
                block_hash_grid_t new_grid;
                new_grid.compute_all(after);
                block_mask_t mask(c.width, c.height);
                ASSERT_TRUE(mask.compare_hashes(old_grid, new_grid));
                uint32_t count = 0;
                for (uint32_t i = 0; i < mask.cols() * mask.rows(); ++i)
                    count += mask.data()[i] != 0;
                ASSERT_EQ(count, 1u) << dx << "," << dy;
                ASSERT_EQ(mask.at(c.block_c, c.block_r), 1);
                p[1] ^= 0x40;
            }
    }
}

// Moving pixels around inside a block keeps every sum and xor of its
// pixels, rows and columns: the hash must still see each of these.
TEST(block_hash_grid_t, pixels_moved_inside_a_block_change_its_hash) {
    struct case_t {
        const char* name;
        void (*move)(image_buffer_t&);
    };
    const case_t cases[] = {
        {"two pixels of a row",
         [](image_buffer_t& i) { std::swap(*px(i, 17, 18), *px(i, 30, 18)); }},
        {"two pixels of a column",
         [](image_buffer_t& i) { std::swap(*px(i, 20, 16), *px(i, 20, 31)); }},
        {"two pixels on a diagonal",
         [](image_buffer_t& i) { std::swap(*px(i, 16, 16), *px(i, 31, 31)); }},
        {"two whole rows",
         [](image_buffer_t& i) {
             for (uint32_t x = 16; x < 32; ++x)
                 std::swap(*px(i, x, 19), *px(i, x, 24));
         }},
        {"two whole columns",
         [](image_buffer_t& i) {
             for (uint32_t y = 16; y < 32; ++y)
                 std::swap(*px(i, 18, y), *px(i, 27, y));
         }},
        {"the same bit flipped in two lanes",
         [](image_buffer_t& i) {
             *px(i, 16, 20) ^= 0x800000u;
             *px(i, 17, 20) ^= 0x800000u;
         }},
    };
    const image_buffer_t before = noise(48, 48, 9);
    block_hash_grid_t old_grid;
    old_grid.compute_all(before);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        image_buffer_t after = copy_of(before);
        c.move(after);
        block_hash_grid_t new_grid;
        new_grid.compute_all(after);
        block_mask_t mask(48, 48);
        ASSERT_TRUE(mask.compare_hashes(old_grid, new_grid));
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t col = 0; col < 3; ++col)
                EXPECT_EQ(mask.at(col, r) != 0, r == 1 && col == 1) << col << "," << r;
    }
}

TEST(block_hash_grid_t, hinted_rehash_equals_full_rehash_on_hinted_blocks) {
    const image_buffer_t before = noise(300, 200, 3);
    block_hash_grid_t grid;
    grid.compute_all(before);
    image_buffer_t after = noise(300, 200, 4);  // everything changed
    block_mask_t hint(300, 200);
    hint.row(3)[2] = 1;
    hint.row(12)[18] = 1;  // the partial corner block
    block_hash_grid_t hinted;
    hinted.assign(grid);
    hinted.compute_masked(after, hint);
    block_hash_grid_t full;
    full.compute_all(after);
    for (uint32_t r = 0; r < grid.rows(); ++r)
        for (uint32_t c = 0; c < grid.cols(); ++c) {
            const uint32_t i = r * grid.cols() + c;
            const uint32_t expected = hint.at(c, r) ? full.hashes()[i] : grid.hashes()[i];
            ASSERT_EQ(hinted.hashes()[i], expected) << c << "," << r;
        }
    // A grid of another size hashes everything.
    block_hash_grid_t small;
    small.compute_all(noise(20, 20, 5));
    small.compute_masked(after, hint);
    EXPECT_EQ(0, std::memcmp(small.hashes(), full.hashes(), full.cols() * full.rows() * 4));
}

// The grid's vector code (marks scanned eight at a time, runs of marked
// columns hashed row after row, seeds and lane sums as vector steps) gives the
// hashes of the word-at-a-time reference, for every marked block and only
// those: marks at the ends of a row and on both sides of an 8-mark word,
// partial last columns and bands.
TEST(block_hash_grid_t, vector_hashes_equal_the_reference) {
    struct case_t {
        const char* name;
        uint32_t width, height;
        std::vector<uint32_t> cols;  // marked in every row; empty: all blocks
    };
    const case_t cases[] = {
        {"full hd, every block", 1920, 1080, {}},
        {"full hd, one tile", 1920, 1080, {28, 29, 30, 31}},
        {"full hd, row ends and word edges", 1920, 1080, {0, 7, 8, 15, 16, 63, 64, 119}},
        {"partial column, every block", 300, 200, {}},
        {"partial column alone", 300, 200, {18}},
        {"first and partial column", 300, 200, {0, 18}},
        {"run up to the partial column", 300, 200, {14, 15, 16, 17, 18}},
        {"runs of three and five", 300, 200, {1, 2, 3, 6, 7, 8, 9, 10}},
        {"last band of one row", 64, 33, {}},
        {"last band of two rows, one run", 1920, 34, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"one partial block", 7, 5, {}},
        {"two blocks, second partial", 24, 40, {1}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const image_buffer_t before = noise(c.width, c.height, 11);
        const image_buffer_t after = noise(c.width, c.height, 12);
        block_hash_grid_t grid;
        grid.compute_all(before);
        block_mask_t marks(c.width, c.height);
        if (c.cols.empty()) {
            marks.set_all();
        } else {
            for (uint32_t r = 0; r < marks.rows(); ++r)
                for (uint32_t col : c.cols)
                    marks.row(r)[col] = 1;
        }
        block_mask_t changes(c.width, c.height);
        const uint32_t changed = grid.rehash_marked(after, marks, changes);
        block_hash_grid_t whole;
        whole.compute_all(after);
        block_hash_grid_t old_grid;
        old_grid.compute_all(before);
        uint32_t expected_changed = 0;
        std::vector<uint32_t> band(grid.cols());
        for (uint32_t r = 0; r < grid.rows(); ++r) {
            internal::block_hash_band_reference(after.row(r * 16), std::size_t(after.stride()),
                                                std::min(c.height, r * 16 + 16) - r * 16,
                                                grid.cols(), c.width % 16, band.data());
            for (uint32_t col = 0; col < grid.cols(); ++col) {
                const uint32_t i = r * grid.cols() + col;
                ASSERT_EQ(whole.hashes()[i], band[col]) << col << "," << r;
                const uint32_t expected = marks.at(col, r) ? band[col] : old_grid.hashes()[i];
                ASSERT_EQ(grid.hashes()[i], expected) << col << "," << r;
                if (marks.at(col, r))
                    expected_changed += band[col] != old_grid.hashes()[i];
            }
        }
        EXPECT_EQ(changed, expected_changed);
    }
}

TEST(block_hash_grid_t, mismatched_sizes_stop_the_process) {
    block_hash_grid_t a, b;
    a.compute_all(noise(64, 64, 1));
    b.compute_all(noise(80, 64, 1));
    block_mask_t mask(64, 64);
    EXPECT_DEATH(mask.compare_hashes(a, b), "compare hashes");
    EXPECT_DEATH(a.compute_masked(noise(64, 64, 1), block_mask_t(80, 64)), "hint mask");
    EXPECT_DEATH(a.compute_rows(noise(64, 64, 1), block_mask_t(80, 64), 0, 4), "hint mask");
    block_mask_t changes(64, 64);
    EXPECT_DEATH(a.take_marked(b, mask, changes, 0, 4), "take hashes");
}

TEST(block_mask_t, compare_hashes_fills_first_and_last) {
    const image_buffer_t before = noise(320, 48, 6);
    block_hash_grid_t old_grid, new_grid;
    old_grid.compute_all(before);
    new_grid.compute_all(before);
    block_mask_t mask(320, 48);
    uint32_t first[3] = {9, 9, 9}, last[3] = {9, 9, 9};
    ASSERT_TRUE(mask.compare_hashes(old_grid, new_grid, first, last));
    EXPECT_FALSE(mask.any());
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(first[r] + last[r], 0u);
    image_buffer_t after = copy_of(before);
    after.row(20)[3 * 64] ^= 1;
    after.row(31)[9 * 64 + 60] ^= 1;
    new_grid.compute_all(after);
    ASSERT_TRUE(mask.compare_hashes(old_grid, new_grid, first, last));
    EXPECT_EQ(first[1], 3u);
    EXPECT_EQ(last[1], 10u);
    EXPECT_EQ(first[0] + last[0] + first[2] + last[2], 0u);
}

// Content moved up by 32 pixels: new rows y equal old rows y + 32.
struct scrolled_pair_t {
    scrolled_pair_t() : old_image(noise(160, 128, 7)), new_image(160, 128, pixel_format_x8r8g8b8) {
        new_image.fill(0, 0, 0);
        image_buffer_t::copy_rect(new_image, old_image, base::rect_t::make(0, 0, 160, 128));
        new_image.copy_rect_to(old_image, base::rect_t::make(0, 32, 160, 128),
                               base::int_pair_t{0, 0});
    }
    image_buffer_t old_image;
    image_buffer_t new_image;
};

TEST(block_mask_t, copyable_blocks_after_a_scroll) {
    scrolled_pair_t pair;
    block_mask_t mask(160, 128);  // 10 x 8 blocks
    mask.row(2)[4] = 1;           // a change next to block (4, 1)
    ASSERT_TRUE(mask.compute_copyable(pair.old_image, pair.new_image, 0, -32));
    EXPECT_EQ(mask.at(4, 1), 1);  // y = 16 holds old rows 48-63
    EXPECT_EQ(mask.at(4, 2), 1);
    EXPECT_EQ(mask.at(3, 2), 1);
    EXPECT_EQ(mask.at(6, 2), 0);  // not next to a change
    EXPECT_EQ(mask.at(4, 0), 0);  // border blocks never
    // The bottom 32 rows come from below the old picture.
    block_mask_t bottom(160, 128);
    bottom.row(6)[4] = 1;
    ASSERT_TRUE(bottom.compute_copyable(pair.old_image, pair.new_image, 0, -32));
    EXPECT_EQ(bottom.at(4, 6), 0);
    EXPECT_EQ(bottom.at(4, 5), 1);
    // A block whose content does not match is not copyable.
    pair.new_image.row(40)[4 * 64 + 5] ^= 1;
    block_mask_t changed(160, 128);
    changed.row(2)[4] = 1;
    ASSERT_TRUE(changed.compute_copyable(pair.old_image, pair.new_image, 0, -32));
    EXPECT_EQ(changed.at(4, 2), 0);
}

TEST(block_mask_t, copyable_refuses_mismatches_and_tiny_masks) {
    scrolled_pair_t pair;
    block_mask_t tiny(32, 32);
    tiny.set_all();
    const image_buffer_t a = noise(32, 32, 1);
    ASSERT_TRUE(tiny.compute_copyable(a, a, 0, 0));
    EXPECT_FALSE(tiny.any());

    test::trace_capture_t trace;
    block_mask_t mask(160, 120);
    mask.set_all();
    EXPECT_FALSE(mask.compute_copyable(pair.old_image, pair.new_image, 0, -32));
    EXPECT_EQ(mask.at(0, 0), 255);  // unchanged
    block_mask_t right_size(160, 128);
    right_size.set_all();
    const image_buffer_t wrong_format(160, 128, pixel_format_r5g6b5);
    EXPECT_FALSE(right_size.compute_copyable(wrong_format, pair.new_image, 0, -32));
    EXPECT_EQ(trace.count("copy mask"), 2u);
}

TEST(block_mask_t, copyable_ends_vector_code_also_on_an_exception) {
    static int ended = 0;
    colour_kernel_table_t table = colour_kernel_level(base::kernel_level_portable);
    table.block_differs = [](const void*, const void*, uint32_t) -> uint32_t {
        throw std::runtime_error("comparison failed");
    };
    table.end_simd = [] { ++ended; };
    install_colour_kernels(table);
    scrolled_pair_t pair;
    block_mask_t mask(160, 128);
    mask.row(2)[4] = 1;
    ended = 0;
    EXPECT_THROW((void)mask.compute_copyable(pair.old_image, pair.new_image, 0, -32),
                 std::runtime_error);
    EXPECT_EQ(ended, 1);
    select_colour_kernels_for(base::cpu_features());
}

TEST(tile_rate_map_t, counts_frames_per_tile) {
    tile_rate_map_t rates(1920, 1080, true);
    EXPECT_EQ(rates.cols(), 30u);
    EXPECT_EQ(rates.rows(), 17u);
    block_mask_t mask(1920, 1080);
    mask.row(5)[9] = 1;       // tile (2, 1)
    mask.row(67)[119] = 255;  // the corner tile
    for (int i = 0; i < 30; ++i)
        rates.accumulate(mask);
    EXPECT_EQ(rates.accumulator(2, 1), 30);
    rates.rotate(1500);
    EXPECT_DOUBLE_EQ(rates.rate(2, 1), 20.0);
    EXPECT_DOUBLE_EQ(rates.rate(29, 16), 20.0);
    EXPECT_DOUBLE_EQ(rates.rate(0, 0), 0.0);
    EXPECT_EQ(rates.accumulator(2, 1), 0);
    std::vector<uint8_t> exported(30 * 17);
    rates.export_counts(exported.data());
    EXPECT_EQ(exported[1 * 30 + 2], 20);

    tile_rate_map_t reader;  // the encoder's copy
    EXPECT_DOUBLE_EQ(reader.rate(2, 1), 0.0);
    reader.assign(rates);
    EXPECT_DOUBLE_EQ(reader.rate(2, 1), 20.0);

    for (int i = 0; i < 300; ++i)
        rates.accumulate(mask);
    EXPECT_EQ(rates.accumulator(2, 1), 300 % 256);

    // Marks of 255 and 1 in one tile still count the frame once.
    block_mask_t mixed(1920, 1080);
    mixed.row(0)[0] = 255;
    mixed.row(0)[1] = 1;
    rates.clear();
    rates.accumulate(mixed);
    EXPECT_EQ(rates.accumulator(0, 0), 1);
}

TEST(tile_rate_map_t, misuse_stops_the_process) {
    tile_rate_map_t rates(1920, 1080, true);
    EXPECT_DEATH(rates.accumulate(block_mask_t(1920, 1100)), "tile rates");
    tile_rate_map_t plain(1920, 1080, false);
    EXPECT_DEATH(plain.accumulate(block_mask_t(1920, 1080)), "without accumulators");
    EXPECT_DEATH(plain.rotate(1000), "without accumulators");
}

}  // namespace
}  // namespace codec
