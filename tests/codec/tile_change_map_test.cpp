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

}  // namespace
}  // namespace codec
