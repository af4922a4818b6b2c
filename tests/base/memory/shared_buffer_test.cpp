#include "base/memory/shared_buffer.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/memory/memory.h"

namespace base {
namespace {

shared_buffer_t bytes_of(const std::string& text) {
    return shared_buffer_t::from_bytes(text.data(), uint32_t(text.size()));
}

std::string text_of(const shared_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(shared_buffer_t, block_constructors_clamp_offset_and_length_to_the_capacity) {
    shared_buffer_t owner = bytes_of("0123456789");
    buffer_block_t* block = owner.block();
    struct case_t {
        const char* name;
        shared_buffer_t made;
        uint32_t offset, length;
    };
    const case_t cases[] = {
        {"adopt", shared_buffer_t(block), 0, 10},
        {"from offset", shared_buffer_t(block, 3), 3, 7},
        {"from offset at end", shared_buffer_t(block, 10), 10, 0},
        {"from offset past end", shared_buffer_t(block, 99), 10, 0},
        {"range inside", shared_buffer_t(block, 2, 5), 2, 5},
        {"range longer than rest", shared_buffer_t(block, 8, 5), 8, 2},
        {"range past end", shared_buffer_t(block, 12, 5), 10, 0},
        {"range at huge offset", shared_buffer_t(block, 0xffffffff, 0xffffffff), 10, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.made.has_storage());
        EXPECT_EQ(c.made.block(), block);
        EXPECT_EQ(c.made.offset(), c.offset);
        EXPECT_EQ(c.made.size(), c.length);
    }
    // The owner plus one reference per case.
    EXPECT_EQ(block->count.load(), 1 + int32_t(std::size(cases)));
}

TEST(shared_buffer_t, slices_share_the_block_and_clamp) {
    // Source is the 6-byte view "234567" at offset 2 of a 10-byte block.
    shared_buffer_t whole = bytes_of("0123456789");
    shared_buffer_t source = whole.slice_range(2, 6);
    ASSERT_EQ(text_of(source), "234567");
    struct case_t {
        const char* name;
        shared_buffer_t made;
        uint32_t offset;
        const char* text;
    };
    const case_t cases[] = {
        {"slice inside", source.slice(1), 3, "34567"},
        {"slice at length", source.slice(6), 8, ""},
        {"slice beyond source, inside block", source.slice(7), 9, ""},
        {"slice beyond block", source.slice(50), 10, ""},
        {"slice at wrap-around distance", source.slice(0xfffffffe), 10, ""},
        {"range inside", source.slice_range(1, 2), 3, "34"},
        {"range count larger than rest", source.slice_range(4, 100), 6, "67"},
        {"range from at length", source.slice_range(6, 3), 8, ""},
        {"range beyond block", source.slice_range(20, 3), 10, ""},
        {"range zero count", source.slice_range(0, 0), 2, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.made.has_storage());
        EXPECT_EQ(c.made.block(), whole.block());
        EXPECT_EQ(c.made.offset(), c.offset);
        EXPECT_EQ(text_of(c.made), c.text);
        EXPECT_LE(uint64_t(c.made.offset()) + c.made.size(), whole.block()->capacity);
    }

    shared_buffer_t none;
    EXPECT_FALSE(none.slice(3).has_storage());
    EXPECT_FALSE(none.slice_range(0, 3).has_storage());
}

TEST(shared_buffer_t, a_write_through_one_view_is_seen_by_all_but_not_by_a_clone) {
    shared_buffer_t a = bytes_of("abcdef");
    shared_buffer_t view = a.slice(2);
    shared_buffer_t copy = a;
    shared_buffer_t deep = shared_buffer_t::clone(a);
    EXPECT_NE(deep.block(), a.block());
    view.data()[0] = 'X';
    EXPECT_EQ(text_of(a), "abXdef");
    EXPECT_EQ(text_of(copy), "abXdef");
    EXPECT_EQ(text_of(deep), "abcdef");
}

TEST(shared_buffer_t, equality_distinguishes_storage_from_none) {
    shared_buffer_t none_a, none_b;
    shared_buffer_t empty = shared_buffer_t::empty_buffer();
    shared_buffer_t abc = bytes_of("abc");
    shared_buffer_t abd = bytes_of("abd");
    shared_buffer_t abc2 = bytes_of("xabc").slice(1);
    struct case_t {
        const char* name;
        const shared_buffer_t& a;
        const shared_buffer_t& b;
        bool equal;
    };
    const case_t cases[] = {
        {"both without storage", none_a, none_b, true},
        {"zero length with storage vs none", empty, none_a, false},
        {"none vs zero length with storage", none_a, empty, false},
        {"same bytes other blocks and offsets", abc, abc2, true},
        {"different bytes", abc, abd, false},
        {"prefix", abc, bytes_of("ab"), false},
        {"two empty buffers with storage", empty, shared_buffer_t(uint32_t(0)), true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.equals(c.b), c.equal);
        EXPECT_EQ(c.a.not_equals(c.b), !c.equal);
    }
}

TEST(shared_buffer_t, concat_and_join_copy_only_parts_with_storage) {
    shared_buffer_t none;
    shared_buffer_t ab = bytes_of("ab"), cd = bytes_of("xcdx").slice_range(1, 2), e = bytes_of("e");

    shared_buffer_t only_first = shared_buffer_t::concat(ab, none);
    EXPECT_NE(only_first.block(), ab.block());
    EXPECT_EQ(text_of(only_first), "ab");
    EXPECT_EQ(text_of(shared_buffer_t::concat3(ab, cd, e)), "abcde");
    EXPECT_EQ(text_of(shared_buffer_t::concat4(none, e, cd, ab)), "ecdab");
    const shared_buffer_t parts[] = {cd, none, ab, shared_buffer_t::empty_buffer(), e};
    EXPECT_EQ(text_of(shared_buffer_t::join(parts)), "cdabe");

    shared_buffer_t nothing = shared_buffer_t::concat(none, none);
    EXPECT_TRUE(nothing.has_storage());
    EXPECT_EQ(nothing.size(), 0u);
}

TEST(shared_buffer_t, truncate_and_bounded_copies_clamp_to_the_length) {
    shared_buffer_t b = bytes_of("abcdef");
    b.truncate(10);
    EXPECT_EQ(b.size(), 6u);
    b.truncate(4);
    EXPECT_EQ(text_of(b), "abcd");

    char out[8] = {};
    EXPECT_EQ(b.copy_to_bounded(out, 2), 2u);
    EXPECT_EQ(std::string(out, 2), "ab");
    std::memset(out, '-', sizeof out);
    EXPECT_EQ(b.copy_to_bounded(out, 8), 4u);
    EXPECT_EQ(std::string(out, 8), "abcd----");
    EXPECT_EQ(b.copy_to(out), 4u);

    b.copy_from_bounded("WXYZ1234", 8);  // only 4 fit
    EXPECT_EQ(text_of(b), "WXYZ");
    b.copy_from_bounded("q", 1);
    EXPECT_EQ(text_of(b), "qXYZ");
    b.copy_from("1234");
    EXPECT_EQ(text_of(b), "1234");
}

TEST(shared_buffer_t, wipe_zeroes_the_whole_block_behind_every_view) {
    shared_buffer_t whole = bytes_of("secret!!");
    shared_buffer_t middle = whole.slice_range(2, 3);
    middle.wipe();
    EXPECT_EQ(text_of(whole), std::string(8, '\0'));

    shared_buffer_t none;
    none.wipe();  // no storage: nothing to do, no crash
    EXPECT_FALSE(none.has_storage());
}

TEST(shared_buffer_t, the_empty_buffer_has_storage_and_no_bytes) {
    shared_buffer_t a = shared_buffer_t::empty_buffer();
    shared_buffer_t b = shared_buffer_t::empty_buffer();
    EXPECT_TRUE(a.has_storage());
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.block(), b.block());
}

TEST(shared_buffer_t, assignment_and_move_keep_block_counts_right) {
    shared_buffer_t a = bytes_of("abc");
    shared_buffer_t b = bytes_of("defgh").slice(1);
    buffer_block_t* block_a = a.block();
    buffer_block_t* block_b = b.block();
    EXPECT_EQ(block_b->count.load(), 1);  // the temporary was released

    a = b;  // block_a freed here (ASan reports a leak otherwise)
    EXPECT_EQ(a.block(), block_b);
    EXPECT_EQ(a.offset(), 1u);
    EXPECT_EQ(text_of(a), "efgh");
    EXPECT_EQ(block_b->count.load(), 2);
    (void)block_a;

    shared_buffer_t& alias = a;
    a = alias;
    EXPECT_EQ(block_b->count.load(), 2);

    shared_buffer_t c = std::move(a);
    EXPECT_FALSE(a.has_storage());
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(block_b->count.load(), 2);

    c.reset();
    EXPECT_EQ(block_b->count.load(), 1);
    EXPECT_FALSE(c.has_storage());
}

TEST(shared_buffer_t, impossible_block_sizes_throw_out_of_memory) {
    // A 32-bit length near 2^32 must not wrap to a tiny block.
    EXPECT_THROW(buffer_block_t::allocate(0xfffffff0u), out_of_memory_exception_t);
    EXPECT_THROW(buffer_block_t::allocate(0xffffffffu), out_of_memory_exception_t);
    EXPECT_THROW(mem_alloc_block(16, 0xffffffffu - 15), out_of_memory_exception_t);
    try {
        buffer_block_t::allocate(0xfffffff5u);
        FAIL() << "no exception";
    } catch (const exception_t& e) {
        EXPECT_STREQ(e.what(), "The program ran out of memory.");
    }
    // The largest size that still fits is accepted by the size check; only
    // a real allocation failure would refuse it, so it is not tried here.
}

TEST(shared_buffer_t, mem_alloc_aligned_raises_small_alignments_to_eight) {
    for (uint32_t alignment : {0u, 1u, 2u, 8u, 64u, 4096u}) {
        SCOPED_TRACE(alignment);
        void* p = mem_alloc_aligned(24, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (alignment < 8 ? 8 : alignment), 0u);
        mem_free(p);
    }
    buffer_block_t* block = buffer_block_t::allocate(5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    EXPECT_EQ(block->data(), reinterpret_cast<uint8_t*>(block) + 16);
    EXPECT_EQ(block->count.load(), 0);
    shared_buffer_t owner(block);  // frees it
}

TEST(shared_buffer_t, two_threads_releasing_the_last_copies_free_the_block_once) {
    // ASan reports a double free or a leak, TSan a race on the count.
    for (int round = 0; round < 300; ++round) {
        auto* first = new shared_buffer_t(uint32_t(64));
        auto* second = new shared_buffer_t(first->slice(8));
        ASSERT_EQ(first->block()->count.load(), 2);
        std::atomic<bool> go{false};
        std::thread a([&] {
            while (!go.load(std::memory_order_acquire)) {}
            delete first;
        });
        std::thread b([&] {
            while (!go.load(std::memory_order_acquire)) {}
            delete second;
        });
        go.store(true, std::memory_order_release);
        a.join();
        b.join();
    }
}

TEST(shared_buffer_t, a_buffer_copied_on_one_thread_while_assigned_on_another_stays_consistent) {
    shared_buffer_t x = bytes_of("xxxx");
    shared_buffer_t y = bytes_of("yyyy");
    shared_buffer_t shared = x;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            shared.assign_storage(i % 2 ? x : y);
    });
    // Cross-assignment of two buffers from two threads must not deadlock.
    shared_buffer_t p = x, q = y;
    std::thread cross([&] {
        while (!stop.load())
            q.assign_storage(p);
    });
    for (int i = 0; i < 20000; ++i) {
        shared_buffer_t seen(shared);
        p.assign_storage(q);
        EXPECT_TRUE(seen.block() == x.block() || seen.block() == y.block());
    }
    stop.store(true);
    writer.join();
    cross.join();
    EXPECT_EQ(x.block()->count.load() + y.block()->count.load(), 2 + 3);
}

TEST(shared_buffer_cursor_t, walks_in_steps_with_and_without_whole_steps) {
    shared_buffer_t ten = bytes_of("0123456789");
    struct step_t {
        uint32_t position;
        bool valid;
        const char* current;
        bool advances;
    };
    struct case_t {
        const char* name;
        bool whole;
        std::vector<step_t> steps;
    };
    const case_t cases[] = {
        {"whole steps stop before the tail",
         true,
         {{0, true, "0123", true},
          {4, true, "4567", true},
          {8, false, "89", false},
          {8, false, "89", false}}},
        {"partial steps visit the tail",
         false,
         {{0, true, "0123", true},
          {4, true, "4567", true},
          {8, true, "89", true},
          {12, false, "", false}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        shared_buffer_cursor_t cursor(ten, 4, c.whole);
        for (const step_t& s : c.steps) {
            SCOPED_TRACE(s.position);
            EXPECT_EQ(cursor.position(), s.position);
            EXPECT_EQ(cursor.valid(), s.valid);
            EXPECT_EQ(text_of(cursor.current()), s.current);
            EXPECT_EQ(cursor.advance(), s.advances);
        }
    }
    shared_buffer_t none;
    shared_buffer_cursor_t empty(none, 4, false);
    EXPECT_FALSE(empty.valid());
    EXPECT_FALSE(empty.advance());
}

TEST(zero_bytes, clears_exactly_the_range) {
    uint8_t secret[5] = {1, 2, 3, 4, 5};
    zero_bytes(secret + 1, 3);
    EXPECT_EQ(secret[0], 1);
    EXPECT_EQ(secret[1] | secret[2] | secret[3], 0);
    EXPECT_EQ(secret[4], 5);
}

}  // namespace
}  // namespace base
