// codec/frame_store.h: publishes each captured frame of one monitor to any
// number of readers; each reader gets the newest frame with the union of
// all changes since the frame it handled last. Frame images are recycled
// back to the capture side.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/math/geometry.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "codec/block_hash.h"
#include "codec/block_mask.h"
#include "codec/image_source.h"
#include "codec/scroll.h"

namespace codec {

class frame_reader_t;

// One published frame. Guarded by the store's mutex, except `source`
// (its own spin lock). Free when both `readers` and `links` are 0.
struct frame_slot_t {
    frame_slot_t(uint32_t width, uint32_t height);

    int32_t readers = 0;   // readers positioned here
    int32_t links = 0;     // older slots whose `next` is this, + 1 while latest
    block_mask_t changes;  // changed from this frame to the newest
    block_mask_t
        copyable;  // blocks of the newest frame that are this frame's content moved by scroll
    base::int_pair_t scroll;       // content displacement from this frame to the newest
    frame_slot_t* next = nullptr;  // the newest frame published while this had readers
    base::locked_ref_ptr_t<image_source_t> source;
};

// All frames of one geometry. Readers hold it alive after the producer
// moved on to a new one.
class frame_generation_t : public base::ref_counted_t {
public:
    frame_generation_t(const image_info_t& info, uint32_t slot_limit);
    ~frame_generation_t() override;

    image_info_t info;
    tile_rate_map_t rates;
    std::vector<std::unique_ptr<frame_slot_t>> slots;  // oldest first
    uint32_t slot_limit;                               // 0: none
    frame_slot_t* latest = nullptr;
};

// Shared by one producer and its readers.
class frame_store_t : public base::ref_counted_t {
public:
    frame_store_t();
    ~frame_store_t() override;

    int32_t readers = 0;
    // Guards the slot list, every slot's counters, masks, offset and next
    // link, the readers' positions and `stats`. Lock order: a capture
    // source's lock, then this.
    base::recursive_mutex_t mutex;
    base::locked_ref_ptr_t<frame_generation_t> generation;
    scroll_stats_t stats;
};

// The capture side of one monitor's store. update and the other calls run
// on the capture thread; create_reader and has_readers on any thread.
class frame_producer_t {
public:
    // `detector` (may be null) is not owned and must outlive the producer.
    // `slot_limit` 0 allows any number of slots.
    frame_producer_t(const base::string_t& name, scroll_detector_t* detector, uint32_t slot_limit);
    frame_producer_t(const frame_producer_t&) = delete;
    frame_producer_t& operator=(const frame_producer_t&) = delete;
    virtual ~frame_producer_t();

    virtual bool is_active() const;
    virtual void reset_scroll_hint();
    // Publishes the frame held by `source`. `released` gets the image
    // source to grab the next frame into (null when none came free).
    // `hint`, when given, marks the blocks that may have changed (sized for
    // the frame); on return it holds the blocks that did. False when
    // nothing was published: no pixels, or no free slot under the limit.
    virtual bool update(image_source_t& source, base::ref_ptr_t<image_source_t>& released);
    virtual void drop_previous();
    virtual bool update(image_source_t& source, base::ref_ptr_t<image_source_t>& released,
                        block_mask_t* hint);
    // Hashes the blocks of `hint` in block rows [first_row, end_row) of
    // `image` while the rest of the frame is still arriving; their pixels
    // must be final. The next update takes these hashes when it publishes
    // an image of these pixels with this hint, unchanged since; any update
    // and forget_ahead drop them. Nothing is hashed before the store has a
    // frame of the image's size (that update hashes everything).
    void hash_ahead(const image_buffer_t& image, const block_mask_t& hint, uint32_t first_row,
                    uint32_t end_row);
    // Drops the hashes of hash_ahead: a pass that ends without an update
    // (a failed grab) calls it, so that a later pass into the same image
    // cannot take them.
    void forget_ahead();

    // A new reader of this store, synchronised to the newest frame.
    base::ref_ptr_t<frame_reader_t> create_reader();
    bool has_readers() const;
    // Closes the current rate period (about once a second).
    void rotate_rates(double period_ms);

    const base::string_t& name() const { return name_; }
    // The newest frame's scroll offset and changed blocks.
    const base::int_pair_t& frame_scroll() const { return frame_scroll_; }
    const block_mask_t& changes() const { return changes_; }
    frame_store_t& store() const { return *store_; }

private:
    void propagate(frame_generation_t& generation, frame_slot_t& newest,
                   const image_buffer_t& image);

    base::string_t name_;
    uint32_t slot_limit_;
    scroll_detector_t* detector_;
    base::int_pair_t frame_scroll_;
    block_mask_t changes_;
    block_mask_t pending_;
    block_mask_t copy_scratch_;
    base::ref_ptr_t<frame_store_t> store_;
    base::locked_ref_ptr_t<image_source_t> previous_;
    block_hash_grid_t hashes_;
    block_hash_grid_t next_hashes_;
    // hash_ahead's hashes and the block rows they hold (1), for the image
    // at `ahead_pixels_` (null: none) with the hint at `ahead_hint_`.
    block_hash_grid_t ahead_hashes_;
    std::vector<uint8_t> ahead_rows_;
    const uint8_t* ahead_pixels_ = nullptr;
    const block_mask_t* ahead_hint_ = nullptr;
};

// An encoder's view of one monitor. Used by one thread at a time; its
// get_image reads the current slot's pixels without the store's mutex (a
// slot with readers is never reused).
class frame_reader_t : public image_source_t {
public:
    ~frame_reader_t() override;

    image_buffer_t get_image() override;
    void release_image() override;
    void notify() override;

    const base::string_t& name() const { return name_; }
    bool has_frame() const;
    // Moves to the newest frame. True when there is a frame to handle;
    // then the accessors below describe it.
    bool fetch();
    const block_mask_t& changes() const { return changes_; }
    const block_mask_t& copyable() const { return copyable_; }
    const base::int_pair_t& scroll() const { return scroll_; }
    const scroll_stats_t& stats() const { return stats_; }
    // The generation's tile rates into `out`; false without a generation.
    bool copy_rates(tile_rate_map_t& out);

private:
    friend class frame_producer_t;
    frame_reader_t(frame_store_t& store, const base::string_t& name);
    void synchronise();  // under the store's mutex

    frame_slot_t* current_ = nullptr;
    base::string_t name_;
    base::ref_ptr_t<frame_store_t> store_;
    base::ref_ptr_t<frame_generation_t> generation_;
    bool fresh_ = false;  // moved to a new generation: deliver everything once
    block_mask_t changes_;
    block_mask_t copyable_;
    base::int_pair_t scroll_;
    scroll_stats_t stats_;
    base::ref_ptr_t<image_source_t> leased_;  // the source get_image read from
};

}  // namespace codec
