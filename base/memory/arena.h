// base/memory/arena.h: a bump allocator over address space reserved up front with
// mmap and committed chunk by chunk.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log/log.h"  // held by value

namespace base {

// Serves blocks in order from its chunks; serving is a few additions, with
// a system call only at chunk boundaries. Chunk 0 (the initial
// reservation) is committed from construction on; a further chunk of
// (total - initial) bytes is reserved when the first one is used up and
// committed when reached. Blocks must tile each chunk exactly (a block
// never crosses the end of its chunk). Pointers become invalid at reset
// (the memory is reused) and at trim or destruction (the memory is gone).
// Failures of mmap, mprotect and madvise are logged at level explode. No
// lock: one thread at a time.
class mapped_arena_t {
public:
    // Sizes in bytes. `block_size` is kept for the caller. An initial
    // reservation that is 0 or below `min_chunk` throws
    // invalid_argument_exception_t ("index", 0).
    mapped_arena_t(uint32_t total, uint32_t min_chunk, uint32_t initial, uint32_t block_size);
    mapped_arena_t(const mapped_arena_t&) = delete;
    mapped_arena_t& operator=(const mapped_arena_t&) = delete;
    ~mapped_arena_t();

    // The next n bytes. When no committed chunk is left (the total has been
    // handed out) throws invalid_argument_exception_t ("index", chunk
    // index). A block that does not fit in the rest of its chunk is logged
    // at level explode.
    void* allocate(uint32_t n);
    // Everything may be handed out again from the first address; the pages
    // of every chunk but the first go back to the system (the address space
    // stays reserved).
    void reset();
    // Unmaps the chunks beyond those covering the initial reservation. Call
    // after reset.
    void trim();
    // Adds a reserved chunk of `size` bytes when it is at least the minimum
    // chunk size.
    void reserve(uint32_t size);

    uint32_t block_size() const { return block_size_; }
    uint32_t total() const { return total_; }
    uint32_t handed_out() const { return handed_out_; }
    uint32_t reserved() const { return reserved_; }
    uint32_t chunk_count() const { return uint32_t(chunks_.size()); }

private:
    struct chunk_t {
        uint8_t* address;
        uint32_t size;
    };

    void commit(const chunk_t& chunk) const;
    void decommit(const chunk_t& chunk) const;
    void unmap(const chunk_t& chunk) const;

    logger_t logger_;
    uint32_t total_;
    uint32_t min_chunk_;
    uint32_t initial_;
    uint32_t block_size_;
    uint32_t handed_out_ = 0;
    uint32_t current_ = 0;   // index of the chunk being served
    uint32_t offset_ = 0;    // in that chunk
    uint32_t reserved_ = 0;  // bytes in all chunks
    std::vector<chunk_t> chunks_;
};

}  // namespace base
