// codec/tile_change_map.h: what each 64 x 64 tile must send in the next
// frame (changed and moved blocks, whole-tile refreshes) and the encoder's
// per-tile lossless/lossy state. Written by the encoder's frame step; the
// workers read the lossy bytes while no step runs and write the per-tile
// bytes of their own tiles only (a photograph's first appearance, what the
// receiver's picture holds), so there is no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math/geometry.h"

namespace codec {

struct image_info_t;

// Refresh kinds of apply_damage.
inline constexpr uint32_t refresh_damage_only = 0;
inline constexpr uint32_t refresh_whole_on_change = 1;
inline constexpr uint32_t refresh_all_now = 2;

class tile_change_map_t {
public:
    struct masks_t {
        uint16_t moved = 0;
        uint16_t changed = 0;
    };

    explicit tile_change_map_t(const image_info_t& info);

    uint32_t tile_cols() const { return tile_cols_; }
    uint32_t tile_rows() const { return tile_rows_; }
    uint32_t block_cols() const { return block_cols_; }
    uint32_t block_rows() const { return block_rows_; }
    uint32_t tile_count() const { return tile_cols_ * tile_rows_; }

    // Merges a changed-block mask (one byte per block, non-zero changed,
    // `cols` x `rows`, row-major; blocks beyond the map are ignored).
    void apply_damage(const uint8_t* data, uint32_t cols, uint32_t rows, uint32_t kind);
    // Marks a block as the previous picture's content moved by `offset`.
    // Distinct move offsets a frame may carry (a tile batch's limit).
    static constexpr uint32_t max_offsets = 2;

    // False (nothing marked) for a third distinct offset or a block outside.
    bool mark_moved(uint32_t column, uint32_t row, const base::int_pair_t& offset);
    // Recomputes and returns the non-empty count.
    uint32_t count();
    // Brings whole_changes up to date with this frame's masks: once per
    // frame step, after the damage and moves are in.
    void count_whole_changes();
    // A tile that takes moved blocks from a blurred tile is blurred too:
    // once per frame step, after the moves are in. The source of a moved
    // block is looked for on both sides of it for every offset of the
    // frame (a tile too many is refreshed, none is missed).
    void spread_blur();
    // Masks, offsets and block flags back to 0; lossy state, refresh and
    // whole-tile bytes and times stay.
    void clear();

    masks_t& masks(uint32_t tile) { return masks_[tile]; }
    const masks_t& masks(uint32_t tile) const { return masks_[tile]; }
    uint32_t non_empty_count() const { return non_empty_; }
    uint32_t offset_count() const { return offset_count_; }
    const base::int_pair_t& offset(uint32_t i) const { return offsets_[i]; }

    // Per tile state of the encoder.
    std::vector<uint8_t> whole_pending;
    std::vector<uint8_t> lossy;
    // Lossy because its content looked photographic when it first came;
    // lossless again once it stays unchanged.
    std::vector<uint8_t> photo;
    // A photograph waiting for its lossless turn was resent as VP8 at a
    // finer quantizer; cleared when it changes.
    std::vector<uint8_t> sharpened;
    // Frames in a row (up to 255) in which every block of the tile changed
    // and none moved; see count_whole_changes.
    std::vector<uint8_t> whole_changes;
    // The receiver's picture of the tile may hold lossy pixels: it was
    // sent as VP8, or blocks were moved into it from such a tile, and no
    // lossless send of all its blocks has followed.
    std::vector<uint8_t> blurred;
    // The next send of the tile is raw in every block even where the
    // receiver's cache holds the content: a slot filled from a picture
    // with lossy pixels is stored over.
    std::vector<uint8_t> resend_raw;
    std::vector<uint8_t> refresh;
    std::vector<int64_t> cool_down_start;  // ms, 0 = none
    int64_t now_ms = 0;
    int64_t last_motion_ms = 0;

private:
    uint32_t tile_cols_;
    uint32_t tile_rows_;
    uint32_t block_cols_;
    uint32_t block_rows_;
    std::vector<masks_t> masks_;
    std::vector<uint8_t> block_flags_;
    base::int_pair_t offsets_[max_offsets] = {};
    uint32_t offset_count_ = 0;
    uint32_t non_empty_ = 0;
};

}  // namespace codec
