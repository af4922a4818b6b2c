#include "codec/scroll.h"

#include <algorithm>
#include <cstring>

#include "codec/block_mask.h"
#include "codec/image_buffer.h"
#include "codec/image_source.h"

namespace codec {

namespace {

constexpr uint32_t base37 = 37;
// -37^64 modulo 2^32: removes the word that leaves a rolling hash.
constexpr uint32_t outgoing_factor = 1143732479u;
constexpr int32_t half = scroll_matcher_t::area_size / 2;

uint32_t word_at(const uint8_t* line, int64_t x) {
    uint32_t w;
    std::memcpy(&w, line + x * 4, 4);
    return w;
}

}  // namespace

scroll_matcher_t::scroll_matcher_t() = default;
scroll_matcher_t::~scroll_matcher_t() = default;

uint32_t scroll_matcher_t::area_hash(const image_buffer_t& image, int32_t x, int32_t y) {
    // Four rows' hashes at a time: each is one chain of dependent
    // multiplications, and four keep the core busy while each waits.
    static_assert(area_size % 4 == 0);
    uint32_t area = 0;
    for (int32_t j = 0; j < area_size; j += 4) {
        const uint8_t* lines[4];
        uint32_t row_hash[4] = {};
        for (int32_t q = 0; q < 4; ++q)
            lines[q] = image.row(uint32_t(y + j + q));
        for (int32_t k = 0; k < area_size; ++k)
            for (int32_t q = 0; q < 4; ++q)
                row_hash[q] = row_hash[q] * base37 + word_at(lines[q], x + k);
        for (int32_t q = 0; q < 4; ++q)
            area = area * base37 + row_hash[q];
    }
    return area;
}

bool scroll_matcher_t::prepare(const image_buffer_t& image, const base::int_pair_t& point) {
    if (bytes_per_pixel(image.format()) != 4 || !image.has_pixels())
        return false;
    if (point.x - half < 0 || point.y - half < 0 || int64_t(point.x) + half >= image.width() ||
        int64_t(point.y) + half >= image.height())
        return false;
    position_ = point;
    reference_hash_ = area_hash(image, point.x - half, point.y - half);
    return true;
}

bool scroll_matcher_t::search(const image_buffer_t& image, const base::rect_t& window, uint32_t key,
                              base::int_pair_t& out) {
    if (bytes_per_pixel(image.format()) != 4 || !image.has_pixels())
        return false;
    const int64_t x1 = std::max<int64_t>(window.x1, 0);
    const int64_t y1 = std::max<int64_t>(window.y1, 0);
    const int64_t x2 = std::min<int64_t>(window.x2, image.width());
    const int64_t y2 = std::min<int64_t>(window.y2, image.height());
    if (x2 - x1 < area_size || y2 - y1 < area_size)
        return false;
    const std::size_t height = std::size_t(y2 - y1);
    const std::size_t cols = std::size_t(x2 - x1 - area_size + 1);
    if (buffer_.size() < height * cols)
        buffer_.resize(height * cols);
    uint32_t* rows = buffer_.data();
    // Row hashes of every window row, rolled along the row. Each row's hash
    // is one chain of dependent multiplications: four rows at a time keep
    // the core busy while each chain waits (the search was most of a
    // capture pass for a small change).
    constexpr std::size_t group = 4;
    for (std::size_t j = 0; j < height; j += group) {
        const std::size_t n = std::min(group, height - j);
        const uint8_t* lines[group];
        for (std::size_t q = 0; q < group; ++q)
            lines[q] = image.row(uint32_t(y1 + int64_t(j + std::min(q, n - 1))));
        uint32_t h[group] = {};
        for (int64_t k = 0; k < area_size; ++k)
            for (std::size_t q = 0; q < group; ++q)
                h[q] = h[q] * base37 + word_at(lines[q], x1 + k);
        uint32_t* out_rows[group];
        for (std::size_t q = 0; q < group; ++q) {
            // A short last group computes its last row again, unstored.
            out_rows[q] = q < n ? rows + (j + q) * cols : nullptr;
            if (out_rows[q])
                out_rows[q][0] = h[q];
        }
        for (std::size_t c = 1; c < cols; ++c)
            for (std::size_t q = 0; q < group; ++q) {
                h[q] = h[q] * base37 + word_at(lines[q], x1 + int64_t(c) + area_size - 1) +
                       outgoing_factor * word_at(lines[q], x1 + int64_t(c) - 1);
                if (q < n)
                    out_rows[q][c] = h[q];
            }
    }
    // Area hashes, rolled down the columns; entry (r, c) is overwritten
    // once row r's row hash has been used for the last time.
    std::vector<uint32_t> acc(cols, 0);
    for (std::size_t j = 0; j < std::size_t(area_size); ++j)
        for (std::size_t c = 0; c < cols; ++c)
            acc[c] = acc[c] * base37 + rows[j * cols + c];
    // The test for a last row is out of the column loops, so that they run
    // as vector steps.
    const std::size_t tops = height - area_size + 1;
    uint32_t* sums = acc.data();
    for (std::size_t r = 0; r < tops; ++r) {
        uint32_t* row = rows + r * cols;
        if (r + area_size < height) {
            const uint32_t* incoming = rows + (r + area_size) * cols;
            for (std::size_t c = 0; c < cols; ++c) {
                const uint32_t outgoing = row[c];
                row[c] = sums[c];
                sums[c] = sums[c] * base37 + incoming[c] + outgoing_factor * outgoing;
            }
        } else {
            std::memcpy(row, sums, cols * sizeof *row);
        }
    }
    bool found = false;
    for (std::size_t r = 0; r < tops; ++r) {
        const uint32_t* row = rows + r * cols;
        // Rows without the key, nearly all of them, are passed over by a
        // count in vector steps.
        uint32_t hits = 0;
        for (std::size_t c = 0; c < cols; ++c)
            hits += row[c] == key;
        if (hits == 0)
            continue;
        for (std::size_t c = 0; c < cols; ++c) {
            if (row[c] != key)
                continue;
            if (found)
                return false;  // not unique: a repeated pattern
            found = true;
            out =
                base::int_pair_t{int32_t(x1 + int64_t(c)) + half, int32_t(y1 + int64_t(r)) + half};
        }
    }
    return found;
}

bool scroll_matcher_t::locate(const image_buffer_t& image, const base::int_pair_t& start,
                              base::int_pair_t& offset) {
    const int32_t cx = position_.x + start.x, cy = position_.y + start.y;
    // The far windows are one area wide: a long move is a vertical scroll,
    // and a column costs the picture's height in row hashes, where a
    // window as wide as it is tall would cost its square.
    const int32_t far = int32_t(image.height());
    const int32_t near_edge = near_move + 1;  // the nearest centre the far windows hold
    const base::rect_t windows[5] = {
        base::rect_t::make(cx - half, cy - near_move - 32, cx + half, cy - 32),  // up 64-128
        base::rect_t::make(cx - half, cy + 32, cx + half, cy + near_move + 32),  // down 64-128
        base::rect_t::make(cx - 96, cy - 96, cx + 96, cy + 96),  // up to 64 either way
        base::rect_t::make(cx - half, cy - far - half, cx + half, cy - near_edge + half),
        base::rect_t::make(cx - half, cy + near_edge - half, cx + half, cy + far + half),
    };
    for (const base::rect_t& window : windows) {
        base::int_pair_t found;
        if (search(image, window, reference_hash_, found)) {
            offset = base::int_pair_t{found.x - position_.x, found.y - position_.y};
            position_ = found;
            return true;
        }
    }
    return false;
}

scroll_detector_t::scroll_detector_t(const base::clock_source_t* clock, uint32_t seed)
    : since_scroll_(clock), random_(seed) {}

scroll_detector_t::~scroll_detector_t() = default;

scroll_stats_t scroll_detector_t::stats() const {
    return scroll_stats_t{hint_hits_, ended_bursts_, matcher_.position().x, matcher_.position().y};
}

void scroll_detector_t::reset_hint() { hint_ = base::int_pair_t{}; }

base::int_pair_t scroll_detector_t::detect(image_source_t& previous, const image_buffer_t& image,
                                           const block_mask_t& changes) {
    if (active_) {
        if (since_scroll_.elapsed_us() < active_window_us) {
            base::int_pair_t offset;
            bool found = matcher_.locate(image, base::int_pair_t{}, offset);
            if (!found && (hint_.x != 0 || hint_.y != 0)) {
                found = matcher_.locate(image, hint_, offset);
                if (found)
                    ++hint_hits_;
            }
            if (found) {
                if (offset.x != 0 || offset.y != 0)
                    since_scroll_.restart();
                return offset;
            }
        }
        // The burst ends here, even when the full search below starts a
        // new one.
        active_ = false;
        ++ended_bursts_;
    }
    image_lease_t old_image(previous);
    return full_search(old_image.image(), image, changes);
}

base::int_pair_t scroll_detector_t::full_search(const image_buffer_t& old_image,
                                                const image_buffer_t& image,
                                                const block_mask_t& changes) {
    centres_.clear();
    const uint32_t cols = (image.width() + 15) / 16, rows = (image.height() + 15) / 16;
    if (changes.cols() != cols || changes.rows() != rows)
        return base::int_pair_t{};
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* marks = changes.row(r);
        for (uint32_t c = 0; c < cols; ++c)
            if (marks[c])
                centres_.push_back(base::int_pair_t{int32_t(c * 16 + 8), int32_t(r * 16 + 8)});
    }
    // A scroll worth sending moves content across at least two blocks: a
    // change inside one block (a caret, a clock digit) is no scroll, and
    // searching for it was most of a small change's capture pass.
    if (centres_.size() < 2)
        return base::int_pair_t{};
    const std::size_t n = centres_.size();
    const base::int_pair_t candidates[2] = {centres_[n / 2], centres_[random_() % n]};
    for (const base::int_pair_t& candidate : candidates) {
        // The same block again would repeat the same search with the same
        // answer.
        if (&candidate != candidates && candidate.x == candidates[0].x &&
            candidate.y == candidates[0].y)
            break;
        base::int_pair_t offset;
        if (matcher_.prepare(old_image, candidate) &&
            matcher_.locate(image, base::int_pair_t{}, offset) &&
            (offset.x != 0 || offset.y != 0)) {
            active_ = true;
            since_scroll_.restart();
            return offset;
        }
    }
    return base::int_pair_t{};
}

}  // namespace codec
