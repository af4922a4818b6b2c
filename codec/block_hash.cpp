#include "codec/block_hash.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/log/log.h"
#include "codec/block_mask.h"
#include "codec/image_buffer.h"

namespace codec {

namespace {

constexpr uint32_t hash_seed = 19;
constexpr uint32_t prime1 = 2654435761u;
constexpr uint32_t prime2 = 2246822519u;
constexpr uint32_t prime3 = 3266489917u;
constexpr uint32_t lanes = 16;  // one per pixel column of a block

const base::logger_t& hash_logger() {
    static const base::logger_t logger("block_hash");
    return logger;
}

// False when a grid of `width` x `height` has nothing of `image` to hash;
// an image the hash cannot read is misuse.
bool hashable(const image_buffer_t& image, uint32_t width, uint32_t height) {
    if (!image.has_pixels() || width == 0 || height == 0)
        return false;
    if (bytes_per_pixel(image.format()) != 4)
        hash_logger().explode("block hashes need 4 bytes per pixel, not %s",
                              pixel_format_name(image.format()));
    return true;
}

constexpr uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Eight lanes: one AVX2 register, or two SSE2 ones.
using lanes_t = uint32_t __attribute__((vector_size(32)));

}  // namespace

namespace {

// The first marked index of marks[0, n), n when none; eight marks a step,
// since a small change leaves most of a band's 120 marks 0.
inline uint32_t first_mark(const uint8_t* marks, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, marks + i, 8);
        if (word)
            break;
    }
    for (; i < n; ++i)
        if (marks[i])
            return i;
    return n;
}

// One past the last marked index of marks[from, n); `from` when none.
inline uint32_t end_mark(const uint8_t* marks, uint32_t from, uint32_t n) {
    uint32_t i = n;
    for (; i >= from + 8; i -= 8) {
        uint64_t word;
        std::memcpy(&word, marks + i - 8, 8);
        if (word)
            break;
    }
    for (; i > from; --i)
        if (marks[i - 1])
            return i;
    return from;
}

// A column's 16 lanes summed through odd factors (prime3 + 2i for lane i),
// then mixed by XXH32's avalanche.
uint32_t digest_column(const uint32_t* lane) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < lanes; ++i)
        h += lane[i] * (prime3 + 2 * i);
    h ^= h >> 15;
    h *= prime2;
    h ^= h >> 13;
    h *= prime3;
    h ^= h >> 16;
    return h;
}

// The lanes of `columns` adjacent full columns after `rows` rows from
// `pixels`, into `state` (16 words per column), held in registers through
// all rows: a run as short as one tile's, where going through memory for
// each row would wait on the store of the row before.
template <uint32_t columns>
[[gnu::always_inline]] inline void hash_columns(const uint8_t* pixels, std::size_t stride,
                                                uint32_t rows, const lanes_t& seed_low,
                                                const lanes_t& seed_high, uint32_t* state) {
    lanes_t v[2 * columns];
    for (uint32_t k = 0; k < 2 * columns; ++k)
        v[k] = k % 2 ? seed_high : seed_low;
    for (uint32_t y = 0; y < rows; ++y, pixels += stride)
        for (uint32_t k = 0; k < 2 * columns; ++k) {
            lanes_t w;
            std::memcpy(&w, pixels + k * 32, sizeof w);
            v[k] = v[k] + w * prime2;
            v[k] = ((v[k] << 13) | (v[k] >> 19)) * prime1;
        }
    std::memcpy(state, v, sizeof v);
}

// The lanes of the adjacent full columns [first, end) after `rows` rows
// of `band`, into `state` (16 words per column). A run of up to four
// columns stays in registers; a longer one is fed row after row: each
// pixel row of the run is one stream of reads and its vectors are
// independent steps. The row two below is then prefetched: a run narrower
// than the picture starts each of its rows on another page, where the
// processor's own prefetch starts over. Inlined into each build of
// block_hash_band, so that it runs on that build's vector registers.
[[gnu::always_inline]] inline void hash_run(const uint8_t* band, std::size_t stride, uint32_t rows,
                                            uint32_t first, uint32_t end, const lanes_t& seed_low,
                                            const lanes_t& seed_high, uint32_t* state) {
    uint32_t* lane = state + std::size_t(first) * lanes;
    const uint8_t* pixels = band + std::size_t(first) * 64;
    switch (end - first) {
    case 1: return hash_columns<1>(pixels, stride, rows, seed_low, seed_high, lane);
    case 2: return hash_columns<2>(pixels, stride, rows, seed_low, seed_high, lane);
    case 3: return hash_columns<3>(pixels, stride, rows, seed_low, seed_high, lane);
    case 4: return hash_columns<4>(pixels, stride, rows, seed_low, seed_high, lane);
    default: break;
    }
    const uint32_t vectors = (end - first) * 2;
    for (uint32_t k = 0; k < vectors; ++k)
        std::memcpy(lane + k * 8, k % 2 ? &seed_high : &seed_low, sizeof(lanes_t));
    for (uint32_t y = 0; y < rows; ++y, pixels += stride) {
        if (y + 2 < rows)
            for (uint32_t k = 0; k < vectors; k += 2)
                __builtin_prefetch(pixels + 2 * stride + k * 32);
        for (uint32_t k = 0; k < vectors; ++k) {
            lanes_t v, w;
            std::memcpy(&v, lane + k * 8, sizeof v);
            std::memcpy(&w, pixels + k * 32, sizeof w);
            v = v + w * prime2;
            v = ((v << 13) | (v >> 19)) * prime1;
            std::memcpy(lane + k * 8, &v, sizeof v);
        }
    }
}

}  // namespace

