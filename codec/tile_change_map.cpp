#include "codec/tile_change_map.h"

#include <algorithm>

#include "codec/image_buffer.h"

namespace codec {

tile_change_map_t::tile_change_map_t(const image_info_t& info)
    : tile_cols_((info.width + 63) >> 6),
      tile_rows_((info.height + 63) >> 6),
      block_cols_((info.width + 15) >> 4),
      block_rows_((info.height + 15) >> 4) {
    const size_t tiles = size_t(tile_cols_) * tile_rows_;
    whole_pending.assign(tiles, 0);
    lossy.assign(tiles, 0);
    photo.assign(tiles, 0);
    sharpened.assign(tiles, 0);
    whole_changes.assign(tiles, 0);
    blurred.assign(tiles, 0);
    resend_raw.assign(tiles, 0);
    refresh.assign(tiles, 0);
    cool_down_start.assign(tiles, 0);
    masks_.assign(tiles, masks_t{});
    block_flags_.assign(size_t(block_cols_) * block_rows_, 0);
}

void tile_change_map_t::apply_damage(const uint8_t* data, uint32_t cols, uint32_t rows,
                                     uint32_t kind) {
    if (kind == refresh_all_now) {
        std::fill(masks_.begin(), masks_.end(), masks_t{0, 0xFFFF});
        count();
        return;
    }
    if (kind == refresh_whole_on_change)
        std::fill(whole_pending.begin(), whole_pending.end(), 1);
    const uint32_t use_cols = std::min(cols, block_cols_);
    const uint32_t use_rows = std::min(rows, block_rows_);
    for (uint32_t r = 0; r < use_rows && data; ++r)
        for (uint32_t c = 0; c < use_cols; ++c) {
            uint8_t& flag = block_flags_[size_t(r) * block_cols_ + c];
            flag = std::max(flag, data[size_t(r) * cols + c]);
        }
    for (uint32_t r = 0; r < block_rows_; ++r)
        for (uint32_t c = 0; c < block_cols_; ++c) {
            if (!block_flags_[size_t(r) * block_cols_ + c])
                continue;
            const uint32_t t = (r / 4) * tile_cols_ + c / 4;
            if (whole_pending[t]) {
                masks_[t] = masks_t{0, 0xFFFF};
                whole_pending[t] = 0;
            } else {
                masks_[t].changed |= uint16_t(1u << ((r % 4) * 4 + c % 4));
            }
        }
    count();
}

bool tile_change_map_t::mark_moved(uint32_t column, uint32_t row, const base::int_pair_t& offset) {
    if (column >= block_cols_ || row >= block_rows_)
        return false;
    uint32_t index = offset_count_;
    for (uint32_t i = 0; i < offset_count_; ++i)
        if (offsets_[i].x == offset.x && offsets_[i].y == offset.y)
            index = i;
    if (index == offset_count_) {
        if (offset_count_ == max_offsets)
            return false;
        offsets_[offset_count_++] = offset;
    }
    masks_t& m = masks_[(row / 4) * tile_cols_ + column / 4];
    const auto bit = uint16_t(1u << ((row % 4) * 4 + column % 4));
    m.moved |= bit;
    if (index == 0)
        m.changed &= uint16_t(~bit);
    else
        m.changed |= bit;
    return true;
}

uint32_t tile_change_map_t::count() {
    non_empty_ = uint32_t(std::count_if(masks_.begin(), masks_.end(),
                                        [](const masks_t& m) { return m.moved || m.changed; }));
    return non_empty_;
}

void tile_change_map_t::clear() {
    std::fill(masks_.begin(), masks_.end(), masks_t{});
    std::fill(block_flags_.begin(), block_flags_.end(), 0);
    offset_count_ = 0;
    non_empty_ = 0;
}

void tile_change_map_t::count_whole_changes() {
    for (size_t t = 0; t < masks_.size(); ++t) {
        const bool whole = masks_[t].changed == 0xFFFF && !masks_[t].moved;
        whole_changes[t] = whole ? uint8_t(std::min(whole_changes[t] + 1, 255)) : 0;
    }
}

void tile_change_map_t::spread_blur() {
    if (offset_count_ == 0 || std::find(blurred.begin(), blurred.end(), 1) == blurred.end())
        return;
    const std::vector<uint8_t> before = blurred;
    const auto blurred_at = [&](int64_t x, int64_t y) {
        // The tiles a 64 x 64 square at (x, y) overlaps.
        for (int64_t ty = y >> 6; ty <= (y + 63) >> 6; ++ty)
            for (int64_t tx = x >> 6; tx <= (x + 63) >> 6; ++tx)
                if (tx >= 0 && ty >= 0 && tx < tile_cols_ && ty < tile_rows_ &&
                    before[size_t(ty) * tile_cols_ + size_t(tx)])
                    return true;
        return false;
    };
    for (uint32_t t = 0; t < masks_.size(); ++t) {
        if (!masks_[t].moved || blurred[t])
            continue;
        const int64_t x = int64_t(t % tile_cols_) * 64, y = int64_t(t / tile_cols_) * 64;
        for (uint32_t i = 0; i < offset_count_ && !blurred[t]; ++i) {
            const int64_t dx = offsets_[i].x, dy = offsets_[i].y;
            if (blurred_at(x - dx, y - dy) || blurred_at(x + dx, y + dy))
                blurred[t] = 1;
        }
    }
}

}  // namespace codec
