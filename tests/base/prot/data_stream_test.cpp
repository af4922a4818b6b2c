// Data readers and writers of both byte orders: wire bytes, round trips,
// the sticky failure rules and truncated records.
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/text/string.h"

namespace base::prot {
namespace {

using bytes_t = std::vector<uint8_t>;

bytes_t unread_of(const byte_buffer_t& b) {
    return bytes_t(b.read_pointer(), b.read_pointer() + b.readable());
}

enum order_t { big, little };

std::unique_ptr<data_writer_t> writer_for(order_t order, byte_buffer_t& target) {
    if (order == big)
        return std::make_unique<data_writer_be_t>(target);
    return std::make_unique<data_writer_le_t>(target);
}

std::unique_ptr<data_reader_t> reader_for(order_t order, const bytes_t& bytes) {
    if (order == big)
        return std::make_unique<data_reader_be_t>(bytes.data(), uint32_t(bytes.size()));
    return std::make_unique<data_reader_le_t>(bytes.data(), uint32_t(bytes.size()));
}

const char* order_name(order_t order) { return order == big ? "big-endian" : "little-endian"; }

// ---- wire bytes of every field type, both orders ----

struct field_case_t {
    const char* name;
    std::function<void(data_writer_t&)> write;
    bytes_t be, le;
    // Reads the field back and checks the value.
    std::function<void(data_reader_t&)> read_back;
};

template <typename T>
std::function<void(data_reader_t&)> expect_read(void (data_reader_t::*read)(T&), T expected) {
    return [read, expected](data_reader_t& r) {
        T out{};
        (r.*read)(out);
        EXPECT_EQ(out, expected);
    };
}

std::function<void(data_reader_t&)> expect_text(const char* expected) {
    return [expected](data_reader_t& r) {
        string_t out;
        r.read_sized_string(out);
        EXPECT_STREQ(out.c_str(), expected);
    };
}

const std::vector<field_case_t>& field_cases() {
    static const std::vector<field_case_t> cases = {
        {"bool true",
         [](data_writer_t& w) { w.write_bool(true); },
         {0x01},
         {0x01},
         expect_read(&data_reader_t::read_bool, true)},
        {"bool false",
         [](data_writer_t& w) { w.write_bool(false); },
         {0x00},
         {0x00},
         expect_read(&data_reader_t::read_bool, false)},
        {"u8",
         [](data_writer_t& w) { w.write_u8(0xab); },
         {0xab},
         {0xab},
         expect_read(&data_reader_t::read_u8, uint8_t(0xab))},
        {"i8 negative",
         [](data_writer_t& w) { w.write_i8(-2); },
         {0xfe},
         {0xfe},
         expect_read(&data_reader_t::read_i8, int8_t(-2))},
        {"u16",
         [](data_writer_t& w) { w.write_u16(0x1234); },
         {0x12, 0x34},
         {0x34, 0x12},
         expect_read(&data_reader_t::read_u16, uint16_t(0x1234))},
        {"i16 negative",
         [](data_writer_t& w) { w.write_i16(-2); },
         {0xff, 0xfe},
         {0xfe, 0xff},
         expect_read(&data_reader_t::read_i16, int16_t(-2))},
        {"u32",
         [](data_writer_t& w) { w.write_u32(0x12345678); },
         {0x12, 0x34, 0x56, 0x78},
         {0x78, 0x56, 0x34, 0x12},
         expect_read(&data_reader_t::read_u32, uint32_t(0x12345678))},
        {"i32 minimum",
         [](data_writer_t& w) { w.write_i32(std::numeric_limits<int32_t>::min()); },
         {0x80, 0, 0, 0},
         {0, 0, 0, 0x80},
         expect_read(&data_reader_t::read_i32, std::numeric_limits<int32_t>::min())},
        {"u64",
         [](data_writer_t& w) { w.write_u64(0x0102030405060708ull); },
         {1, 2, 3, 4, 5, 6, 7, 8},
         {8, 7, 6, 5, 4, 3, 2, 1},
         expect_read(&data_reader_t::read_u64, uint64_t(0x0102030405060708ull))},
        {"i64 minus one", [](data_writer_t& w) { w.write_i64(-1); }, bytes_t(8, 0xff),
         bytes_t(8, 0xff), expect_read(&data_reader_t::read_i64, int64_t(-1))},
        {"float",
         [](data_writer_t& w) { w.write_float(-2.5f); },
         {0xc0, 0x20, 0, 0},
         {0, 0, 0x20, 0xc0},
         expect_read(&data_reader_t::read_float, -2.5f)},
        {"string",
         [](data_writer_t& w) { w.write_string("ab"); },
         {0, 0, 0, 2, 'a', 'b'},
         {2, 0, 0, 0, 'a', 'b'},
         expect_text("ab")},
        {"empty string",
         [](data_writer_t& w) { w.write_string(""); },
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         expect_text("")},
        {"sized string width 32",
         [](data_writer_t& w) { w.write_sized_string("ab", 32); },
         {0, 0, 0, 2, 'a', 'b'},
         {2, 0, 0, 0, 'a', 'b'},
         expect_text("ab")},
        {"sized string width 16",
         [](data_writer_t& w) { w.write_sized_string("abc", 16); },
         {0, 3, 'a', 'b', 'c'},
         {3, 0, 'a', 'b', 'c'},
         [](data_reader_t& r) {
             uint16_t n = 0;
             string_t s;
             r.read_u16(n);
             r.read_text(s, n);
             EXPECT_STREQ(s.c_str(), "abc");
         }},
        {"sized string width 8, 255 bytes",
         [](data_writer_t& w) { w.write_sized_string(string_t(std::string(255, 'z').c_str()), 8); },
         [] {
             bytes_t b(256, 'z');
             b[0] = 255;
             return b;
         }(),
         [] {
             bytes_t b(256, 'z');
             b[0] = 255;
             return b;
         }(),
         [](data_reader_t& r) {
             uint8_t n = 0;
             string_t s;
             r.read_u8(n);
             r.read_text(s, n);
             EXPECT_EQ(s.length(), 255u);
         }},
        {"pair",
         [](data_writer_t& w) {
             w.write_pair({7, 0x1122334455667788ull});
         },
         {0, 0, 0, 7, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         {7, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
         [](data_reader_t& r) {
             pair_u32_u64_t p;
             r.read_pair(p);
             EXPECT_EQ(p.first, 7u);
             EXPECT_EQ(p.second, 0x1122334455667788ull);
         }},
        {"varint i32 minus one",
         [](data_writer_t& w) { w.write_varint_i32(-1); },
         {0xff, 0xff, 0xff, 0xff, 0x0f},
         {0xff, 0xff, 0xff, 0xff, 0x0f},
         expect_read(&data_reader_t::read_varint_i32, int32_t(-1))},
        {"varint64 read as i64",
         [](data_writer_t& w) { w.write_varint64(uint64_t(-5)); },
         {0xfb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
         {0xfb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
         expect_read(&data_reader_t::read_varint_i64, int64_t(-5))},
        {"shared buffer",
         [](data_writer_t& w) { w.write_shared_buffer(shared_buffer_t::from_bytes("xyz", 3)); },
         {0, 0, 0, 3, 'x', 'y', 'z'},
         {3, 0, 0, 0, 'x', 'y', 'z'},
         [](data_reader_t& r) {
             shared_buffer_t out;
             r.read_shared_buffer(out);
             EXPECT_TRUE(out.equals(shared_buffer_t::from_bytes("xyz", 3)));
         }},
        {"shared buffer without storage",
         [](data_writer_t& w) { w.write_shared_buffer(shared_buffer_t()); },
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         [](data_reader_t& r) {
             shared_buffer_t out;
             r.read_shared_buffer(out);
             EXPECT_TRUE(out.has_storage());
             EXPECT_EQ(out.size(), 0u);
         }},
        {"byte buffer with consumed bytes",
         [](data_writer_t& w) {
             byte_buffer_t source(8);
             source.append("--pq", 4);
             source.consume(2);
             w.write_byte_buffer(source);
             EXPECT_EQ(source.readable(), 2u);  // not consumed
         },
         {0, 0, 0, 2, 'p', 'q'},
         {2, 0, 0, 0, 'p', 'q'},
         [](data_reader_t& r) {
             byte_buffer_t out(4);
             out.append("old", 3);
             r.read_byte_buffer(out);
             EXPECT_EQ(unread_of(out), (bytes_t{'p', 'q'}));
         }},
        {"raw bytes",
         [](data_writer_t& w) { w.write_bytes("rs", 2); },
         {'r', 's'},
         {'r', 's'},
         [](data_reader_t& r) {
             char out[2] = {};
             r.read_bytes(out, 2);
             EXPECT_EQ(std::string(out, 2), "rs");
         }},
    };
    return cases;
}

TEST(data_writer_t, writes_each_field_type_in_both_byte_orders) {
    for (order_t order : {big, little}) {
        for (const field_case_t& c : field_cases()) {
            SCOPED_TRACE(std::string(order_name(order)) + ": " + c.name);
            byte_buffer_t target(2);  // small, so writes also grow it
            auto w = writer_for(order, target);
            c.write(*w);
            EXPECT_EQ(unread_of(target), order == big ? c.be : c.le);
            EXPECT_EQ(w->tell(), target.readable());
        }
    }
}

TEST(data_reader_t, reads_each_field_type_back_in_both_byte_orders) {
    for (order_t order : {big, little}) {
        for (const field_case_t& c : field_cases()) {
            SCOPED_TRACE(std::string(order_name(order)) + ": " + c.name);
            const bytes_t& wire = order == big ? c.be : c.le;
            // An exact-size copy: a read past the end is an ASan report.
            auto exact = std::make_unique<uint8_t[]>(wire.size());
            std::memcpy(exact.get(), wire.data(), wire.size());
            std::unique_ptr<data_reader_t> r;
            if (order == big)
                r = std::make_unique<data_reader_be_t>(exact.get(), uint32_t(wire.size()));
            else
                r = std::make_unique<data_reader_le_t>(exact.get(), uint32_t(wire.size()));
            c.read_back(*r);
            EXPECT_FALSE(r->failed());
            EXPECT_EQ(r->position(), wire.size());
            EXPECT_EQ(r->remaining(), 0u);
        }
    }
}

// ---- varints ----

TEST(data_writer_t, encodes_varints_minimally) {
    struct case_t {
        uint64_t value;
        bytes_t wire;
    };
    const case_t cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x80, 0x01}},
        {300, {0xac, 0x02}},
        {16383, {0xff, 0x7f}},
        {16384, {0x80, 0x80, 0x01}},
        {0xffffffffu, {0xff, 0xff, 0xff, 0xff, 0x0f}},
        {0x100000000ull, {0x80, 0x80, 0x80, 0x80, 0x10}},
        {~0ull, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
    };
    for (order_t order : {big, little}) {
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(order_name(order)) + " " + std::to_string(c.value));
            byte_buffer_t target;
            auto w = writer_for(order, target);
            if (c.value <= 0xffffffffu) {
                w->write_varint(uint32_t(c.value));
                EXPECT_EQ(unread_of(target), c.wire);
                EXPECT_EQ(varint_size(uint32_t(c.value)), c.wire.size());
                uint32_t out = 0;
                auto r = reader_for(order, c.wire);
                r->read_varint(out);
                EXPECT_EQ(out, c.value);
                target.reset();
            }
            w->write_varint64(c.value);
            EXPECT_EQ(unread_of(target), c.wire);
            uint64_t out64 = 0;
            auto r = reader_for(order, c.wire);
            r->read_varint64(out64);
            EXPECT_EQ(out64, c.value);
            EXPECT_EQ(r->position(), c.wire.size());
            EXPECT_FALSE(r->failed());
        }
    }
}

TEST(data_reader_t, refuses_varints_that_run_off_the_end_or_past_their_width) {
    struct case_t {
        const char* name;
        bytes_t wire;
        bool wide;  // read_varint64 instead of read_varint
        bool ok;
        uint64_t value;  // when ok
        uint32_t position_after;
    };
    const case_t cases[] = {
        {"empty span", {}, false, false, 0, 0},
        {"continuation up to the end", {0x80, 0x80, 0x80}, false, false, 0, 0},
        {"64-bit continuation up to the end", {0xff, 0xff}, true, false, 0, 0},
        {"5 groups fit 32 bits", {0x80, 0x80, 0x80, 0x80, 0x01}, false, true, 1u << 28, 5},
        {"6th group overflows 32 bits", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, false, 0, 0},
        {"bits beyond 32 in the 5th group are dropped",
         {0xff, 0xff, 0xff, 0xff, 0x7f},
         false,
         true,
         0xffffffffu,
         5},
        {"10 groups fit 64 bits",
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
         true,
         true,
         1ull << 63,
         10},
        {"11th group overflows 64 bits",
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
         true,
         false,
         0,
         0},
        {"trailing bytes are left", {0x05, 0x99}, false, true, 5, 1},
    };
    for (order_t order : {big, little}) {
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(order_name(order)) + ": " + c.name);
            auto r = reader_for(order, c.wire);
            uint64_t out = 0x5a5a;  // sentinel: must survive a failure
            if (c.wide) {
                r->read_varint64(out);
            } else {
                uint32_t out32 = 0x5a5a;
                r->read_varint(out32);
                out = out32;
            }
            EXPECT_EQ(r->failed(), !c.ok);
            EXPECT_EQ(out, c.ok ? c.value : 0x5a5a);
            EXPECT_EQ(r->position(), c.position_after);

            // The signed forms store 0 on failure.
            auto r2 = reader_for(order, c.wire);
            int64_t s = 77;
            if (c.wide) {
                r2->read_varint_i64(s);
            } else {
                int32_t s32 = 77;
                r2->read_varint_i32(s32);
                s = s32;
            }
            if (!c.ok) {
                EXPECT_EQ(s, 0);
            }
        }
    }
}

