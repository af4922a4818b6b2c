#include "codec/block_mask.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace codec {
namespace {

// The marked blocks as (col, row) pairs.
std::vector<std::pair<uint32_t, uint32_t>> marked(const block_mask_t& m) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t r = 0; r < m.rows(); ++r)
        for (uint32_t c = 0; c < m.cols(); ++c)
            if (m.at(c, r))
                out.emplace_back(c, r);
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> blocks(uint32_t c0, uint32_t c1, uint32_t r0,
                                                  uint32_t r1) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t r = r0; r < r1; ++r)
        for (uint32_t c = c0; c < c1; ++c)
            out.emplace_back(c, r);
    return out;
}

TEST(block_mask_t, mark_rect_marks_whole_tiles) {
    struct case_t {
        const char* name;
        base::rect_t rect;
        std::vector<std::pair<uint32_t, uint32_t>> expected;
    };
    const case_t cases[] = {
        {"one pixel", {0, 0, 1, 1}, blocks(0, 4, 0, 4)},
        {"next to the tile edge", {63, 0, 64, 1}, blocks(0, 8, 0, 4)},
        {"2 pixels into the second tile", {66, 66, 67, 67}, blocks(4, 8, 4, 7)},
        {"1 pixel into it also marks the first", {65, 65, 66, 66}, blocks(0, 8, 0, 7)},
        {"negative coordinates", {-500, -500, 1, 1}, blocks(0, 4, 0, 4)},
        {"right of the picture", {300, 0, 400, 10}, {}},
        {"whole picture and beyond",
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         blocks(0, 13, 0, 7)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        block_mask_t mask(200, 100);  // 13 x 7 blocks
        mask.mark_rect(c.rect);
        EXPECT_EQ(marked(mask), c.expected);
    }
    block_mask_t mask(200, 100);
    mask.mark_rect_offset(base::rect_t::make(0, 0, 1, 1), 70, 70);
    EXPECT_EQ(marked(mask), blocks(4, 8, 4, 7));
    EXPECT_EQ(mask.at(4, 4), 255);
}

TEST(block_mask_t, set_operations_need_equal_grids) {
    block_mask_t a(1920, 1080), same_grid(1920, 1088), other(1920, 1100);
    ASSERT_EQ(a.cols(), 120u);
    ASSERT_EQ(a.rows(), 68u);
    a.row(0)[0] = 1;
    same_grid.row(0)[1] = 1;
    same_grid.row(0)[0] = 1;
    other.set_all();
    EXPECT_FALSE(a.merge(other));
    EXPECT_FALSE(a.subtract(other));
    EXPECT_FALSE(a.assign(other));
    EXPECT_EQ(marked(a).size(), 1u);
    block_mask_t diff(1920, 1080);
    ASSERT_TRUE(diff.assign(same_grid));
    ASSERT_TRUE(diff.subtract(a));
    EXPECT_EQ(diff.at(1, 0), 1);
    EXPECT_EQ(diff.at(0, 0), 0);
    ASSERT_TRUE(a.merge(same_grid));
    EXPECT_EQ(a.at(0, 0), 255);
    EXPECT_EQ(a.at(1, 0), 255);
    EXPECT_EQ(marked(a).size(), 2u);
}

TEST(block_mask_t, copy_resize_flags_and_percent) {
    block_mask_t src(100, 40), dst;
    src.row(2)[3] = 255;
    dst.copy_resize(src);
    EXPECT_EQ(dst.width(), 100u);
    EXPECT_EQ(dst.rows(), 3u);
    EXPECT_EQ(marked(dst), marked(src));
    dst.copy_resize(dst);
    EXPECT_EQ(marked(dst), marked(src));
    uint8_t flags[3] = {9, 9, 9};
    dst.row_flags(flags);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 0);
    EXPECT_NE(flags[2], 0);
    EXPECT_DOUBLE_EQ(dst.percent_marked(), 100.0 / 21.0);
    EXPECT_TRUE(std::isnan(block_mask_t().percent_marked()));
    std::vector<uint8_t> bytes(21);
    dst.copy_out(bytes.data());
    bytes[0] = 7;
    src.copy_in(bytes.data());
    EXPECT_EQ(src.at(0, 0), 7);
}

