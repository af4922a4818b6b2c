// codec/scroll.h: finds how far the content of a frame scrolled, by looking
// for one 64 x 64 area of the previous frame in the new one.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "base/math/geometry.h"
#include "base/time/clock.h"

namespace codec {

class block_mask_t;
class image_buffer_t;
class image_source_t;

// Area hash of the 64 x 64 pixels with top-left (x, y), pixels read as
// 32-bit words w: R(x, y) = sum w(x + k, y) * 37^(63 - k), area =
// sum R(x, y + j) * 37^(63 - j), modulo 2^32. No lock.
class scroll_matcher_t {
public:
    static constexpr int32_t area_size = 64;
    // The longest move the windows around the position find either way.
    static constexpr int32_t near_move = 128;

    scroll_matcher_t();
    ~scroll_matcher_t();

    // Takes the area centred at `point` of `image` as the reference. False
    // when the area does not lie inside the picture (or the picture has no
    // 32-bit pixels).
    bool prepare(const image_buffer_t& image, const base::int_pair_t& point);
    // True when exactly one area wholly inside `window` (clipped to the
    // picture) has `key` as its hash; `out` is then its centre.
    bool search(const image_buffer_t& image, const base::rect_t& window, uint32_t key,
                base::int_pair_t& out);
    // Looks for the reference near position + start: moved up by 64-128,
    // down by 64-128, or by up to 64 each way; then straight up, then
    // straight down, by more than 128 up to the picture's height (a 4K
    // screen's scroll), in that order. On success `offset` = found centre
    // - position, and position moves there.
    bool locate(const image_buffer_t& image, const base::int_pair_t& start,
                base::int_pair_t& offset);

    uint32_t reference_hash() const { return reference_hash_; }
    const base::int_pair_t& position() const { return position_; }

    // The area hash computed directly from its definition.
    static uint32_t area_hash(const image_buffer_t& image, int32_t x, int32_t y);

private:
    uint32_t reference_hash_ = 0;
    base::int_pair_t position_;
    std::vector<uint32_t> buffer_;
};

// What the frame store hands to the encoder about scrolling (16 bytes).
struct scroll_stats_t {
    uint32_t hint_hits = 0;
    uint32_t ended_bursts = 0;
    int32_t x = 0;  // the matcher's position
    int32_t y = 0;
};

// One per monitor capture. Follows a scroll burst for 250 ms from frame to
// frame, otherwise searches afresh around a changed block (never for a
// change that lies within one block). Called on the
// capture thread only.
class scroll_detector_t {
public:
    static constexpr int64_t active_window_us = 250000;

    // `clock` (may be null: the system clock) must outlive the detector;
    // `seed` picks the second candidate block of each full search.
    explicit scroll_detector_t(const base::clock_source_t* clock = nullptr,
                               uint32_t seed = std::random_device{}());
    virtual ~scroll_detector_t();
    scroll_detector_t(const scroll_detector_t&) = delete;
    scroll_detector_t& operator=(const scroll_detector_t&) = delete;

    virtual scroll_stats_t stats() const;
    virtual void reset_hint();
    // The displacement of content from the previous frame (held by
    // `previous`) to `image`, (0, 0) for none; `changes` are the blocks
    // that changed between them. Content moved up by 100 gives (0, -100).
    virtual base::int_pair_t detect(image_source_t& previous, const image_buffer_t& image,
                                    const block_mask_t& changes);

    // An expected displacement (from the capture side) tried when the
    // burst's own position does not match.
    void set_hint(const base::int_pair_t& hint) { hint_ = hint; }
    bool active() const { return active_; }

private:
    base::int_pair_t full_search(const image_buffer_t& old_image, const image_buffer_t& image,
                                 const block_mask_t& changes);

    bool active_ = false;
    scroll_matcher_t matcher_;
    base::stopwatch_t since_scroll_;
    uint32_t ended_bursts_ = 0;
    uint32_t hint_hits_ = 0;
    base::int_pair_t hint_;
    std::minstd_rand random_;
    std::vector<base::int_pair_t> centres_;
};

}  // namespace codec
