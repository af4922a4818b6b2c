// codec/tile_cache.h: the sender's bookkeeping of the receiver's slot
// cache of tile planes: a 64-bit content id maps to a 16-bit slot id, with
// least-recently-used reuse once every id is taken. Contents first seen in
// a frame stay pending (sent raw, under one id) until the frame's commit,
// because the receiver stores new planes only after the whole frame. Each
// id also notes whether the receiver's planes in it hold lossy pixels.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace codec {

// Thread-safe: the encoder's workers look up concurrently; commit runs
// once per frame after them. Nothing is allocated after construction.
class tile_cache_t {
public:
    static constexpr uint32_t id_limit = 65536;
    static constexpr uint32_t min_pending_limit = 4096;

    struct lookup_t {
        bool hit = false;
        uint32_t id = 0;
        // A hit whose stored planes hold lossy pixels: the tile served
        // them shows lossy pixels until it is resent raw.
        bool blurred = false;
    };

    // `pending_limit`: new contents per frame (at least 4096); the encoder
    // passes the tile count of its format so no frame can exceed it.
    explicit tile_cache_t(uint32_t pending_limit = min_pending_limit);
    tile_cache_t(const tile_cache_t&) = delete;
    tile_cache_t& operator=(const tile_cache_t&) = delete;

    // A committed key: hit with its id, made most recent. A pending key: miss
    // with its pending id. A new key: miss with a new id (the next unused,
    // else the least recent committed one's). Beyond the pending limit:
    // miss with id 0 and an error line.
    lookup_t look_up(uint64_t key);
    // Whether the committed table holds the key; recency untouched.
    bool contains(uint64_t key) const;
    // The frame sends planes for `id` (raw, the receiver stores them);
    // `blurred`: blocks the receiver builds them from hold lossy pixels.
    // One blurred store in a frame marks the id: the receiver's order of
    // stores under one id is not known.
    void stored(uint32_t id, bool blurred);
    // Moves the frame's pending entries into the committed table and the
    // frame's stores into the ids' marks.
    void commit();
    // Grows the pending limit (never shrinks); only between frames.
    void reserve_pending(uint32_t limit);

    // Committed entries / 65536 * 100.
    float fill() const;
    uint32_t committed_count() const;
    uint32_t pending_count() const;
    uint32_t pending_limit() const;

private:
    static constexpr uint32_t none = 0xFFFFFFFFu;
    static constexpr uint32_t committed_buckets = 8096;

    // Committed entry of id i is entries_[i] (every id names at most one).
    struct entry_t {
        uint64_t key = 0;
        uint32_t next_in_bucket = none;
        uint32_t prev = none;  // recency list, towards least recent
        uint32_t next = none;  // towards most recent
        bool committed = false;
        bool listed = false;
    };
    struct pending_t {
        uint64_t key = 0;
        uint32_t id = 0;
        uint32_t next_in_bucket = none;
        bool took_over = false;  // id was the least recent committed entry's
    };

    uint32_t find_committed(uint64_t key) const;
    void unlink_recent(uint32_t id);
    void append_recent(uint32_t id);
    void unlink_bucket(uint32_t id);
    void link_bucket(uint32_t id);
    uint32_t pending_bucket(uint64_t key) const {
        return uint32_t(key & (pending_heads_.size() - 1));
    }

    mutable std::mutex mutex_;
    std::vector<entry_t> entries_;
    std::vector<uint32_t> heads_;
    uint32_t committed_count_ = 0;
    std::vector<pending_t> pending_;
    std::vector<uint32_t> pending_heads_;
    uint32_t pending_limit_ = 0;
    // Per id: 1 while the receiver's planes hold lossy pixels.
    std::vector<uint8_t> blurred_;
    // Per id: this frame's stores, store_clean | store_blurred; the ids
    // stored listed once each.
    static constexpr uint8_t store_clean = 1;
    static constexpr uint8_t store_blurred = 2;
    std::vector<uint8_t> frame_stores_;
    std::vector<uint32_t> stored_ids_;
    uint32_t least_recent_ = none;
    uint32_t most_recent_ = none;
    uint32_t next_id_ = 0;
};

}  // namespace codec
