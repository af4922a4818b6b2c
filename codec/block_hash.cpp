#include "codec/block_hash.h"

#include <algorithm>
#include <cstring>
#include <utility>

// The hash runs inside the band loop for every 64-byte block row: inline
// the library's code so the per-call overhead disappears.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "base/log/log.h"
#include "codec/block_mask.h"
#include "codec/image_buffer.h"

namespace codec {

namespace {

constexpr uint32_t hash_seed = 19;

const base::logger_t& hash_logger() {
    static const base::logger_t logger("block_hash");
    return logger;
}

}  // namespace

struct block_hash_grid_t::states_t {
    std::vector<XXH32_state_t> columns;
};

block_hash_grid_t::block_hash_grid_t() = default;
block_hash_grid_t::~block_hash_grid_t() = default;

void block_hash_grid_t::resize(uint32_t width, uint32_t height) {
    if (width == width_ && height == height_ && states_)
        return;
    width_ = width;
    height_ = height;
    hashes_.assign(std::size_t(cols()) * rows(), 0);
    states_ = std::make_unique<states_t>();
    states_->columns.resize(cols());
    for (XXH32_state_t& s : states_->columns)
        XXH32_reset(&s, hash_seed);
}

void block_hash_grid_t::compute_all(const image_buffer_t& image) {
    resize(image.width(), image.height());
    hash_blocks(image, nullptr);
}

void block_hash_grid_t::compute_masked(const image_buffer_t& image, const block_mask_t& mask) {
    if (image.width() != width_ || image.height() != height_ || !states_) {
        compute_all(image);
        return;
    }
    if (mask.width() != width_ || mask.height() != height_)
        hash_logger().explode("hint mask %ux%u for a %ux%u hash grid", mask.width(), mask.height(),
                              width_, height_);
    hash_blocks(image, &mask);
}

void block_hash_grid_t::hash_blocks(const image_buffer_t& image, const block_mask_t* mask) {
    if (!image.has_pixels() || width_ == 0 || height_ == 0)
        return;
    if (bytes_per_pixel(image.format()) != 4)
        hash_logger().explode("block hashes need 4 bytes per pixel, not %s",
                              pixel_format_name(image.format()));
    const uint32_t full_cols = width_ / 16;
    const uint32_t partial_bytes = (width_ % 16) * 4;
    const uint32_t all_cols = cols();
    XXH32_state_t* states = states_->columns.data();
    std::vector<uint32_t> marked;  // the columns of the band to hash
    marked.reserve(all_cols);
    for (uint32_t r = 0; r < rows(); ++r) {
        marked.clear();
        const uint8_t* marks = mask ? mask->row(r) : nullptr;
        for (uint32_t c = 0; c < all_cols; ++c)
            if (!marks || marks[c])
                marked.push_back(c);
        if (marked.empty())
            continue;
        const uint32_t y_end = std::min(height_, (r + 1) * 16);
        for (uint32_t y = r * 16; y < y_end; ++y) {
            const uint8_t* line = image.row(y);
            for (uint32_t c : marked)
                XXH32_update(&states[c], line + std::size_t(c) * 64,
                             c < full_cols ? 64 : partial_bytes);
        }
        uint32_t* out = hashes_.data() + std::size_t(r) * all_cols;
        for (uint32_t c : marked) {
            out[c] = XXH32_digest(&states[c]);
            XXH32_reset(&states[c], hash_seed);
        }
    }
}

void block_hash_grid_t::assign(const block_hash_grid_t& other) {
    if (&other == this)
        return;
    if (other.width_ == 0 && other.height_ == 0) {
        clear();
        return;
    }
    resize(other.width_, other.height_);
    hashes_ = other.hashes_;
}

void block_hash_grid_t::swap(block_hash_grid_t& other) {
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    hashes_.swap(other.hashes_);
    states_.swap(other.states_);
}

void block_hash_grid_t::clear() {
    width_ = 0;
    height_ = 0;
    hashes_.clear();
    hashes_.shrink_to_fit();
    states_.reset();
}

// ---- tile rate map ----

tile_rate_map_t::tile_rate_map_t() = default;

tile_rate_map_t::tile_rate_map_t(uint32_t width, uint32_t height, bool with_accumulators) {
    resize(width, height, with_accumulators);
}

void tile_rate_map_t::resize(uint32_t width, uint32_t height, bool with_accumulators) {
    const uint32_t cols = (width + 63) / 64, rows = (height + 63) / 64;
    if (cols == cols_ && rows == rows_ && with_accumulators == with_accumulators_ &&
        counts_.size() == std::size_t(cols) * rows)
        return;
    cols_ = cols;
    rows_ = rows;
    with_accumulators_ = with_accumulators;
    const std::size_t tiles = std::size_t(cols) * rows;
    counts_.assign(tiles, 0);
    accumulators_.assign(with_accumulators ? tiles : 0, 0);
    scratch_.assign(with_accumulators ? tiles : 0, 0);
    scale_ = 1.0;
}

void tile_rate_map_t::accumulate(const block_mask_t& mask) {
    if (!with_accumulators_)
        hash_logger().explode("tile rates: accumulate on a map without accumulators");
    if ((mask.width() + 63) / 64 != cols_ || (mask.height() + 63) / 64 != rows_)
        hash_logger().explode("tile rates: mask %ux%u for %ux%u tiles", mask.width(), mask.height(),
                              cols_, rows_);
    // Marks are ORed rather than summed: a sum of 255 and 1 would wrap to
    // 0 and lose the tile.
    for (uint32_t r = 0; r < mask.rows(); ++r) {
        const uint8_t* marks = mask.row(r);
        uint8_t* tiles = scratch_.data() + std::size_t(r / 4) * cols_;
        for (uint32_t c = 0; c < mask.cols(); ++c)
            tiles[c / 4] |= uint8_t(marks[c] != 0);
    }
    for (std::size_t i = 0; i < scratch_.size(); ++i) {
        if (scratch_[i]) {
            accumulators_[i] = uint8_t(accumulators_[i] + 1);
            scratch_[i] = 0;
        }
    }
}

void tile_rate_map_t::rotate(double period_ms) {
    if (!with_accumulators_)
        hash_logger().explode("tile rates: rotate on a map without accumulators");
    counts_ = accumulators_;
    std::fill(accumulators_.begin(), accumulators_.end(), 0);
    scale_ = 1000.0 / period_ms;
}

double tile_rate_map_t::rate(uint32_t col, uint32_t row) const {
    if (counts_.empty() || col >= cols_ || row >= rows_)
        return 0.0;
    return counts_[col + std::size_t(row) * cols_] * scale_;
}

void tile_rate_map_t::assign(const tile_rate_map_t& other) {
    if (&other == this)
        return;
    if (other.cols_ != cols_ || other.rows_ != rows_ || counts_.size() != other.counts_.size()) {
        cols_ = other.cols_;
        rows_ = other.rows_;
        const std::size_t tiles = std::size_t(cols_) * rows_;
        counts_.assign(tiles, 0);
        if (with_accumulators_) {
            accumulators_.assign(tiles, 0);
            scratch_.assign(tiles, 0);
        }
    }
    counts_ = other.counts_;
    counts_.resize(std::size_t(cols_) * rows_, 0);
    scale_ = other.scale_;
}

void tile_rate_map_t::set_counts(const uint8_t* counts) {
    std::memcpy(counts_.data(), counts, counts_.size());
    scale_ = 1.0;
}

void tile_rate_map_t::export_counts(uint8_t* out) const {
    const std::size_t tiles = std::size_t(cols_) * rows_;
    for (std::size_t i = 0; i < tiles; ++i)
        out[i] = i < counts_.size() ? uint8_t(uint32_t(counts_[i] * scale_ + 0.5)) : 0;
}

void tile_rate_map_t::clear() {
    std::fill(accumulators_.begin(), accumulators_.end(), 0);
    std::fill(counts_.begin(), counts_.end(), 0);
    scale_ = 1.0;
}

uint8_t tile_rate_map_t::accumulator(uint32_t col, uint32_t row) const {
    if (accumulators_.empty() || col >= cols_ || row >= rows_)
        return 0;
    return accumulators_[col + std::size_t(row) * cols_];
}

}  // namespace codec
