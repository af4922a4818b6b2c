#include "base/memory/arena.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"

namespace base {
namespace {

constexpr uint32_t mib = 1u << 20;

std::string message_of(mapped_arena_t& arena, uint32_t n) {
    try {
        arena.allocate(n);
    } catch (const invalid_argument_exception_t& e) {
        return e.what();
    }
    return "no exception";
}

TEST(mapped_arena_t, serves_exactly_the_total_then_refuses) {
    mapped_arena_t arena(256 * mib, 4096, 256 * mib, 4096);
    EXPECT_EQ(arena.block_size(), 4096u);
    auto* first = static_cast<uint8_t*>(arena.allocate(4096));
    uint8_t* last = first;
    for (uint32_t i = 1; i < 65536; ++i) {
        uint8_t* block = static_cast<uint8_t*>(arena.allocate(4096));
        ASSERT_EQ(block, last + 4096);
        last = block;
    }
    // Both ends are committed memory.
    first[0] = 1;
    last[4095] = 2;
    EXPECT_EQ(arena.handed_out(), 256 * mib);
    EXPECT_EQ(message_of(arena, 4096),
              "The invalid value \"1\" was passed as parameter \"index\".");
    EXPECT_EQ(arena.chunk_count(), 1u);

    arena.reset();
    EXPECT_EQ(arena.allocate(4096), first);
    EXPECT_EQ(first[0], 1);  // the first chunk keeps its pages
}

TEST(mapped_arena_t, initial_reservation_below_the_minimum_chunk_is_refused) {
    for (uint32_t initial : {0u, 4095u}) {
        SCOPED_TRACE(initial);
        try {
            mapped_arena_t arena(mib, 4096, initial, 4096);
            ADD_FAILURE() << "no exception";
        } catch (const invalid_argument_exception_t& e) {
            EXPECT_STREQ(e.what(), "The invalid value \"0\" was passed as parameter \"index\".");
        }
    }
}

// Total 64 KiB over an initial 16 KiB: a second chunk of 48 KiB follows.
class growing_arena_test : public testing::Test {
protected:
    static constexpr uint32_t block = 4096;
    mapped_arena_t arena_{65536, 4096, 16384, block};

    // Serves `n` blocks, each written whole.
    void fill(uint32_t n, uint8_t value) {
        for (uint32_t i = 0; i < n; ++i) {
            void* p = arena_.allocate(block);
            std::memset(p, value, block);
            blocks_[handed_++] = static_cast<uint8_t*>(p);
        }
    }

    uint8_t* blocks_[16] = {};
    uint32_t handed_ = 0;
};

TEST_F(growing_arena_test, grows_once_then_refuses_uncommitted_memory) {
    fill(4, 0x11);
    EXPECT_EQ(arena_.chunk_count(), 1u);
    fill(12, 0x22);
    EXPECT_EQ(arena_.chunk_count(), 2u);
    EXPECT_EQ(arena_.reserved(), 65536u);
    EXPECT_EQ(message_of(arena_, block),
              "The invalid value \"2\" was passed as parameter \"index\".");
    EXPECT_EQ(arena_.chunk_count(), 2u);  // no chunk reserved past the total
}

TEST_F(growing_arena_test, reset_drops_later_chunks_and_trim_unmaps_them) {
    fill(16, 0x33);
    uint8_t* second_chunk_block = blocks_[4];
    arena_.reset();
    EXPECT_EQ(arena_.handed_out(), 0u);
    handed_ = 0;
    fill(5, 0x44);  // into the second chunk again
    EXPECT_EQ(blocks_[4], second_chunk_block);
    // The pages were given back: the rest of the chunk reads as zeros.
    uint8_t* untouched = second_chunk_block + block;
    arena_.allocate(block);
    EXPECT_EQ(untouched[0], 0);
    EXPECT_EQ(untouched[block - 1], 0);

    arena_.reset();
    arena_.trim();
    EXPECT_EQ(arena_.chunk_count(), 1u);
    EXPECT_EQ(arena_.reserved(), 16384u);
    handed_ = 0;
    fill(16, 0x55);  // grows again
    EXPECT_EQ(arena_.chunk_count(), 2u);
}

TEST(mapped_arena_t, reserve_respects_the_minimum_chunk) {
    mapped_arena_t arena(mib, 8192, 8192, 8192);
    arena.reserve(4096);
    arena.reserve(0);
    EXPECT_EQ(arena.chunk_count(), 1u);
    arena.reserve(16384);
    EXPECT_EQ(arena.chunk_count(), 2u);
    EXPECT_EQ(arena.reserved(), 24576u);
}

// A block that would cross the end of its chunk is a fault of the caller.
TEST(mapped_arena_t, block_crossing_its_chunk_explodes) {
    struct case_t {
        const char* name;
        void (*run)();
    };
    const case_t cases[] = {
        {"larger than the chunk",
         [] {
             mapped_arena_t arena(8192, 4096, 4096, 4096);
             arena.allocate(4097);
         }},
        {"larger than the rest",
         [] {
             mapped_arena_t arena(8192, 4096, 8192, 4096);
             arena.allocate(4096);
             arena.allocate(6000);
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), "does not fit");
    }
}

}  // namespace
}  // namespace base
