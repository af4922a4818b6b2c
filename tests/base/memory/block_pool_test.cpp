#include "base/memory/block_pool.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"

namespace base {
namespace {

TEST(block_pool_t, serves_all_but_the_last_block_without_overlap) {
    block_pool_t pool(4, 100);
    std::set<uint8_t*> seen;
    for (int i = 0; i < 3; ++i) {
        auto* block = static_cast<uint8_t*>(pool.allocate());
        ASSERT_NE(block, nullptr);
        std::memset(block, i, 100);  // whole block writable (ASan checks)
        seen.insert(block);
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(pool.used(), 3u);
    // Blocks are 100 bytes apart inside one slab.
    EXPECT_EQ(*seen.rbegin() - *seen.begin(), 200);
}

TEST(block_pool_t, freed_blocks_come_back_first) {
    block_pool_t pool(8, 64);
    void* a = pool.allocate();
    void* b = pool.allocate();
    pool.free(a);
    EXPECT_EQ(pool.used(), 1u);
    EXPECT_EQ(pool.allocate(), a);
    pool.free(b);
    pool.free(a);
    EXPECT_EQ(pool.allocate(), a);  // last freed, first served
    EXPECT_EQ(pool.allocate(), b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
}

TEST(block_pool_t, reset_and_resize_rebuild_the_free_list) {
    block_pool_t pool(3, 16);
    void* first = pool.allocate();
    pool.allocate();
    pool.reset();
    EXPECT_EQ(pool.used(), 0u);
    EXPECT_EQ(pool.allocate(), first);  // index order again
    pool.resize(5, 32);
    EXPECT_EQ(pool.count(), 5u);
    EXPECT_EQ(pool.block_size(), 32u);
    EXPECT_EQ(pool.used(), 0u);
    for (int i = 0; i < 4; ++i)
        std::memset(pool.allocate(), 0xab, 32);
    EXPECT_EQ(pool.used(), 4u);
}

TEST(block_pool_t, refuses_empty_sizes) {
    EXPECT_THROW(block_pool_t(0, 16), invalid_argument_exception_t);
    EXPECT_THROW(block_pool_t(4, 0), invalid_argument_exception_t);
    block_pool_t pool(2, 8);
    EXPECT_THROW(pool.resize(0, 8), invalid_argument_exception_t);
    EXPECT_EQ(pool.count(), 2u);  // unchanged
}

// Exhaustion and every pointer that is not a block in use end the process.
TEST(block_pool_t, misuse_explodes) {
    struct case_t {
        const char* name;
        void (*run)();
        const char* message;
    };
    const case_t cases[] = {
        {"fourth of four",
         [] {
             block_pool_t pool(4, 8);
             for (int i = 0; i < 4; ++i)
                 pool.allocate();
         },
         "pool exhausted"},
        {"one block pool",
         [] {
             block_pool_t pool(1, 8);
             pool.allocate();
         },
         "pool exhausted"},
        {"below the slab",
         [] {
             block_pool_t pool(4, 8);
             auto* block = static_cast<uint8_t*>(pool.allocate());
             pool.free(block - 1);
         },
         "below the slab"},
        {"past the slab",
         [] {
             block_pool_t pool(4, 8);
             auto* block = static_cast<uint8_t*>(pool.allocate());
             pool.free(block + 4 * 8);
         },
         "not a block of the slab"},
        {"inside a block",
         [] {
             block_pool_t pool(4, 8);
             auto* block = static_cast<uint8_t*>(pool.allocate());
             pool.free(block + 3);
         },
         "not a block of the slab"},
        {"double free",
         [] {
             block_pool_t pool(4, 8);
             void* a = pool.allocate();
             pool.allocate();
             pool.free(a);
             pool.free(a);
         },
         "freed while not in use"},
        {"never handed out",
         [] {
             block_pool_t pool(4, 8);
             auto* block = static_cast<uint8_t*>(pool.allocate());
             pool.free(block + 8);
         },
         "freed while not in use"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), c.message);
    }
}

}  // namespace
}  // namespace base
