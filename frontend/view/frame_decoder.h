// frontend/view/frame_decoder.h: the viewer's side of the tile codec: turns
// the batches of a remote screen's frame packets into pixels of a write
// buffer, with one VP8 decoder per tile position, two slot caches of
// planes the peer refers to by id, and moved blocks copied from the
// previous picture. Everything read from the peer is checked: a malformed
// batch is dropped whole, with a failure result, before a pixel changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/math/geometry.h"
#include "codec/tile_planes.h"

namespace base {
class mapped_arena_t;
}

namespace codec {

class image_buffer_t;
class tile_batch_t;

// 65536 slots of one plane kind (luma_plane_t or chroma_planes_t) whose
// storage lies in an arena; stores are queued while decoding and applied
// once per frame. Each call takes the cache's mutex.
template <typename plane_t>
class plane_cache_t {
public:
    static constexpr uint32_t slot_count = 65536;

    // Arena sizes in bytes: all it may hold, its smallest chunk and what it
    // reserves at once.
    plane_cache_t(const char* name, uint32_t total, uint32_t min_chunk, uint32_t initial);
    plane_cache_t(const plane_cache_t&) = delete;
    plane_cache_t& operator=(const plane_cache_t&) = delete;
    ~plane_cache_t();

    // Copies slot `index` into `out` when it has data of out's size.
    bool copy_slot(uint32_t index, plane_t& out) const;
    // The quality of a filled slot; false when empty.
    bool slot_quality(uint32_t index, quality_t& out) const;
    bool has_data(uint32_t index) const;
    // Queues a store; `plane` must stay alive until apply.
    void queue(uint32_t index, const plane_t* plane);
    bool reset_pending() const;
    size_t pending_count() const;
    // Writes the queued stores. With `clear_all` every slot is emptied and
    // the arena reset (and trimmed) first. Stores of another size than the
    // last queued one are dropped, so the arena serves one block size
    // between resets.
    void apply(bool clear_all);
    // Drops queued stores, empties every slot, resets the arena.
    void reset();

private:
    base::logger_t logger_;
    mutable std::mutex mutex_;
    void clear_slots();  // under the mutex

    std::vector<plane_t> slots_;
    std::vector<uint32_t> filled_;  // slots with storage, so a reset visits only them
    std::vector<std::pair<uint32_t, const plane_t*>> pending_;
    std::unique_ptr<base::mapped_arena_t> arena_;
    uint32_t remembered_size_ = 0;
    bool reset_pending_ = false;
};

using luma_cache_t = plane_cache_t<luma_plane_t>;
using chroma_cache_t = plane_cache_t<chroma_planes_t>;

// Batches of frames sent before a format can reach the viewer after it:
// the format travels ahead of frames. Decoded at the new size they would
// feed the fresh streams the middle of old ones and break them. The
// sender's first frame after a format carries the format's frame byte and
// the older ones bytes behind it (modulo 256), so the owner drops batches
// behind the last format's byte until one at or past it comes.
class format_gate_t {
public:
    void format(uint8_t frame) {
        frame_ = frame;
        armed_ = true;
    }
    // False for a batch of a frame sent before the last format.
    bool admits(uint8_t frame) {
        if (!armed_)
            return true;
        if (int8_t(uint8_t(frame - frame_)) < 0)
            return false;
        armed_ = false;
        return true;
    }

private:
    uint8_t frame_ = 0;
    bool armed_ = false;
};

// One per remote screen. decode may run for batches of different indexes
// on different threads (a batch whose index another thread is decoding is
// refused: both would read one pair of streams); everything else is
// serialised by the owner, who keeps each decoded batch alive until
// apply_cache_updates has run.
class frame_decoder_t {
public:
    // Largest picture side a peer may announce.
    static constexpr uint32_t max_side = 16384;

    frame_decoder_t();
    frame_decoder_t(const frame_decoder_t&) = delete;
    frame_decoder_t& operator=(const frame_decoder_t&) = delete;
    ~frame_decoder_t();

    void set_invert_luma(bool on) { invert_luma_ = on; }
    // A new picture format: new VP8 grid and previous-tile map, no stream
    // pairs (broken ones included); the caches stay. Sides outside 1-16384
    // are refused (false, error line) and leave no format installed.
    [[nodiscard]] bool resize(uint32_t width, uint32_t height);
    bool has_format() const { return has_format_; }
    base::size_t block_grid_size() const { return block_grid_; }

    // Decodes `batch` into `write`, copying moved blocks from `previous`
    // (both of the format's size and one pixel format). result_success, or
    // a failure with nothing written: result_invalid_state before any
    // format, while the batch index's stream pair is broken or while
    // another thread decodes a batch of that index;
    // result_invalid_argument for buffers of another size;
    // result_protocol_error for a malformed batch (a tile outside the grid,
    // moved blocks without their offset, a short VP8 segment, raw data
    // missing, which also breaks the index's stream pair until resize or
    // reset: the owner then asks the peer for a reset).
    [[nodiscard]] ::result_t decode(tile_batch_t& batch, image_buffer_t& write,
                                    const image_buffer_t& previous);
    // Records the frame's tiles and writes the queued cache stores. Always
    // true: indexes travel as 16 bits and cannot leave the slot range.
    bool apply_cache_updates();
    // Repaints every position whose last tile came from the caches.
    void redraw(image_buffer_t& buffer);
    // Forgets everything that depends on the peer's picture stream.
    void reset();

    // For tests and statistics.
    uint32_t mismatch_count() const { return mismatch_count_; }
    const luma_cache_t& luma_cache() const { return *luma_cache_; }
    const chroma_cache_t& chroma_cache() const { return *chroma_cache_; }
    const prev_tile_map_t& prev_map() const { return prev_map_; }
    bool stream_pair_broken(uint32_t index) const;

private:
    struct stream_pair_t;
    struct tile_state_t;
    // The index's streams, marked busy until release_streams; null while
    // another decode holds them.
    stream_pair_t* claim_streams(uint32_t index);
    void release_streams(stream_pair_t& streams);
    template <typename plane_t>
    bool fill_plane(tile_planes_t& tile, plane_t& plane, plane_cache_t<plane_t>& cache,
                    uint32_t own_id, uint32_t prev_id, bool cached);

    base::logger_t logger_;
    std::unique_ptr<luma_cache_t> luma_cache_;
    std::unique_ptr<chroma_cache_t> chroma_cache_;
    std::mutex release_mutex_;
    std::vector<tile_batch_t*> release_list_;
    mutable std::mutex stream_mutex_;
    std::vector<std::unique_ptr<stream_pair_t>> stream_pairs_;
    base::size_t block_grid_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool has_format_ = false;
    std::vector<std::unique_ptr<vp8_tile_decoder_t>> vp8_grid_;
    prev_tile_map_t prev_map_;
    uint32_t mismatch_count_ = 0;
    bool invert_luma_ = false;
};

}  // namespace codec