// ---- sticky failure ----

TEST(data_reader_t, a_failed_read_stores_nothing_and_later_reads_do_nothing) {
    for (order_t order : {big, little}) {
        SCOPED_TRACE(order_name(order));
        const bytes_t three = {1, 2, 3, 0x2a};
        auto r = reader_for(order, three);
        uint8_t first = 0;
        r->read_u8(first);
        uint32_t v = 0xdeadbeef;
        r->read_u32(v);  // 3 bytes left
        EXPECT_TRUE(r->failed());
        EXPECT_EQ(v, 0xdeadbeefu);
        EXPECT_EQ(r->position(), 1u);

        uint8_t next = 0x11;
        r->read_u8(next);  // a byte remains, but the reader is failed
        EXPECT_EQ(next, 0x11);
        EXPECT_EQ(r->position(), 1u);

        bool flag = true;
        r->read_bool(flag);
        EXPECT_FALSE(flag);
        float f = 9.0f;
        r->read_float(f);
        EXPECT_EQ(f, 0.0f);
        string_t text("keep");
        r->read_text(text, 1);
        EXPECT_STREQ(text.c_str(), "keep");
        EXPECT_EQ(r->position(), 1u);

        // Varints test only the bounds: they still read from a failed reader.
        uint32_t var = 0;
        r->read_varint(var);
        EXPECT_EQ(var, 2u);
        EXPECT_TRUE(r->failed());
    }
}

