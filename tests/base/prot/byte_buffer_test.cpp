#include "base/prot/byte_buffer.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"

namespace base::prot {
namespace {

std::string unread_of(const byte_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.read_pointer()), b.readable());
}

// A full buffer of capacity 4096 whose first 96 bytes were consumed: 4000
// unread bytes with a known pattern, end at the capacity.
byte_buffer_t nearly_full() {
    byte_buffer_t b;
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    b.append(bytes.data(), uint32_t(bytes.size()));
    b.consume(96);
    return b;
}

bool holds_the_pattern(const byte_buffer_t& b) {
    const uint8_t* p = b.read_pointer();
    for (uint32_t i = 0; i < 4000; ++i)
        if (p[i] != uint8_t((i + 96) * 7))
            return false;
    return true;
}

TEST(byte_buffer_t, reserve_compacts_when_that_makes_room_and_grows_by_doubling_otherwise) {
    struct case_t {
        const char* name;
        uint32_t reserve;
        uint32_t capacity_after;
        bool moved_to_front;
    };
    const case_t cases[] = {
        {"nothing more", 0, 4096, false},
        {"90 fit after compaction", 90, 4096, true},
        {"compaction exactly fills", 96, 4096, true},
        {"one byte more grows", 97, 8192, true},
        {"200 grow once", 200, 8192, true},
        {"several doublings", 20000, 32768, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        byte_buffer_t b = nearly_full();
        const uint8_t* unread_before = b.read_pointer();
        uint8_t* w = b.reserve(c.reserve);
        EXPECT_EQ(b.capacity(), c.capacity_after);
        EXPECT_EQ(b.readable(), 4000u);
        EXPECT_TRUE(holds_the_pattern(b));
        EXPECT_EQ(w, b.read_pointer() + 4000);
        if (c.moved_to_front)
            EXPECT_NE(b.read_pointer(), unread_before);
        else
            EXPECT_EQ(b.read_pointer(), unread_before);
        std::memset(w, 0xee, c.reserve);  // the room is really there (ASan)
    }
}

TEST(byte_buffer_t, reserve_that_cannot_grow_throws_instead_of_giving_no_pointer) {
    struct case_t {
        const char* name;
        std::function<void()> run;
    };
    const case_t cases[] = {
        {"beyond 2^31",
         [] {
             byte_buffer_t b;
             b.append("x", 1);
             b.reserve(0x80000000u);
         }},
        {"near 2^32 (wrap-around)",
         [] {
             byte_buffer_t b;
             b.append("abc", 3);
             b.reserve(0xfffffffeu);
         }},
        {"moved-from buffer",
         [] {
             byte_buffer_t a;
             byte_buffer_t b(std::move(a));
             a.reserve(1);
         }},
        {"capacity 0",
         [] {
             byte_buffer_t b(0);
             b.append("x", 1);
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.run(), out_of_memory_exception_t);
    }
}

// A buffer over borrowed memory writes there and never frees, replaces
// or grows it (ASan would report a delete of the array or a write past
// it): a reserve beyond it throws and leaves the buffer as it was; moves
// and swaps carry the borrowing along.
TEST(byte_buffer_t, buffer_over_borrowed_memory_writes_there_and_never_grows) {
    uint8_t memory[16] = {};
    {
        byte_buffer_t b = byte_buffer_t::over(memory, 12);
        EXPECT_TRUE(b.is_borrowed());
        EXPECT_EQ(b.capacity(), 12u);
        EXPECT_TRUE(b.is_empty());
        b.append("hello", 5);
        EXPECT_EQ(b.read_pointer(), memory);
        EXPECT_THROW(b.reserve(8), out_of_memory_exception_t);
        EXPECT_THROW(b.append("1234567", 8), out_of_memory_exception_t);
        EXPECT_EQ(unread_of(b), "hello");
        EXPECT_EQ(b.capacity(), 12u);
        EXPECT_EQ(b.read_pointer(), memory);

        // Room made by dropping consumed bytes stays inside the memory.
        b.consume(3);
        EXPECT_EQ(b.reserve(10), memory + 2);
        EXPECT_EQ(unread_of(b), "lo");
        EXPECT_EQ(b.read_pointer(), memory);

        byte_buffer_t moved(std::move(b));
        EXPECT_TRUE(moved.is_borrowed());
        EXPECT_FALSE(b.is_borrowed());
        byte_buffer_t owned(8);
        owned.append("xy", 2);
        owned.swap(moved);
        EXPECT_TRUE(owned.is_borrowed());
        EXPECT_FALSE(moved.is_borrowed());
        EXPECT_EQ(unread_of(moved), "xy");
        moved = std::move(owned);
        EXPECT_EQ(unread_of(moved), "lo");
        EXPECT_TRUE(moved.is_borrowed());
        moved = byte_buffer_t(4);  // gives the memory back, frees nothing of it
        EXPECT_FALSE(moved.is_borrowed());
        moved.append("abcdefgh", 8);  // owned storage grows again
        EXPECT_EQ(moved.capacity(), 8u);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory), 2), "lo");
    for (uint32_t i = 12; i < 16; ++i)
        EXPECT_EQ(memory[i], 0) << i;
}

