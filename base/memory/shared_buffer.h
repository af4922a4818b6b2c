// base/memory/shared_buffer.h: reference-counted byte storage. Several buffers view
// one block at different offsets and lengths; slicing and copying add a
// reference and never copy bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "base/threads/lock.h"

namespace base {

// Header and bytes in one allocation of capacity + 16 bytes; the data begin
// 16 bytes after the header. Freed by the release that brings the count
// (attached buffers) to 0.
struct buffer_block_t {
    static constexpr uint32_t header_bytes = 16;

    // A block with count 0 and uninitialised bytes. Throws
    // out_of_memory_exception_t when it cannot be allocated.
    static buffer_block_t* allocate(uint32_t capacity);
    void add_ref() { count.fetch_add(1, std::memory_order_relaxed); }
    // Frees the block when this was the last reference.
    static void release_storage(buffer_block_t* block);

    uint8_t* data() { return reinterpret_cast<uint8_t*>(this) + header_bytes; }

    void* base;                  // the allocation (the block itself)
    uint32_t capacity;           // data bytes
    std::atomic<int32_t> count;  // buffers attached
};
static_assert(sizeof(buffer_block_t) == buffer_block_t::header_bytes);

// A view {offset, length} into a shared block, or no storage at all
// (offset 0, length 0). Invariant: offset + length <= capacity. A write
// through one view is seen by every view of the block.
//
// The spin lock guards the block pointer only, so one thread may copy a
// buffer while another assigns it; the bytes are not guarded: they must
// not change while the buffer is shared. Operations that make a new block
// throw out_of_memory_exception_t; offsets and lengths are clamped, never
// refused.
class shared_buffer_t {
public:
    shared_buffer_t();                        // no storage
    explicit shared_buffer_t(uint32_t size);  // new block, bytes uninitialised
    // Attach to `block` (one more reference): the whole block, from
    // `offset` to its end, or `length` bytes from `offset` (both clamped).
    explicit shared_buffer_t(buffer_block_t* block);
    shared_buffer_t(buffer_block_t* block, uint32_t offset);
    shared_buffer_t(buffer_block_t* block, uint32_t offset, uint32_t length);
    shared_buffer_t(const shared_buffer_t& other);      // same block, one more reference
    shared_buffer_t(shared_buffer_t&& other) noexcept;  // source left without storage
    ~shared_buffer_t();

    shared_buffer_t& operator=(const shared_buffer_t& other);
    shared_buffer_t& operator=(shared_buffer_t&& other) noexcept;

    // The process-wide empty buffer: storage (a block of capacity 0),
    // length 0. Returns a copy.
    static shared_buffer_t empty_buffer();
    // New blocks holding copies of bytes.
    static shared_buffer_t from_bytes(const void* bytes, uint32_t size);
    static shared_buffer_t clone(const shared_buffer_t& source);
    // Arguments without storage contribute nothing. Throws
    // out_of_memory_exception_t when the total exceeds 32 bits.
    static shared_buffer_t concat(const shared_buffer_t& a, const shared_buffer_t& b);
    static shared_buffer_t concat3(const shared_buffer_t& a, const shared_buffer_t& b,
                                   const shared_buffer_t& c);
    static shared_buffer_t concat4(const shared_buffer_t& a, const shared_buffer_t& b,
                                   const shared_buffer_t& c, const shared_buffer_t& d);
    static shared_buffer_t join(std::span<const shared_buffer_t> parts);

    // Same block. slice: from `from` to the end; slice_range: at most
    // `count` bytes from `from`. A start beyond the end gives length 0
    // (with storage, offset clamped to the capacity).
    shared_buffer_t slice(uint32_t from) const;
    shared_buffer_t slice_range(uint32_t from, uint32_t count) const;

    // Null without storage.
    uint8_t* data() const { return block_ ? block_->data() + offset_ : nullptr; }
    uint32_t size() const { return length_; }
    uint32_t offset() const { return offset_; }
    bool has_storage() const { return block_ != nullptr; }
    // The shared block (null without storage); not a reference of its own.
    buffer_block_t* block() const { return block_; }

    void truncate(uint32_t n);  // length = min(length, n)
    // Both without storage, or both with storage and equal bytes.
    bool equals(const shared_buffer_t& other) const;
    bool not_equals(const shared_buffer_t& other) const { return !equals(other); }
    bool operator==(const shared_buffer_t& other) const { return equals(other); }

    // `source` must hold size() bytes.
    void copy_from(const void* source);
    void copy_from_bounded(const void* source, uint32_t n);  // min(n, size()) bytes
    // `destination` must have room for size() bytes. Returns the count.
    uint32_t copy_to(void* destination) const;
    uint32_t copy_to_bounded(void* destination, uint32_t n) const;

    // Zeroes the whole block (every view of it sees zeros); for secrets.
    void wipe();

    // Points at the source's block; the old block is released after the
    // lock is dropped. Offset and length are not changed.
    void assign_storage(const shared_buffer_t& source);
    // Drops the block: no storage, offset and length 0.
    void reset();

private:
    buffer_block_t* take_block() const;  // locked read, one reference added

    uint32_t offset_ = 0;
    uint32_t length_ = 0;
    buffer_block_t* block_ = nullptr;
    mutable spinlock_t lock_;
};

// Walks a buffer in steps of `step` bytes. With whole_steps, a trailing
// part shorter than a step is not visited. The buffer is borrowed and must
// outlive the cursor.
class shared_buffer_cursor_t {
public:
    shared_buffer_cursor_t(const shared_buffer_t& buffer, uint32_t step, bool whole_steps);

    bool valid() const;
    shared_buffer_t current() const;  // up to step bytes at the position
    // False (without moving) at the end, or with whole_steps when the next
    // position would pass it.
    bool advance();
    uint32_t position() const { return position_; }

private:
    const shared_buffer_t* buffer_;
    uint32_t step_;
    bool whole_steps_;
    uint32_t position_ = 0;
};

}  // namespace base
