// base/memory/block_pool.h: fixed-size blocks from one preallocated slab, handed
// out and taken back in constant time through a free list of indices.
#pragma once

#include <cstdint>

#include "base/log/log.h"  // held by value

namespace base {

// The free list always keeps its last block: a pool of N blocks hands out
// at most N - 1 at a time. Blocks freed last are handed out first. No
// lock: one thread at a time, or a caller that locks around it.
class block_pool_t {
public:
    // `count` >= 1 and `block_size` >= 1, else invalid_argument_exception_t
    // ("count", "block_size"). A slab that cannot be allocated throws
    // out_of_memory_exception_t. Blocks are 64-byte aligned when
    // `block_size` is a multiple of 64.
    block_pool_t(uint32_t count, uint32_t block_size);
    block_pool_t(const block_pool_t&) = delete;
    block_pool_t& operator=(const block_pool_t&) = delete;
    ~block_pool_t();

    // A free block. Exhaustion is a fault of the caller's sizing and is
    // logged at level explode.
    void* allocate();
    // Returns a block to the front of the free list. A pointer outside the
    // slab, inside a block, or to a block that is not handed out is logged
    // at level explode.
    void free(void* block);
    // Every block free again, in index order; blocks handed out become
    // invalid.
    void reset();
    // Builds the pool again with new sizes (contents and blocks handed out
    // are dropped); throws as the constructor does, leaving the pool as it
    // was.
    void resize(uint32_t count, uint32_t block_size);

    uint32_t count() const { return count_; }
    uint32_t block_size() const { return block_size_; }
    uint32_t used() const { return used_; }

private:
    static constexpr uint32_t end_of_list = 0xFFFFFFFF;

    void build_free_list();

    logger_t logger_;
    uint32_t count_ = 0;
    uint32_t block_size_ = 0;
    uint32_t used_ = 0;
    uint8_t* slab_ = nullptr;    // owned, count x block_size bytes
    uint32_t* links_ = nullptr;  // owned, count entries
    uint32_t first_free_ = 0;
    uint32_t last_ = 0;
};

}  // namespace base