TEST(data_reader_t, length_prefixed_reads_refuse_lengths_beyond_the_span) {
    // Length 5 (in the reader's order) followed by only 3 bytes.
    struct case_t {
        const char* name;
        std::function<void(data_reader_t&)> read_and_check;
    };
    const case_t cases[] = {
        {"sized string",
         [](data_reader_t& r) {
             string_t s("keep");
             r.read_sized_string(s);
             EXPECT_STREQ(s.c_str(), "keep");
         }},
        {"byte buffer",
         [](data_reader_t& r) {
             byte_buffer_t b(8);
             b.append("keep", 4);
             r.read_byte_buffer(b);
             EXPECT_EQ(unread_of(b), (bytes_t{'k', 'e', 'e', 'p'}));
         }},
        {"shared buffer",
         [](data_reader_t& r) {
             shared_buffer_t b = shared_buffer_t::from_bytes("keep", 4);
             r.read_shared_buffer(b);
             EXPECT_TRUE(b.equals(shared_buffer_t::from_bytes("keep", 4)));
         }},
        {"shared slice",
         [](data_reader_t& r) {
             shared_buffer_t b = shared_buffer_t::from_bytes("keep", 4);
             r.read_shared_slice(b);
             EXPECT_TRUE(b.equals(shared_buffer_t::from_bytes("keep", 4)));
         }},
    };
    for (order_t order : {big, little}) {
        const bytes_t wire =
            order == big ? bytes_t{0, 0, 0, 5, 'a', 'b', 'c'} : bytes_t{5, 0, 0, 0, 'a', 'b', 'c'};
        const bytes_t huge = {0xff, 0xff, 0xff, 0xff, 'a'};
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(order_name(order)) + ": " + c.name);
            auto r = reader_for(order, wire);
            c.read_and_check(*r);
            EXPECT_TRUE(r->failed());
            auto r2 = reader_for(order, huge);  // a length near 2^32
            c.read_and_check(*r2);
            EXPECT_TRUE(r2->failed());
        }
    }
}

