// codec/block_hash.h: per-block hashes of a frame (to find the changed
// 16 x 16 blocks) and per-tile change rates (to find video-like tiles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codec {

class block_mask_t;
class image_buffer_t;

// A 32-bit hash of each 16 x 16 block of a picture of 4 bytes per pixel,
// to find the blocks that changed between two frames (block_hash.cpp
// says how it is made). No lock.
class block_hash_grid_t {
public:
    block_hash_grid_t();
    block_hash_grid_t(const block_hash_grid_t&) = delete;
    block_hash_grid_t& operator=(const block_hash_grid_t&) = delete;
    ~block_hash_grid_t();

    // Every block of `image`, taking its size.
    void compute_all(const image_buffer_t& image);
    // Only the blocks marked in `mask`; the others keep their hashes. When
    // the grid has another size than the image it hashes everything. A
    // mask of another size than the image stops the process.
    void compute_masked(const image_buffer_t& image, const block_mask_t& mask);
    // Rehashes the blocks marked in `mask` in place and sets `changes` to 1
    // for each whose hash differs, 0 for each that kept it; unmarked blocks
    // of `changes` stay as they are. Rows without a mark cost one word test
    // per 8 blocks. Returns the number of changed blocks. The image, both
    // masks and the grid must be of one size: anything else stops the
    // process.
    uint32_t rehash_marked(const image_buffer_t& image, const block_mask_t& mask,
                           block_mask_t& changes);
    // The same for block rows [first_row, end_row) only.
    uint32_t rehash_marked(const image_buffer_t& image, const block_mask_t& mask,
                           block_mask_t& changes, uint32_t first_row, uint32_t end_row);
    // Hashes the blocks marked in `mask` of block rows [first_row, end_row)
    // of `image` into the grid, taking the image's size (a new size zeroes
    // every hash); other blocks keep theirs. A mask of another size than
    // the image stops the process.
    void compute_rows(const image_buffer_t& image, const block_mask_t& mask, uint32_t first_row,
                      uint32_t end_row);
    // rehash_marked over block rows [first_row, end_row) with the hashes
    // `ahead` already holds for them (compute_rows) instead of hashing
    // again: takes those of the marked blocks, setting `changes` as
    // rehash_marked does. Both grids and both masks must be of one size:
    // anything else stops the process.
    uint32_t take_marked(const block_hash_grid_t& ahead, const block_mask_t& mask,
                         block_mask_t& changes, uint32_t first_row, uint32_t end_row);
    void assign(const block_hash_grid_t& other);
    void swap(block_hash_grid_t& other);
    void clear();

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t cols() const { return (width_ + 15) / 16; }
    uint32_t rows() const { return (height_ + 15) / 16; }
    const uint32_t* hashes() const { return hashes_.data(); }

private:
    void resize(uint32_t width, uint32_t height);
    void hash_blocks(const image_buffer_t& image, const block_mask_t* mask);
    // Takes `band`'s hashes of the blocks marked in `marks` for block row
    // `row`, marking in `changes` which differ; returns their number.
    uint32_t take_row(const uint8_t* marks, const uint32_t* band, uint32_t row,
                      block_mask_t& changes);

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<uint32_t> hashes_;
    std::vector<uint32_t> lanes_;  // a band's running hashes, 16 per block column
    std::vector<uint32_t> band_;   // one block row's new hashes
};

namespace internal {

// The hashes of the `cols` blocks of one band of `rows` pixel rows (the
// last block `partial_words` pixels wide when that is not 0), one word at a
// time: the reference the grid's vector code must equal (tests).
void block_hash_band_reference(const uint8_t* band, std::size_t stride, uint32_t rows,
                               uint32_t cols, uint32_t partial_words, uint32_t* out);

}  // namespace internal

// Per 64 x 64 tile, how many frames per second changed it over the last
// closed period. Byte counters wrap at 256. No lock.
class tile_rate_map_t {
public:
    tile_rate_map_t();  // no arrays; filled by assign
    tile_rate_map_t(uint32_t width, uint32_t height, bool with_accumulators);

    uint32_t cols() const { return cols_; }
    uint32_t rows() const { return rows_; }
    bool has_accumulators() const { return with_accumulators_; }
    // Each tile with a marked block counts one frame. A map without
    // accumulators, or a mask of other tile dimensions, stops the process.
    void accumulate(const block_mask_t& mask);
    // Closes the period: counts = accumulators, accumulators = 0. Stops the
    // process on a map without accumulators.
    void rotate(double period_ms);
    // Frames per second that changed the tile; 0.0 without counts.
    double rate(uint32_t col, uint32_t row) const;
    void assign(const tile_rate_map_t& other);
    void set_counts(const uint8_t* counts);
    // Rates rounded to bytes (cols * rows).
    void export_counts(uint8_t* out) const;
    void clear();
    void resize(uint32_t width, uint32_t height, bool with_accumulators);
    // The running accumulator of a tile (for tests and statistics).
    uint8_t accumulator(uint32_t col, uint32_t row) const;

private:
    uint32_t cols_ = 0;
    uint32_t rows_ = 0;
    bool with_accumulators_ = false;
    std::vector<uint8_t> counts_;
    std::vector<uint8_t> accumulators_;
    std::vector<uint8_t> scratch_;
    double scale_ = 1.0;
};

}  // namespace codec
