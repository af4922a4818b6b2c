#include "codec/block_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/log/log.h"
#include "codec/block_hash.h"
#include "codec/colour_kernels.h"
#include "codec/image_buffer.h"

namespace codec {

namespace {

const base::logger_t& mask_logger() {
    static const base::logger_t logger("block_mask");
    return logger;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Whether any of `n` bytes is non-zero, 8 at a time: a capture pass asks
// this of every row of a 1080p grid and byte loops cost microseconds.
bool any_set(const uint8_t* bytes, std::size_t n) {
    uint64_t acc = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        acc |= word;
    }
    for (; i < n; ++i)
        acc |= bytes[i];
    return acc != 0;
}

}  // namespace

block_mask_t::block_mask_t() = default;

block_mask_t::block_mask_t(uint32_t width, uint32_t height)
    : width_(width),
      height_(height),
      cols_((width + 15) / 16),
      rows_((height + 15) / 16),
      data_(std::size_t(cols_) * rows_, 0) {}

void block_mask_t::clear() {
    if (lo_ < hi_)
        std::memset(data_.data() + std::size_t(lo_) * cols_, 0, std::size_t(hi_ - lo_) * cols_);
    lo_ = hi_ = 0;
}

void block_mask_t::set_all() {
    std::fill(data_.begin(), data_.end(), 255);
    lo_ = 0;
    hi_ = rows_;
}

bool block_mask_t::any() const {
    return lo_ < hi_ &&
           any_set(data_.data() + std::size_t(lo_) * cols_, std::size_t(hi_ - lo_) * cols_);
}

bool block_mask_t::row_has_marks(uint32_t r) const { return any_set(row(r), cols_); }

void block_mask_t::mark_rect(const base::rect_t& rect) {
    // Whole tiles of 4 x 4 blocks; 64-bit so that rectangles near the
    // 32-bit limits cannot wrap.
    const int64_t c0 = clamp64((int64_t(rect.x1) - 2) / 64 * 4, 0, cols_);
    const int64_t c1 = clamp64((int64_t(rect.x2) + 65) / 64 * 4, 0, cols_);
    const int64_t r0 = clamp64((int64_t(rect.y1) - 2) / 64 * 4, 0, rows_);
    const int64_t r1 = clamp64((int64_t(rect.y2) + 65) / 64 * 4, 0, rows_);
    if (c0 >= c1)
        return;
    widen(uint32_t(r0), uint32_t(r1));
    for (int64_t r = r0; r < r1; ++r)
        for (int64_t c = c0; c < c1; ++c)
            data_[std::size_t(r) * cols_ + std::size_t(c)] = 255;
}

void block_mask_t::mark_rect_offset(const base::rect_t& rect, int32_t dx, int32_t dy) {
    base::rect_t moved = rect;
    moved.x1 = int32_t(clamp64(int64_t(rect.x1) + dx, INT32_MIN, INT32_MAX));
    moved.x2 = int32_t(clamp64(int64_t(rect.x2) + dx, INT32_MIN, INT32_MAX));
    moved.y1 = int32_t(clamp64(int64_t(rect.y1) + dy, INT32_MIN, INT32_MAX));
    moved.y2 = int32_t(clamp64(int64_t(rect.y2) + dy, INT32_MIN, INT32_MAX));
    mark_rect(moved);
}

bool block_mask_t::merge(const block_mask_t& other) {
    if (!same_grid(other))
        return false;
    // Outside both ranges every byte is 0 and stays 0.
    widen(other.lo_, other.hi_);
    const std::size_t begin = std::size_t(lo_) * cols_, end = std::size_t(hi_) * cols_;
    for (std::size_t i = begin; i < end; ++i)
        data_[i] = (data_[i] | other.data_[i]) ? 255 : 0;
    return true;
}

bool block_mask_t::add(const block_mask_t& other) {
    if (!same_grid(other))
        return false;
    // The column count in a local: a byte store could alias the member,
    // which would keep the loop from running as vector steps.
    const uint32_t cols = cols_;
    for (uint32_t r = other.lo_; r < other.hi_; ++r) {
        if (!other.row_has_marks(r))
            continue;
        uint8_t* marks = row(r);
        const uint8_t* in = other.row(r);
        for (uint32_t c = 0; c < cols; ++c)
            marks[c] |= uint8_t(-uint8_t(in[c] != 0));
    }
    return true;
}

bool block_mask_t::subtract(const block_mask_t& other) {
    if (!same_grid(other))
        return false;
    const std::size_t begin = std::size_t(lo_) * cols_, end = std::size_t(hi_) * cols_;
    for (std::size_t i = begin; i < end; ++i)
        data_[i] = (data_[i] && !other.data_[i]) ? 1 : 0;
    return true;
}

bool block_mask_t::assign(const block_mask_t& other) {
    if (!same_grid(other))
        return false;
    if (&other == this)
        return true;
    // Rows outside both ranges are 0 on both sides already.
    const uint32_t lo = lo_, hi = hi_;
    lo_ = other.lo_;
    hi_ = other.hi_;
    uint32_t copy_lo = lo_, copy_hi = hi_;
    if (lo < hi) {
        copy_lo = copy_lo < copy_hi ? std::min(copy_lo, lo) : lo;
        copy_hi = std::max(copy_hi, hi);
    }
    if (copy_lo < copy_hi)
        std::memcpy(data_.data() + std::size_t(copy_lo) * cols_,
                    other.data_.data() + std::size_t(copy_lo) * cols_,
                    std::size_t(copy_hi - copy_lo) * cols_);
    return true;
}

void block_mask_t::copy_resize(const block_mask_t& other) {
    if (&other == this)
        return;
    if (!data_.empty() && width_ == other.width_ && height_ == other.height_) {
        (void)assign(other);
        return;
    }
    width_ = other.width_;
    height_ = other.height_;
    cols_ = other.cols_;
    rows_ = other.rows_;
    data_ = other.data_;
    lo_ = other.lo_;
    hi_ = other.hi_;
}

void block_mask_t::copy_in(const uint8_t* bytes) {
    std::memcpy(data_.data(), bytes, data_.size());
    lo_ = 0;
    hi_ = rows_;
}

void block_mask_t::copy_out(uint8_t* bytes) const {
    std::memcpy(bytes, data_.data(), data_.size());
}

void block_mask_t::row_flags(uint8_t* flags) const {
    for (uint32_t r = 0; r < rows_; ++r)
        flags[r] = row_any(r) ? 1 : 0;
}

double block_mask_t::percent_marked() const {
    const std::size_t marked =
        std::size_t(std::count_if(data_.begin(), data_.end(), [](uint8_t b) { return b != 0; }));
    return double(marked) / double(data_.size()) * 100.0;  // 0 / 0 gives NaN
}

bool block_mask_t::compare_hashes(const block_hash_grid_t& old_grid,
                                  const block_hash_grid_t& new_grid, uint32_t* first,
                                  uint32_t* last) {
    if (old_grid.width() != width_ || new_grid.width() != width_ || old_grid.rows() != rows_ ||
        new_grid.rows() != rows_)
        mask_logger().explode("compare hashes: mask %ux%u, grids %ux%u and %ux%u", width_, height_,
                              old_grid.width(), old_grid.height(), new_grid.width(),
                              new_grid.height());
    const uint32_t* a = old_grid.hashes();
    const uint32_t* b = new_grid.hashes();
    for (uint32_t r = 0; r < rows_; ++r) {
        uint8_t* marks = row(r);
        uint32_t lo = 0, hi = 0;
        bool found = false;
        for (uint32_t c = 0; c < cols_; ++c) {
            const std::size_t i = std::size_t(r) * cols_ + c;
            marks[c] = a[i] != b[i];
            if (marks[c]) {
                if (!found)
                    lo = c;
                found = true;
                hi = c + 1;
            }
        }
        if (first && last) {
            first[r] = lo;
            last[r] = hi;
        }
    }
    return true;
}

bool block_mask_t::compute_copyable(const image_buffer_t& old_image,
                                    const image_buffer_t& new_image, int32_t dx, int32_t dy) {
    if (old_image.width() != width_ || old_image.height() != height_ ||
        new_image.width() != width_ || new_image.height() != height_ ||
        bytes_per_pixel(old_image.format()) != 4 || bytes_per_pixel(new_image.format()) != 4 ||
        !old_image.has_pixels() || !new_image.has_pixels()) {
        mask_logger().error("copy mask %ux%u: old image %ux%u %s, new image %ux%u %s", width_,
                            height_, old_image.width(), old_image.height(),
                            pixel_format_name(old_image.format()), new_image.width(),
                            new_image.height(), pixel_format_name(new_image.format()));
        return false;
    }
    end_simd_guard_t end_simd;
    // Only blocks next to a change can hold moved content.
    std::vector<uint8_t> near(data_.size(), 0);
    if (cols_ >= 3 && rows_ >= 3) {
        for (uint32_t r = 1; r + 1 < rows_; ++r)
            for (uint32_t c = 1; c + 1 < cols_; ++c)
                near[std::size_t(r) * cols_ + c] =
                    at(c, r - 1) | at(c - 1, r) | at(c, r) | at(c + 1, r) | at(c, r + 1);
    }
    const block_differs_t differs = colour_kernels.block_differs;
    const uint32_t full_cols = width_ / 16, full_rows = height_ / 16;
    for (uint32_t r = 0; r < rows_; ++r) {
        uint8_t* marks = row(r);
        for (uint32_t c = 0; c < cols_; ++c) {
            if (c >= full_cols || r >= full_rows || !near[std::size_t(r) * cols_ + c]) {
                marks[c] = 0;
                continue;
            }
            const int64_t x = int64_t(c) * 16, y = int64_t(r) * 16;
            const int64_t sx = x - dx, sy = y - dy;
            if (sx < 0 || sy < 0 || sx + 16 > width_ || sy + 16 > height_) {
                marks[c] = 0;
                continue;
            }
            uint8_t same = 1;
            for (uint32_t k = 0; k < 16 && same; ++k)
                if (differs(new_image.row(uint32_t(y) + k) + x * 4,
                            old_image.row(uint32_t(sy) + k) + sx * 4, 2))
                    same = 0;
            marks[c] = same;
        }
    }
    return true;
}

}  // namespace codec