TEST(data_reader_t, seek_and_skip_stay_within_the_span) {
    const bytes_t four = {1, 2, 3, 4};
    struct case_t {
        const char* name;
        std::function<bool(data_reader_t&)> move;
        bool ok;
        uint32_t position;
    };
    const case_t cases[] = {
        {"seek to size", [](data_reader_t& r) { return r.seek(4); }, true, 4},
        {"seek to size + 1", [](data_reader_t& r) { return r.seek(5); }, false, 2},
        {"skip back past the start clamps to 0", [](data_reader_t& r) { return r.skip(-100); },
         true, 0},
        {"skip forward to the end", [](data_reader_t& r) { return r.skip(2); }, true, 4},
        {"skip beyond the end", [](data_reader_t& r) { return r.skip(3); }, false, 2},
        {"skip past 32 bits", [](data_reader_t& r) { return r.skip(int64_t(1) << 33); }, false, 2},
        {"skip by the largest delta", [](data_reader_t& r) { return r.skip(INT64_MAX); }, false, 2},
        {"skip by the smallest delta clamps to 0",
         [](data_reader_t& r) { return r.skip(INT64_MIN); }, true, 0},
        {"skip after a skip to the end",
         [](data_reader_t& r) { return r.skip(1) && r.skip(INT64_MAX); }, false, 3},
    };
    for (order_t order : {big, little}) {
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(order_name(order)) + ": " + c.name);
            auto r = reader_for(order, four);
            ASSERT_TRUE(r->seek(2));
            EXPECT_EQ(c.move(*r), c.ok);
            EXPECT_EQ(r->failed(), !c.ok);
            EXPECT_EQ(r->position(), c.position);
            EXPECT_EQ(r->current(), four.data() + c.position);
        }
    }
}

