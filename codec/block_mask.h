// codec/block_mask.h: one byte per 16 x 16 block of a picture, marking the
// blocks that changed, must be grabbed or can be copied.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math/geometry.h"

namespace codec {

class block_hash_grid_t;
class image_buffer_t;

// Block (c, r) covers x in [16c, 16c + 16) and y in [16r, 16r + 16),
// clipped to the picture. Marking writes 255, hash comparison writes 1;
// readers test for non-zero. A plain value without lock.
//
// The mask keeps a range of rows outside which every byte is 0, so that
// clearing, merging and scanning a mask of a small change cost its rows
// rather than the whole grid. Writing through data() widens it to every
// row, through row(r) to row r.
class block_mask_t {
public:
    static constexpr uint32_t block_size = 16;

    block_mask_t();                                 // 0 x 0, no bytes
    block_mask_t(uint32_t width, uint32_t height);  // all 0

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t cols() const { return cols_; }
    uint32_t rows() const { return rows_; }
    uint8_t* data() {
        widen(0, rows_);
        return data_.data();
    }
    const uint8_t* data() const { return data_.data(); }
    uint8_t* row(uint32_t r) {
        widen(r, r + 1);
        return data_.data() + std::size_t(r) * cols_;
    }
    const uint8_t* row(uint32_t r) const { return data_.data() + std::size_t(r) * cols_; }
    // Rows outside [first_row(), end_row()) are all 0; rows inside may be.
    uint32_t first_row() const { return lo_; }
    uint32_t end_row() const { return hi_; }
    uint8_t at(uint32_t c, uint32_t r) const { return data_[std::size_t(r) * cols_ + c]; }
    bool same_grid(const block_mask_t& other) const {
        return cols_ == other.cols_ && rows_ == other.rows_;
    }

    void clear();
    void set_all();
    bool any() const;
    // Marks whole 64 x 64 tiles touched by rect grown by 2 pixels on every
    // side; parts outside the picture are ignored.
    void mark_rect(const base::rect_t& rect);
    void mark_rect_offset(const base::rect_t& rect, int32_t dx, int32_t dy);
    // Each false (nothing changed) unless both masks have the same cols and
    // rows. merge: 255 where either is set; subtract: 1 where this is set
    // and the other not; assign: the other's bytes.
    bool merge(const block_mask_t& other);
    // 255 where `other` is set; every other byte stays as it is. Costs a
    // word test per 8 blocks plus a pass over the rows `other` marks, so a
    // small change stays cheap on a large grid. False, nothing changed,
    // unless the grids are equal.
    bool add(const block_mask_t& other);
    bool subtract(const block_mask_t& other);
    bool assign(const block_mask_t& other);
    // Becomes a copy of `other`, taking its size when needed.
    void copy_resize(const block_mask_t& other);
    // cols * rows bytes in / out.
    void copy_in(const uint8_t* bytes);
    void copy_out(uint8_t* bytes) const;
    // flags[r] = non-zero when any block of row r is set (rows() entries).
    void row_flags(uint8_t* flags) const;
    // Whether any block of row r is set, tested 8 blocks at a time.
    bool row_any(uint32_t r) const { return r >= lo_ && r < hi_ && row_has_marks(r); }
    // Set blocks / all blocks * 100; NaN for a mask without blocks.
    double percent_marked() const;

    // 1 for every block whose hashes differ, 0 elsewhere. When both tables
    // are given (rows() entries each), first[r] / last[r] get the lowest
    // changed column and the highest + 1 of row r, 0 / 0 for none. The grids
    // and the mask must be of one size: anything else stops the process.
    bool compare_hashes(const block_hash_grid_t& old_grid, const block_hash_grid_t& new_grid,
                        uint32_t* first = nullptr, uint32_t* last = nullptr);
    // Replaces this mask of changed blocks by the blocks of `new_image` next
    // to a change that equal `old_image`'s content moved by (dx, dy). False,
    // mask unchanged, with an error line, unless mask and images have one
    // size and the images 4 bytes per pixel.
    [[nodiscard]] bool compute_copyable(const image_buffer_t& old_image,
                                        const image_buffer_t& new_image, int32_t dx, int32_t dy);

private:
    bool row_has_marks(uint32_t r) const;
    void widen(uint32_t lo, uint32_t hi) {
        if (lo >= hi)
            return;
        if (lo_ >= hi_) {
            lo_ = lo;
            hi_ = hi;
            return;
        }
        lo_ = lo < lo_ ? lo : lo_;
        hi_ = hi > hi_ ? hi : hi_;
    }

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t cols_ = 0;
    uint32_t rows_ = 0;
    std::vector<uint8_t> data_;
    uint32_t lo_ = 0;  // rows outside [lo_, hi_) are all 0
    uint32_t hi_ = 0;
};

}  // namespace codec
