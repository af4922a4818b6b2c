#include "service/platform/change_grid.h"

#include <vector>

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(change_grid_t, dimensions_round_up) {
    struct case_t {
        uint32_t width, height;
        uint32_t tiles_x, cells_x, tiles_y, cells_y;
    };
    const case_t cases[] = {
        {1, 1, 1, 1, 1, 1},
        {65, 64, 2, 5, 1, 4},
        {1920, 1080, 30, 120, 17, 68},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.width);
        change_grid_t g(c.width, c.height);
        EXPECT_EQ(g.get_tiles_x(), c.tiles_x);
        EXPECT_EQ(g.get_cells_x(), c.cells_x);
        EXPECT_EQ(g.get_tiles_y(), c.tiles_y);
        EXPECT_EQ(g.get_cells_y(), c.cells_y);
        EXPECT_EQ(g.get_changed_tiles(), 0u);
    }
}

TEST(change_grid_t, update_marks_changed_cells) {
    change_grid_t g(128, 64);  // 2 x 1 tiles, 8 x 4 cells
    std::vector<uint8_t> map(8 * 4, 0);
    map[1 * 8 + 2] = 5;  // cell (2, 1): tile 0, bit 6
    g.update(map.data(), 8, 4, change_grid_t::mode_merge);
    EXPECT_EQ(g.tile_mask(0, 0).mask_b, 1u << 6);
    EXPECT_EQ(g.tile_mask(1, 0).mask_b, 0u);
    EXPECT_EQ(g.get_changed_tiles(), 1u);
    EXPECT_EQ(g.cell_level(2, 1), 5u);

    // A lower level never lowers a cell; a smaller map touches its corner.
    std::vector<uint8_t> small(2 * 2, 1);
    g.update(small.data(), 2, 2, change_grid_t::mode_merge);
    EXPECT_EQ(g.cell_level(2, 1), 5u);
    EXPECT_EQ(g.cell_level(1, 1), 1u);
    EXPECT_EQ(g.tile_mask(0, 0).mask_b, (1u << 6) | 0x33u);

    g.update(nullptr, 0, 0, change_grid_t::mode_all);
    EXPECT_EQ(g.get_changed_tiles(), 2u);
    EXPECT_EQ(g.tile_mask(1, 0).mask_b, 0xffffu);
}

TEST(change_grid_t, level_zero_never_sets_a_bit) {
    for (uint32_t mode : {change_grid_t::mode_merge, change_grid_t::mode_fresh}) {
        change_grid_t g(64, 64);
        std::vector<uint8_t> map(16, 0);
        g.update(map.data(), 4, 4, mode);
        EXPECT_EQ(g.tile_mask(0, 0).mask_a, 0u);
        EXPECT_EQ(g.tile_mask(0, 0).mask_b, 0u);
        EXPECT_EQ(g.get_changed_tiles(), 0u);
    }
}

TEST(change_grid_t, fresh_tile_turns_whole_once) {
    change_grid_t g(64, 64);
    g.mark_cell(0, 0, 1);
    std::vector<uint8_t> map(16, 0);
    map[5] = 9;
    g.update(map.data(), 4, 4, change_grid_t::mode_fresh);
    EXPECT_EQ(g.tile_mask(0, 0).mask_a, 0u);
    EXPECT_EQ(g.tile_mask(0, 0).mask_b, 0xffffu);
    EXPECT_FALSE(g.is_fresh(0, 0));
    g.clear();
    g.update(map.data(), 4, 4, change_grid_t::mode_merge);
    EXPECT_EQ(g.tile_mask(0, 0).mask_b, 1u << 5);
}

TEST(change_grid_t, two_sources_mark_and_a_third_is_refused) {
    change_grid_t g(64, 64);
    EXPECT_TRUE(g.mark_cell(0, 0, 100));
    EXPECT_TRUE(g.mark_cell(1, 0, 200));
    EXPECT_TRUE(g.mark_cell(1, 0, 100));  // first source takes the cell back
    EXPECT_TRUE(g.mark_cell(2, 0, 200));
    EXPECT_EQ(g.tile_mask(0, 0).mask_a, 0x7u);
    EXPECT_EQ(g.tile_mask(0, 0).mask_b, 0x4u);
    EXPECT_FALSE(g.mark_cell(3, 3, 300));
    EXPECT_EQ(g.tile_mask(0, 0).mask_a, 0x7u);
    EXPECT_EQ(g.get_key_count(), 2u);
    g.clear();
    EXPECT_EQ(g.get_key_count(), 0u);
    EXPECT_TRUE(g.mark_cell(3, 3, 300));
    uint32_t index = 9;
    EXPECT_TRUE(g.key_index(300, index));
    EXPECT_EQ(index, 0u);
}

TEST(change_grid_t, fill_and_load_set_every_level) {
    change_grid_t g(32, 32);
    g.fill_cells();
    EXPECT_EQ(g.cell_level(1, 1), 0xffffu);
    const uint8_t map[4] = {1, 2, 3, 4};
    g.load_cells(map);
    EXPECT_EQ(g.cell_level(0, 0), 1u);
    EXPECT_EQ(g.cell_level(1, 1), 4u);
}

using change_grid_death_test = ::testing::Test;

TEST_F(change_grid_death_test, broken_invariants_explode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    change_grid_t g(64, 64);
    std::vector<uint8_t> map(5 * 4, 1);
    EXPECT_DEATH(g.update(map.data(), 5, 4, change_grid_t::mode_merge), "change map");
    EXPECT_DEATH(g.mark_cell(4, 0, 1), "outside");
}

}  // namespace
}  // namespace service