TEST(data_reader_t, the_throw_switch_turns_overflow_into_an_exception) {
    for (order_t order : {big, little}) {
        SCOPED_TRACE(order_name(order));
        const bytes_t two = {1, 2};
        auto r = reader_for(order, two);
        r->set_throw_on_overflow(true);
        uint16_t v = 0;
        r->read_u16(v);  // fits
        EXPECT_FALSE(r->failed());
        try {
            r->read_u8(*reinterpret_cast<uint8_t*>(&v));
            FAIL() << "no exception";
        } catch (const data_stream_exception_t& e) {
            EXPECT_STREQ(e.what(), "An unknown error occurred.");
        }
        EXPECT_TRUE(r->failed());
        const bytes_t open_varint = {0x80};
        auto r2 = reader_for(order, open_varint);
        r2->set_throw_on_overflow(true);
        uint32_t var = 0;
        EXPECT_THROW(r2->read_varint(var), data_stream_exception_t);
        EXPECT_THROW((void)r2->seek(2), data_stream_exception_t);
    }
}

// ---- text ----

TEST(data_reader_t, read_text_drops_one_byte_order_mark_and_one_trailing_nul) {
    struct case_t {
        const char* name;
        bytes_t wire;
        std::string text;
    };
    const case_t cases[] = {
        {"mark, text and NUL", {0xef, 0xbb, 0xbf, 'a', 'b', 0}, "ab"},
        {"mark only", {0xef, 0xbb, 0xbf}, ""},
        {"NUL only", {0}, ""},
        {"two NULs lose one", {'a', 0, 0}, std::string("a\0", 2)},
        {"NUL inside is kept", {'a', 0, 'b'}, std::string("a\0b", 3)},
        {"part of a mark is text", {0xef, 0xbb}, "\xef\xbb"},
        {"mark not at the start is text", {'x', 0xef, 0xbb, 0xbf}, "x\xef\xbb\xbf"},
        {"nothing", {}, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        bytes_t padded = c.wire;
        padded.push_back('!');  // a byte after the field must stay unread
        data_reader_be_t r(padded.data(), uint32_t(padded.size()));
        string_t out("old");
        r.read_text(out, uint32_t(c.wire.size()));
        EXPECT_EQ(std::string(out.c_str(), out.length()), c.text);
        EXPECT_EQ(r.position(), c.wire.size());
        EXPECT_FALSE(r.failed());
    }
}

// ---- whole records and truncation ----

struct record_t {
    bool flag = false;
    uint8_t kind = 0;
    int16_t delta = 0;
    uint32_t id = 0;
    uint64_t stamp = 0;
    float scale = 0;
    string_t name;
    uint32_t count = 0;
    uint64_t big = 0;
    int32_t offset = 0;
    pair_u32_u64_t pair;
    shared_buffer_t payload;
};

void write_record(data_writer_t& w, const record_t& r) {
    w.write_bool(r.flag);
    w.write_u8(r.kind);
    w.write_i16(r.delta);
    w.write_u32(r.id);
    w.write_u64(r.stamp);
    w.write_float(r.scale);
    w.write_string(r.name);
    w.write_varint(r.count);
    w.write_varint64(r.big);
    w.write_varint_i32(r.offset);
    w.write_pair(r.pair);
    w.write_shared_buffer(r.payload);
}

void read_record(data_reader_t& rd, record_t& r) {
    rd.read_bool(r.flag);
    rd.read_u8(r.kind);
    rd.read_i16(r.delta);
    rd.read_u32(r.id);
    rd.read_u64(r.stamp);
    rd.read_float(r.scale);
    rd.read_sized_string(r.name);
    rd.read_varint(r.count);
    rd.read_varint64(r.big);
    rd.read_varint_i32(r.offset);
    rd.read_pair(r.pair);
    rd.read_shared_buffer(r.payload);
}

record_t sample_record() {
    record_t r;
    r.flag = true;
    r.kind = 9;
    r.delta = -300;
    r.id = 0xcafebabe;
    r.stamp = 1'700'000'000'000'000ull;
    r.scale = 1.25f;
    r.name = "h\xc3\xa9llo";
    r.count = 300;
    r.big = 1ull << 40;
    r.offset = -7;
    r.pair = {1, 2};
    r.payload = shared_buffer_t::from_bytes("payload", 7);
    return r;
}

std::unique_ptr<data_reader_t> reader_over(order_t order, const uint8_t* bytes, uint32_t size) {
    if (order == big)
        return std::make_unique<data_reader_be_t>(bytes, size);
    return std::make_unique<data_reader_le_t>(bytes, size);
}

TEST(data_reader_t, a_record_cut_at_any_byte_fails_and_the_whole_record_round_trips) {
    const record_t in = sample_record();
    for (order_t order : {big, little}) {
        SCOPED_TRACE(order_name(order));
        byte_buffer_t wire(16);
        write_record(*writer_for(order, wire), in);
        const uint32_t size = wire.readable();

        for (uint32_t cut = 0; cut <= size; ++cut) {
            SCOPED_TRACE(cut);
            // Exact-size heap copy of the prefix: ASan catches any read past it.
            auto prefix = std::make_unique<uint8_t[]>(cut ? cut : 1);
            std::memcpy(prefix.get(), wire.read_pointer(), cut);
            for (bool throwing : {false, true}) {
                auto r = reader_over(order, prefix.get(), cut);
                r->set_throw_on_overflow(throwing);
                record_t out;
                if (throwing && cut < size) {
                    EXPECT_THROW(read_record(*r, out), data_stream_exception_t);
                } else {
                    read_record(*r, out);
                }
                EXPECT_EQ(r->failed(), cut < size);
                EXPECT_LE(r->position(), cut);
                if (cut == size) {
                    EXPECT_EQ(out.flag, in.flag);
                    EXPECT_EQ(out.kind, in.kind);
                    EXPECT_EQ(out.delta, in.delta);
                    EXPECT_EQ(out.id, in.id);
                    EXPECT_EQ(out.stamp, in.stamp);
                    EXPECT_EQ(out.scale, in.scale);
                    EXPECT_TRUE(out.name.equals(in.name));
                    EXPECT_EQ(out.count, in.count);
                    EXPECT_EQ(out.big, in.big);
                    EXPECT_EQ(out.offset, in.offset);
                    EXPECT_EQ(out.pair.first, in.pair.first);
                    EXPECT_EQ(out.pair.second, in.pair.second);
                    EXPECT_TRUE(out.payload.equals(in.payload));
                    EXPECT_EQ(r->position(), size);
                }
            }
        }
    }
}

TEST(data_reader_t, readers_over_byte_and_shared_buffers_read_only_the_unread_bytes) {
    byte_buffer_t wire(8);
    wire.append("\x01\x02", 2);
    wire.consume(1);
    data_writer_be_t w(wire);
    w.write_u16(0xbeef);
    data_reader_be_t from_bytes(wire);
    uint8_t a = 0;
    uint16_t b = 0;
    from_bytes.read_u8(a);
    from_bytes.read_u16(b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 0xbeef);
    EXPECT_EQ(from_bytes.remaining(), 0u);
    EXPECT_EQ(wire.readable(), 3u);  // the caller consumes

    shared_buffer_t shared = shared_buffer_t::from_bytes("\x10\x20\x30", 3).slice(1);
    data_reader_le_t from_shared(shared);
    uint16_t c = 0;
    from_shared.read_u16(c);
    EXPECT_EQ(c, 0x3020);
    EXPECT_FALSE(from_shared.failed());

    data_reader_be_t from_none(shared_buffer_t{});
    from_none.read_u8(a);
    EXPECT_TRUE(from_none.failed());
}

// A reader over a shared buffer hands out views of its block, one over
// plain bytes copies; a length beyond the buffer's view (though within its
// block) is refused either way.
TEST(data_reader_t, read_shared_slice_views_the_source_block_and_never_reads_past_the_view) {
    const uint8_t record[] = {0xee, 0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 2, 'x', 'y', 0xee};
    const shared_buffer_t block = shared_buffer_t::from_bytes(record, sizeof record);
    const shared_buffer_t view = block.slice_range(1, sizeof record - 2);

    data_reader_be_t shared(view);
    shared_buffer_t first, second;
    shared.read_shared_slice(first);
    shared.read_shared_slice(second);
    ASSERT_FALSE(shared.failed());
    EXPECT_EQ(first.block(), block.block());
    EXPECT_EQ(first.data(), block.data() + 5);
    EXPECT_TRUE(first.equals(shared_buffer_t::from_bytes("abc", 3)));
    EXPECT_EQ(second.data(), block.data() + 12);
    EXPECT_EQ(second.size(), 2u);

    data_reader_be_t plain(view.data(), view.size());
    shared_buffer_t copied;
    plain.read_shared_slice(copied);
    EXPECT_NE(copied.block(), block.block());
    EXPECT_TRUE(copied.equals(first));

    // Length 3 announced, 2 bytes left in the view, the block's 'c' after.
    const shared_buffer_t short_view = block.slice_range(1, 6);
    data_reader_be_t cut(short_view);
    shared_buffer_t kept = shared_buffer_t::from_bytes("keep", 4);
    cut.read_shared_slice(kept);
    EXPECT_TRUE(cut.failed());
    EXPECT_TRUE(kept.equals(shared_buffer_t::from_bytes("keep", 4)));
}

TEST(data_reader_t, read_byte_buffer_into_the_buffer_being_read_keeps_the_bytes) {
    byte_buffer_t wire(16);
    data_writer_be_t w(wire);
    w.write_u8(0xaa);
    w.write_bytes("\0\0\0\10abcdefgh", 12);  // overlaps its new place
    data_reader_be_t r(wire);
    uint8_t skip = 0;
    r.read_u8(skip);
    r.read_byte_buffer(wire);  // the bytes move to the front of their own buffer
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(unread_of(wire), (bytes_t{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
}

// ---- writer positions ----

TEST(data_writer_t, tell_seek_and_skip_move_the_end_of_the_target) {
    byte_buffer_t target(16);
    target.append("ab", 2);
    target.consume(1);
    data_writer_le_t w(target);
    EXPECT_EQ(w.tell(), 1u);
    w.write_u32(0x04030201);
    EXPECT_EQ(w.tell(), 5u);
    w.seek(2);  // back over part of the value
    EXPECT_EQ(unread_of(target), (bytes_t{'b', 1}));
    w.skip(-10);  // clamps to 0
    EXPECT_EQ(w.tell(), 0u);
    w.skip(3);
    EXPECT_EQ(w.tell(), 3u);
    w.write_u8(9);
    EXPECT_EQ(unread_of(target), (bytes_t{'b', 1, 2, 9}));
}

TEST(data_writer_t, skip_by_extreme_deltas_clamps_instead_of_overflowing) {
    // Backwards to the start; forwards past the capacity is the writer's
    // own misuse and ends the process, as any skip past it does.
    for (int64_t delta : {INT64_MAX, INT64_MAX - 1, int64_t(1) << 40}) {
        SCOPED_TRACE(delta);
        EXPECT_EXIT(
            {
                byte_buffer_t target(16);
                data_writer_le_t w(target);
                w.skip(1);
                w.skip(delta);
            },
            testing::KilledBySignal(SIGABRT), "overruns capacity");
    }
    byte_buffer_t target(16);
    target.append("ab", 2);
    data_writer_le_t w(target);
    w.seek(1);
    w.skip(INT64_MIN);
    EXPECT_EQ(w.tell(), 0u);
}

TEST(data_writer_t, write_byte_buffer_of_its_own_target_writes_the_bytes_it_had) {
    for (order_t order : {big, little}) {
        SCOPED_TRACE(order_name(order));
        byte_buffer_t target(4);
        target.append("xab", 3);
        target.consume(1);
        writer_for(order, target)->write_byte_buffer(target);
        bytes_t expected = {'a', 'b'};
        bytes_t length = order == big ? bytes_t{0, 0, 0, 2} : bytes_t{2, 0, 0, 0};
        expected.insert(expected.end(), length.begin(), length.end());
        expected.insert(expected.end(), {'a', 'b'});
        EXPECT_EQ(unread_of(target), expected);
    }
}

TEST(data_writer_t, sized_strings_that_do_not_fit_their_width_end_the_process) {
    struct case_t {
        const char* name;
        std::string text;
        uint32_t width;
        const char* message;
    };
    const case_t cases[] = {
        {"256 bytes in 8 bits", std::string(256, 'a'), 8,
         "text of 256 bytes does not fit an 8-bit length"},
        {"65536 bytes in 16 bits", std::string(65536, 'a'), 16,
         "text of 65536 bytes does not fit a 16-bit length"},
        {"width 12", "a", 12, "string length width 12 is not 8, 16 or 32"},
        {"width 0", "", 0, "string length width 0 is not 8, 16 or 32"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                byte_buffer_t target;
                data_writer_be_t w(target);
                w.write_sized_string(string_t(c.text.c_str()), c.width);
            },
            testing::KilledBySignal(SIGABRT), c.message);
    }
}

TEST(data_writer_t, a_write_that_would_grow_past_two_gigabytes_throws) {
    byte_buffer_t target(16);
    data_writer_be_t w(target);
    w.write_u32(1);
    // The bytes are never read: the size check refuses before any copy.
    static const uint8_t one = 0;
    EXPECT_THROW(w.write_bytes(&one, 0x80000000u), out_of_memory_exception_t);
    EXPECT_EQ(w.tell(), 4u);
}

}  // namespace
}  // namespace base::prot
