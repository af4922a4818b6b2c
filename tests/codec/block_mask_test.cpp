#include "codec/block_mask.h"

#include <cmath>
#include <cstdint>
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

}  // namespace
}  // namespace codec