namespace internal {

// Hashes the blocks of one band (`rows` pixel rows from `band`) whose
// marks are set (every block for null marks) into `out`, with `state`
// (16 words per block column) as scratch. A block's hash has a lane per
// pixel column, fed that column's pixel of each row through XXH32's round:
// the lanes are independent, so a block row is one vector step (one
// running XXH32 state per block took about 1.5 ms of a 1920 x 1080 frame,
// three times the X server's grab). A round is a bijection of the lane for
// a given pixel and of the pixel for a given lane, and the lanes are summed
// through odd factors: a change confined to one pixel column of a block
// always changes its hash. The seeds and the sum of the lanes are vector
// steps too, and the marks are scanned eight at a time: done a byte at a
// time they were half the cost of a small change's 16 blocks. Compiled for
// AVX2 and for plain x86-64, picked when the program loads; not under
// ThreadSanitizer, whose instrumented resolver would run before its
// runtime is set up and crash the program at load.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
[[gnu::target_clones("avx2", "default")]]
#endif
void block_hash_band(const uint8_t* marks, const uint8_t* band, std::size_t stride, uint32_t rows,
                     uint32_t cols, uint32_t partial_words, uint32_t* state, uint32_t* out) {
    const uint32_t full_cols = partial_words ? cols - 1 : cols;
    // The marked run of columns: a damaged band is usually a short stretch
    // of it, and an undamaged one is skipped at once.
    uint32_t first = 0, last = cols;
    if (marks) {
        first = first_mark(marks, cols);
        if (first == cols)
            return;
        last = end_mark(marks, first, cols);
    }
    const lanes_t seed_low = {hash_seed + prime1 * 1, hash_seed + prime1 * 2,
                              hash_seed + prime1 * 3, hash_seed + prime1 * 4,
                              hash_seed + prime1 * 5, hash_seed + prime1 * 6,
                              hash_seed + prime1 * 7, hash_seed + prime1 * 8};
    const lanes_t seed_high = seed_low + prime1 * 8;
    const uint32_t full_last = std::min(last, full_cols);
    // Each run of marked full columns at once: a whole band taken two
    // columns at a time through all rows was four latency-bound chains over
    // 16 strided streams, and a full frame took half as long again.
    for (uint32_t c = first; c < full_last;) {
        if (marks && !marks[c]) {
            ++c;
            continue;
        }
        uint32_t end = c + 1;
        while (end < full_last && (!marks || marks[end]))
            ++end;
        hash_run(band, stride, rows, c, end, seed_low, seed_high, state);
        c = end;
    }
    if (full_cols < last && (!marks || marks[full_cols])) {
        uint32_t* lane = state + full_cols * lanes;
        std::memcpy(lane, &seed_low, sizeof seed_low);
        std::memcpy(lane + 8, &seed_high, sizeof seed_high);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t i = 0; i < partial_words; ++i) {
                uint32_t w;
                std::memcpy(&w, band + y * stride + full_cols * 64 + i * 4, 4);
                lane[i] = rotl(lane[i] + w * prime2, 13) * prime1;
            }
    }
    // digest_column, with the weighted sum of the lanes as vector steps.
    const lanes_t factor_low = {prime3,     prime3 + 2,  prime3 + 4,  prime3 + 6,
                                prime3 + 8, prime3 + 10, prime3 + 12, prime3 + 14};
    const lanes_t factor_high = factor_low + 16;
    for (uint32_t c = first; c < last; ++c) {
        if (marks && !marks[c])
            continue;
        lanes_t low, high;
        std::memcpy(&low, state + c * lanes, sizeof low);
        std::memcpy(&high, state + c * lanes + 8, sizeof high);
        lanes_t sum = low * factor_low + high * factor_high;
        sum += __builtin_shufflevector(sum, sum, 4, 5, 6, 7, 0, 1, 2, 3);
        sum += __builtin_shufflevector(sum, sum, 2, 3, 0, 1, 6, 7, 4, 5);
        sum += __builtin_shufflevector(sum, sum, 1, 0, 3, 2, 5, 4, 7, 6);
        uint32_t h = sum[0];
        h ^= h >> 15;
        h *= prime2;
        h ^= h >> 13;
        h *= prime3;
        h ^= h >> 16;
        out[c] = h;
    }
}