TEST(byte_buffer_t, move_and_swap_hand_over_storage_and_positions) {
    byte_buffer_t a(16);
    a.append("hello world", 11);
    a.consume(6);
    byte_buffer_t b(std::move(a));
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.readable(), 0u);
    EXPECT_TRUE(a.is_empty());
    EXPECT_EQ(unread_of(b), "world");
    EXPECT_EQ(b.capacity(), 16u);

    byte_buffer_t c(8);
    c.append("xy", 2);
    c.swap(b);
    EXPECT_EQ(unread_of(c), "world");
    EXPECT_EQ(unread_of(b), "xy");
    EXPECT_EQ(b.capacity(), 8u);

    c = std::move(b);
    EXPECT_EQ(unread_of(c), "xy");
    EXPECT_EQ(b.capacity(), 0u);
}

TEST(byte_buffer_t, peek_read_copy_consume_and_set_readable_work_on_the_unread_bytes) {
    byte_buffer_t b(8);
    b.append("abcdef", 6);
    b.consume(2);
    EXPECT_EQ(b.peek(4), b.read_pointer());
    EXPECT_EQ(b.peek(5), nullptr);

    char out[8] = {};
    EXPECT_EQ(b.read_copy(out, 2), 2u);
    EXPECT_EQ(std::string(out, 2), "cd");
    EXPECT_EQ(b.read_copy(out, 8), 4u);
    EXPECT_EQ(b.readable(), 4u);  // not consumed

    EXPECT_EQ(b.set_readable(1), 4u);
    EXPECT_EQ(unread_of(b), "c");
    EXPECT_EQ(b.set_readable(6), 1u);  // up to the capacity
    EXPECT_EQ(unread_of(b).substr(0, 4), "cdef");

    uint8_t* w = b.extend(0);
    EXPECT_EQ(w, b.read_pointer() + 6);
    b.reset();
    EXPECT_TRUE(b.is_empty());
    EXPECT_EQ(b.capacity(), 8u);
}

TEST(byte_buffer_t, append_to_copies_unread_bytes_to_another_buffer_or_itself) {
    byte_buffer_t source(4);
    source.append("..abc", 5);  // grows to 8
    source.consume(2);
    byte_buffer_t target(2);
    target.append("T", 1);
    EXPECT_EQ(source.append_to(target), 3u);
    EXPECT_EQ(unread_of(target), "Tabc");
    EXPECT_EQ(unread_of(source), "abc");

    // Onto itself, with growth in the middle of the copy.
    EXPECT_EQ(source.append_to(source), 3u);
    EXPECT_EQ(unread_of(source), "abcabc");
    EXPECT_EQ(source.append_to(source), 6u);
    EXPECT_EQ(unread_of(source), "abcabcabcabc");
}

TEST(byte_buffer_t, misuse_of_positions_ends_the_process) {
    struct case_t {
        const char* name;
        std::function<void()> run;
        const char* message;
    };
    const case_t cases[] = {
        {"consume more than unread",
         [] {
             byte_buffer_t b(8);
             b.append("ab", 2);
             b.consume(3);
         },
         "consume of 3 bytes with 2 unread"},
        {"commit past capacity",
         [] {
             byte_buffer_t b(8);
             b.reserve(4);
             b.commit(9);
         },
         "commit of 9 bytes at 0 overruns capacity 8"},
        {"set_readable past capacity",
         [] {
             byte_buffer_t b(8);
             b.append("ab", 2);
             b.consume(1);
             b.set_readable(8);
         },
         "set_readable of 8 bytes at 1 overruns capacity 8"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), c.message);
    }
}

}  // namespace
}  // namespace base::prot
