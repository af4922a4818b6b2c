#include "codec/tile_cache.h"

#include <algorithm>
#include <bit>

#include "base/log/log.h"

namespace codec {

namespace {

const base::logger_t& cache_logger() {
    static const base::logger_t logger("tile_cache");
    return logger;
}

}  // namespace

tile_cache_t::tile_cache_t(uint32_t pending_limit)
    : entries_(id_limit),
      heads_(committed_buckets, none),
      blurred_(id_limit, 0),
      frame_stores_(id_limit, 0) {
    stored_ids_.reserve(id_limit);
    reserve_pending(pending_limit);
}

void tile_cache_t::reserve_pending(uint32_t limit) {
    std::lock_guard lock(mutex_);
    limit = std::min(std::max(limit, min_pending_limit), id_limit);
    if (limit <= pending_limit_)
        return;
    pending_limit_ = limit;
    pending_.reserve(limit);
    // About four pending entries per chain at the limit.
    std::vector<uint32_t> heads(std::bit_ceil(limit / 4), none);
    for (uint32_t i = 0; i < pending_.size(); ++i) {
        pending_[i].next_in_bucket = heads[pending_[i].key & (heads.size() - 1)];
        heads[pending_[i].key & (heads.size() - 1)] = i;
    }
    pending_heads_.swap(heads);
}

uint32_t tile_cache_t::find_committed(uint64_t key) const {
    for (uint32_t id = heads_[key % committed_buckets]; id != none;
         id = entries_[id].next_in_bucket)
        if (entries_[id].key == key)
            return id;
    return none;
}

void tile_cache_t::unlink_recent(uint32_t id) {
    entry_t& e = entries_[id];
    if (!e.listed)
        return;
    (e.prev != none ? entries_[e.prev].next : least_recent_) = e.next;
    (e.next != none ? entries_[e.next].prev : most_recent_) = e.prev;
    e.prev = e.next = none;
    e.listed = false;
}

void tile_cache_t::append_recent(uint32_t id) {
    entry_t& e = entries_[id];
    e.prev = most_recent_;
    e.next = none;
    (most_recent_ != none ? entries_[most_recent_].next : least_recent_) = id;
    most_recent_ = id;
    e.listed = true;
}

void tile_cache_t::unlink_bucket(uint32_t id) {
    uint32_t* link = &heads_[entries_[id].key % committed_buckets];
    while (*link != none && *link != id)
        link = &entries_[*link].next_in_bucket;
    if (*link == id)
        *link = entries_[id].next_in_bucket;
    entries_[id].next_in_bucket = none;
}

void tile_cache_t::link_bucket(uint32_t id) {
    uint32_t& head = heads_[entries_[id].key % committed_buckets];
    entries_[id].next_in_bucket = head;
    head = id;
}

tile_cache_t::lookup_t tile_cache_t::look_up(uint64_t key) {
    std::lock_guard lock(mutex_);
    const uint32_t found = find_committed(key);
    if (found != none) {
        if (entries_[found].listed) {
            unlink_recent(found);
            append_recent(found);
        }
        return {true, found, blurred_[found] != 0};
    }
    const uint32_t bucket = pending_bucket(key);
    for (uint32_t i = pending_heads_[bucket]; i != none; i = pending_[i].next_in_bucket)
        if (pending_[i].key == key)
            return {false, pending_[i].id};
    if (pending_.size() + 1 > pending_limit_) {
        cache_logger().error("more than %u new tile contents in one frame", pending_limit_);
        return {false, 0};
    }
    pending_t entry;
    entry.key = key;
    if (next_id_ == id_limit) {
        if (least_recent_ == none) {
            cache_logger().error("no tile cache id left to reuse in this frame");
            return {false, 0};
        }
        entry.id = least_recent_;
        entry.took_over = true;
        unlink_recent(least_recent_);
    } else {
        entry.id = next_id_++;
    }
    entry.next_in_bucket = pending_heads_[bucket];
    pending_heads_[bucket] = uint32_t(pending_.size());
    pending_.push_back(entry);
    return {false, entry.id};
}

bool tile_cache_t::contains(uint64_t key) const {
    std::lock_guard lock(mutex_);
    return find_committed(key) != none;
}

void tile_cache_t::stored(uint32_t id, bool blurred) {
    if (id >= id_limit)
        return;
    std::lock_guard lock(mutex_);
    if (frame_stores_[id] == 0)
        stored_ids_.push_back(id);
    frame_stores_[id] |= blurred ? store_blurred : store_clean;
}

void tile_cache_t::commit() {
    std::lock_guard lock(mutex_);
    for (const pending_t& p : pending_) {
        entry_t& e = entries_[p.id];
        blurred_[p.id] = 0;  // new content: only its own stores mark it
        if (p.took_over) {
            if (e.key != p.key) {
                unlink_bucket(p.id);
                e.key = p.key;
                link_bucket(p.id);
            }
        } else {
            if (e.committed) {
                cache_logger().error("tile cache id %u committed twice", p.id);
                continue;
            }
            e.key = p.key;
            e.committed = true;
            link_bucket(p.id);
            ++committed_count_;
        }
        unlink_recent(p.id);
        append_recent(p.id);
    }
    pending_.clear();
    std::fill(pending_heads_.begin(), pending_heads_.end(), none);
    for (const uint32_t id : stored_ids_) {
        blurred_[id] = (frame_stores_[id] & store_blurred) ? 1 : 0;
        frame_stores_[id] = 0;
    }
    stored_ids_.clear();
}

float tile_cache_t::fill() const {
    std::lock_guard lock(mutex_);
    return float(committed_count_) / float(id_limit) * 100.0f;
}

uint32_t tile_cache_t::committed_count() const {
    std::lock_guard lock(mutex_);
    return committed_count_;
}

uint32_t tile_cache_t::pending_count() const {
    std::lock_guard lock(mutex_);
    return uint32_t(pending_.size());
}

uint32_t tile_cache_t::pending_limit() const {
    std::lock_guard lock(mutex_);
    return pending_limit_;
}

}  // namespace codec