// Every operation against a plain byte array, on masks whose marks sit in
// a few rows: the masks skip rows they know to be empty, and a wrong range
// (a stale mark left by clear, a row missed by add or assign) shows as a
// difference in some byte.
TEST(block_mask_t, operations_on_sparse_masks_equal_a_plain_byte_array) {
    constexpr uint32_t w = 300, h = 250;  // 19 x 16 blocks, partial edges
    struct model_t {
        block_mask_t mask{w, h};
        std::vector<uint8_t> bytes = std::vector<uint8_t>(19 * 16, 0);
    };
    model_t m[3];
    std::mt19937 rng(42);
    auto expect_equal = [&](const model_t& x, const std::string& what) {
        std::vector<uint8_t> out(x.bytes.size());
        x.mask.copy_out(out.data());
        ASSERT_EQ(out, x.bytes) << what;
        for (uint32_t r = 0; r < 16; ++r) {
            bool any = false;
            for (uint32_t c = 0; c < 19; ++c)
                any |= x.bytes[r * 19 + c] != 0;
            ASSERT_EQ(x.mask.row_any(r), any) << what << " row " << r;
        }
        bool any = false;
        for (uint8_t b : x.bytes)
            any |= b != 0;
        ASSERT_EQ(x.mask.any(), any) << what;
    };
    for (int step = 0; step < 3000; ++step) {
        model_t& a = m[rng() % 3];
        const model_t& b = m[rng() % 3];
        const uint32_t op = rng() % 9;
        std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
        switch (op) {
        case 0: {  // a damage rectangle
            const int32_t x = int32_t(rng() % 340) - 20, y = int32_t(rng() % 290) - 20;
            const base::rect_t rect =
                base::rect_t::make(x, y, x + int32_t(rng() % 40) + 1, y + int32_t(rng() % 40) + 1);
            a.mask.mark_rect(rect);
            const int64_t c0 = std::max<int64_t>(0, (int64_t(rect.x1) - 2) / 64 * 4);
            const int64_t c1 = std::min<int64_t>(19, (int64_t(rect.x2) + 65) / 64 * 4);
            const int64_t r0 = std::max<int64_t>(0, (int64_t(rect.y1) - 2) / 64 * 4);
            const int64_t r1 = std::min<int64_t>(16, (int64_t(rect.y2) + 65) / 64 * 4);
            for (int64_t r = r0; r < r1; ++r)
                for (int64_t c = c0; c < c1; ++c)
                    a.bytes[std::size_t(r * 19 + c)] = 255;
            break;
        }
        case 1: {  // one byte written through row()
            const uint32_t r = rng() % 16, c = rng() % 19;
            const uint8_t v = uint8_t(rng() % 2 ? 1 : 0);
            a.mask.row(r)[c] = v;
            a.bytes[r * 19 + c] = v;
            break;
        }
        case 2:
            a.mask.clear();
            std::fill(a.bytes.begin(), a.bytes.end(), 0);
            break;
        case 3:
            if (&a != &b) {
                ASSERT_TRUE(a.mask.merge(b.mask));
                for (std::size_t i = 0; i < a.bytes.size(); ++i)
                    a.bytes[i] = (a.bytes[i] | b.bytes[i]) ? 255 : 0;
            }
            break;
        case 4:
            if (&a != &b) {
                ASSERT_TRUE(a.mask.add(b.mask));
                for (std::size_t i = 0; i < a.bytes.size(); ++i)
                    a.bytes[i] = b.bytes[i] ? 255 : a.bytes[i];
            }
            break;
        case 5:
            if (&a != &b) {
                ASSERT_TRUE(a.mask.subtract(b.mask));
                for (std::size_t i = 0; i < a.bytes.size(); ++i)
                    a.bytes[i] = (a.bytes[i] && !b.bytes[i]) ? 1 : 0;
            }
            break;
        case 6:
            if (&a != &b) {
                ASSERT_TRUE(a.mask.assign(b.mask));
                a.bytes = b.bytes;
            }
            break;
        case 7:
            if (&a != &b) {
                a.mask.copy_resize(b.mask);
                a.bytes = b.bytes;
            }
            break;
        default:  // written through data(), as a decoder of marks does
            if (rng() % 4 == 0) {
                const std::size_t i = rng() % a.bytes.size();
                a.mask.data()[i] = 255;
                a.bytes[i] = 255;
            }
            break;
        }
        expect_equal(a, what);
    }
    // A whole mask set and cleared leaves nothing behind in any row.
    m[0].mask.set_all();
    m[0].mask.clear();
    EXPECT_FALSE(m[0].mask.any());
}

}  // namespace
}  // namespace codec
