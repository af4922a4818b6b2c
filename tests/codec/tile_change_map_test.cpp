#include "codec/tile_change_map.h"

#include <gtest/gtest.h>

#include "codec/block_mask.h"
#include "codec/image_buffer.h"

namespace codec {
namespace {

image_info_t info(uint32_t w, uint32_t h) {
    return image_info_t{w, h, pixel_format_x8r8g8b8, int32_t(w * 4)};
}

TEST(tile_change_map, sizes_and_damage_bits) {
    tile_change_map_t map(info(1920, 1080));
    EXPECT_EQ(30u, map.tile_cols());
    EXPECT_EQ(17u, map.tile_rows());
    EXPECT_EQ(120u, map.block_cols());
    EXPECT_EQ(68u, map.block_rows());
    block_mask_t damage(1920, 1080);
    damage.row(5)[6] = 255;
    map.apply_damage(damage.data(), damage.cols(), damage.rows(), refresh_damage_only);
    EXPECT_EQ(1u << 6, map.masks(1 * 30 + 1).changed);
    EXPECT_EQ(1u, map.non_empty_count());
}

TEST(tile_change_map, whole_on_change_marks_a_tile_whole_once) {
    tile_change_map_t map(info(256, 128));
    block_mask_t damage(256, 128);
    map.apply_damage(damage.data(), damage.cols(), damage.rows(), refresh_whole_on_change);
    EXPECT_EQ(0u, map.non_empty_count());
    damage.row(1)[1] = 1;
    map.apply_damage(damage.data(), damage.cols(), damage.rows(), refresh_damage_only);
    EXPECT_EQ(0xFFFF, map.masks(0).changed);
    EXPECT_EQ(0, map.masks(0).moved);
    map.clear();
    map.apply_damage(damage.data(), damage.cols(), damage.rows(), refresh_damage_only);
    EXPECT_EQ(1u << 5, map.masks(0).changed);

    map.apply_damage(nullptr, 0, 0, refresh_all_now);
    EXPECT_EQ(8u, map.non_empty_count());
}

TEST(tile_change_map, two_offsets_at_most_and_the_second_keeps_changed) {
    tile_change_map_t map(info(256, 128));
    block_mask_t damage(256, 128);
    damage.row(0)[0] = 1;
    map.apply_damage(damage.data(), damage.cols(), damage.rows(), refresh_damage_only);
    EXPECT_TRUE(map.mark_moved(0, 0, {0, -16}));
    EXPECT_TRUE(map.mark_moved(1, 0, {0, -16}));
    EXPECT_TRUE(map.mark_moved(4, 0, {5, 5}));
    EXPECT_FALSE(map.mark_moved(5, 0, {7, 7}));
    EXPECT_FALSE(map.mark_moved(99, 0, {0, -16}));
    EXPECT_EQ(2u, map.offset_count());
    EXPECT_EQ(0x0003, map.masks(0).moved);
    EXPECT_EQ(0x0000, map.masks(0).changed);  // damaged, then moved: changed clear
    EXPECT_EQ(0x0001, map.masks(1).moved);
    EXPECT_EQ(0x0001, map.masks(1).changed);
    EXPECT_EQ(0u, map.masks(1).moved & ~1u);
}

TEST(tile_change_map, whole_changes_count_frames_in_a_row) {
    tile_change_map_t map(info(128, 64));
    // Tile 0 wholly changed three frames running, then a block moves in;
    // tile 1 changed in one block only.
    for (int frame = 0; frame < 3; ++frame) {
        map.masks(0) = {0, 0xFFFF};
        map.masks(1) = {0, 1};
        map.count_whole_changes();
        EXPECT_EQ(frame + 1, map.whole_changes[0]);
        EXPECT_EQ(0, map.whole_changes[1]);
        map.clear();
    }
    ASSERT_TRUE(map.mark_moved(0, 0, base::int_pair_t{0, -16}));
    map.masks(0).changed = 0xFFFF;
    map.count_whole_changes();
    EXPECT_EQ(0, map.whole_changes[0]);
}

TEST(tile_change_map, blocks_moved_from_a_blurred_tile_blur_theirs) {
    struct case_t {
        const char* name;
        uint32_t blurred_tile;
        base::int_pair_t offset;
        uint32_t moved_block_column, moved_block_row;
        bool blurred;
    };
    // A 4 x 3 tile map; content moved up by 16 into tile 5 (1, 1) comes
    // from it and tile 9 (1, 2) below.
    const case_t cases[] = {
        {"source below", 9, {0, -16}, 4, 4, true}, {"source is itself", 5, {0, -16}, 4, 4, true},
        {"far away", 3, {0, -16}, 4, 4, false},    {"sideways", 6, {-16, 0}, 4, 4, true},
        {"nothing moved", 9, {0, 0}, 0, 0, false},
    };
    for (const case_t& c : cases) {
        tile_change_map_t map(info(256, 192));
        map.blurred[c.blurred_tile] = 1;
        if (c.offset.x || c.offset.y) {
            ASSERT_TRUE(map.mark_moved(c.moved_block_column, c.moved_block_row, c.offset));
        }
        map.spread_blur();
        EXPECT_EQ(c.blurred, map.blurred[5] != 0) << c.name;
        EXPECT_EQ(0, map.blurred[0]) << c.name;  // never touched: no move into it
    }
}

}  // namespace
}  // namespace codec