// The same hash one word at a time: the reference the vector form is
// tested against.
void block_hash_band_reference(const uint8_t* band, std::size_t stride, uint32_t rows,
                               uint32_t cols, uint32_t partial_words, uint32_t* out) {
    const uint32_t full_cols = partial_words ? cols - 1 : cols;
    for (uint32_t c = 0; c < cols; ++c) {
        const uint32_t words = c < full_cols ? lanes : partial_words;
        // Lanes past a partial column's pixels keep their seeds.
        uint32_t lane[lanes];
        for (uint32_t i = 0; i < lanes; ++i)
            lane[i] = hash_seed + prime1 * (i + 1);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t i = 0; i < words; ++i) {
                uint32_t w;
                std::memcpy(&w, band + y * stride + c * 64 + i * 4, 4);
                lane[i] = rotl(lane[i] + w * prime2, 13) * prime1;
            }
        out[c] = digest_column(lane);
    }
}

}  // namespace internal

block_hash_grid_t::block_hash_grid_t() = default;
block_hash_grid_t::~block_hash_grid_t() = default;

void block_hash_grid_t::resize(uint32_t width, uint32_t height) {
    if (width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    hashes_.assign(std::size_t(cols()) * rows(), 0);
    lanes_.assign(std::size_t(cols()) * lanes, 0);
}

void block_hash_grid_t::compute_all(const image_buffer_t& image) {
    resize(image.width(), image.height());
    hash_blocks(image, nullptr);
}

void block_hash_grid_t::compute_masked(const image_buffer_t& image, const block_mask_t& mask) {
    if (image.width() != width_ || image.height() != height_) {
        compute_all(image);
        return;
    }
    if (mask.width() != width_ || mask.height() != height_)
        hash_logger().explode("hint mask %ux%u for a %ux%u hash grid", mask.width(), mask.height(),
                              width_, height_);
    hash_blocks(image, &mask);
}

uint32_t block_hash_grid_t::rehash_marked(const image_buffer_t& image, const block_mask_t& mask,
                                          block_mask_t& changes) {
    return rehash_marked(image, mask, changes, 0, rows());
}

uint32_t block_hash_grid_t::rehash_marked(const image_buffer_t& image, const block_mask_t& mask,
                                          block_mask_t& changes, uint32_t first_row,
                                          uint32_t end_row) {
    if (image.width() != width_ || image.height() != height_ || mask.width() != width_ ||
        mask.height() != height_ || changes.width() != width_ || changes.height() != height_)
        hash_logger().explode("rehash: image %ux%u, masks %ux%u and %ux%u, grid %ux%u",
                              image.width(), image.height(), mask.width(), mask.height(),
                              changes.width(), changes.height(), width_, height_);
    if (!hashable(image, width_, height_))
        return 0;
    const uint32_t all_cols = cols();
    band_.resize(all_cols);
    uint32_t changed = 0;
    const uint32_t end = std::min(end_row, mask.end_row());
    for (uint32_t r = std::max(first_row, mask.first_row()); r < end; ++r) {
        if (!mask.row_any(r))
            continue;
        const uint32_t y0 = r * 16;
        const uint8_t* marks = mask.row(r);
        internal::block_hash_band(marks, image.row(y0), std::size_t(image.stride()),
                                  std::min(height_, y0 + 16) - y0, all_cols, width_ % 16,
                                  lanes_.data(), band_.data());
        changed += take_row(marks, band_.data(), r, changes);
    }
    return changed;
}

void block_hash_grid_t::compute_rows(const image_buffer_t& image, const block_mask_t& mask,
                                     uint32_t first_row, uint32_t end_row) {
    resize(image.width(), image.height());
    if (mask.width() != width_ || mask.height() != height_)
        hash_logger().explode("hint mask %ux%u for a %ux%u hash grid", mask.width(), mask.height(),
                              width_, height_);
    if (!hashable(image, width_, height_))
        return;
    const uint32_t all_cols = cols();
    const uint32_t end = std::min(end_row, mask.end_row());
    for (uint32_t r = std::max(first_row, mask.first_row()); r < end; ++r) {
        if (!mask.row_any(r))
            continue;
        const uint32_t y0 = r * 16;
        internal::block_hash_band(mask.row(r), image.row(y0), std::size_t(image.stride()),
                                  std::min(height_, y0 + 16) - y0, all_cols, width_ % 16,
                                  lanes_.data(), hashes_.data() + std::size_t(r) * all_cols);
    }
}

uint32_t block_hash_grid_t::take_marked(const block_hash_grid_t& ahead, const block_mask_t& mask,
                                        block_mask_t& changes, uint32_t first_row,
                                        uint32_t end_row) {
    if (ahead.width_ != width_ || ahead.height_ != height_ || mask.width() != width_ ||
        mask.height() != height_ || changes.width() != width_ || changes.height() != height_)
        hash_logger().explode("take hashes: grid %ux%u, masks %ux%u and %ux%u, grid %ux%u",
                              ahead.width_, ahead.height_, mask.width(), mask.height(),
                              changes.width(), changes.height(), width_, height_);
    uint32_t changed = 0;
    const uint32_t end = std::min(end_row, mask.end_row());
    for (uint32_t r = std::max(first_row, mask.first_row()); r < end; ++r)
        if (mask.row_any(r))
            changed +=
                take_row(mask.row(r), ahead.hashes_.data() + std::size_t(r) * cols(), r, changes);
    return changed;
}

uint32_t block_hash_grid_t::take_row(const uint8_t* marks, const uint32_t* band, uint32_t row,
                                     block_mask_t& changes) {
    // Only the marked run, through locals: a byte store could alias the
    // members and reload them on every block.
    const uint32_t all_cols = cols();
    uint32_t* hashes = hashes_.data() + std::size_t(row) * all_cols;
    uint8_t* out = changes.row(row);
    const uint32_t first = first_mark(marks, all_cols);
    const uint32_t end = end_mark(marks, first, all_cols);
    uint32_t changed = 0;
    for (uint32_t c = first; c < end; ++c) {
        if (!marks[c])
            continue;
        const uint8_t differs = hashes[c] != band[c];
        out[c] = differs;
        hashes[c] = band[c];
        changed += differs;
    }
    return changed;
}

void block_hash_grid_t::hash_blocks(const image_buffer_t& image, const block_mask_t* mask) {
    if (!hashable(image, width_, height_))
        return;
    const uint32_t all_cols = cols();
    for (uint32_t r = 0; r < rows(); ++r) {
        const uint32_t y0 = r * 16;
        internal::block_hash_band(mask ? mask->row(r) : nullptr, image.row(y0),
                                  std::size_t(image.stride()), std::min(height_, y0 + 16) - y0,
                                  all_cols, width_ % 16, lanes_.data(),
                                  hashes_.data() + std::size_t(r) * all_cols);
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
    lanes_.swap(other.lanes_);
    band_.swap(other.band_);
}

void block_hash_grid_t::clear() {
    width_ = 0;
    height_ = 0;
    hashes_.clear();
    hashes_.shrink_to_fit();
    lanes_.clear();
    lanes_.shrink_to_fit();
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
    // Only the mask's rows that can hold marks, and the tile rows they
    // touch: a small change costs its own rows.
    uint32_t first_tile_row = rows_, end_tile_row = 0;
    for (uint32_t r = mask.first_row(); r < mask.end_row(); ++r) {
        if (!mask.row_any(r))
            continue;
        first_tile_row = std::min(first_tile_row, r / 4);
        end_tile_row = r / 4 + 1;
        const uint8_t* marks = mask.row(r);
        uint8_t* tiles = scratch_.data() + std::size_t(r / 4) * cols_;
        // A tile's four marks as one word.
        const uint32_t end = end_mark(marks, 0, mask.cols());
        uint32_t c = first_mark(marks, end) / 4 * 4;
        for (; c + 4 <= end; c += 4) {
            uint32_t word;
            std::memcpy(&word, marks + c, 4);
            tiles[c / 4] |= uint8_t(word != 0);
        }
        for (; c < end; ++c)
            tiles[c / 4] |= uint8_t(marks[c] != 0);
    }
    const std::size_t end = std::size_t(end_tile_row) * cols_;
    for (std::size_t i = std::size_t(first_tile_row) * cols_; i < end; ++i) {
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
