#include "vexnet/frame_cutter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexnet {
namespace {

using bytes_t = std::vector<uint8_t>;
using status_t = frame_cutter_t::status_t;

bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t out;
    for (const bytes_t& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes_t text(const std::string& s) { return bytes_t(s.begin(), s.end()); }

struct outcome_t {
    std::vector<std::string> frames;
    bool failed = false;
    uint32_t in_place = 0;  // frames handed out where they lay
};

// Feeds `wire` in pieces of `chunk` bytes, as a transport would.
outcome_t feed(frame_cutter_t& reader, const bytes_t& wire, uint32_t chunk) {
    outcome_t out;
    for (size_t at = 0; at < wire.size() && !out.failed;) {
        const uint32_t piece = uint32_t(std::min<size_t>(chunk, wire.size() - at));
        const uint8_t* bytes = wire.data() + at;
        uint32_t pos = 0;
        while (pos < piece) {
            uint32_t consumed = 0;
            status_t s = reader.next(bytes + pos, piece - pos, consumed);
            EXPECT_LE(consumed, piece - pos);
            if (s == status_t::frame) {
                out.frames.emplace_back(reinterpret_cast<const char*>(reader.frame_data()),
                                        reader.frame_size());
                if (reader.frame_size() && reader.frame_data() >= bytes &&
                    reader.frame_data() < bytes + piece)
                    ++out.in_place;
            } else if (s == status_t::error) {
                out.failed = true;
                break;
            } else {
                EXPECT_EQ(consumed, piece - pos);
            }
            pos += consumed;
        }
        at += piece;
    }
    return out;
}

TEST(frame_cutter_t, cuts_each_wire_case_in_every_chunking) {
    struct case_t {
        const char* name;
        frame_prefix_t prefix;
        bytes_t wire;
        std::vector<std::string> frames;
        bool failed;
    };
    const std::string s129(129, 'x');
    const std::string s255(255, 'y');
    const case_t cases[] = {
        {"u32 one byte", frame_prefix_t::u32, {0, 0, 0, 1, 'a'}, {"a"}, false},
        {"u32 two frames",
         frame_prefix_t::u32,
         cat({{0, 0, 0, 2}, text("hi"), {0, 0, 0, 3}, text("you")}),
         {"hi", "you"},
         false},
        {"u32 empty frame is a frame",
         frame_prefix_t::u32,
         {0, 0, 0, 0, 0, 0, 0, 1, 'z'},
         {"", "z"},
         false},
        {"u32 truncated body", frame_prefix_t::u32, {0, 0, 0, 5, 'a', 'b'}, {}, false},
        {"u32 prefix only", frame_prefix_t::u32, {0, 0}, {}, false},
        {"u32 at the cap is accepted", frame_prefix_t::u32, {0x04, 0, 0, 0}, {}, false},
        {"u32 cap + 1", frame_prefix_t::u32, {0x04, 0, 0, 1, 'a'}, {}, true},
        {"u32 all ones", frame_prefix_t::u32, {0xff, 0xff, 0xff, 0xff}, {}, true},
        {"u32 good then hostile",
         frame_prefix_t::u32,
         cat({{0, 0, 0, 1, 'k'}, {0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 1, 'x'}}),
         {"k"},
         true},
        {"u8", frame_prefix_t::u8, {3, 'a', 'b', 'c', 0}, {"abc", ""}, false},
        {"u16", frame_prefix_t::u16, {0, 2, 'h', 'i', 1, 0}, {"hi"}, false},
        {"u8 at the largest length", frame_prefix_t::u8, cat({{0xff}, text(s255)}), {s255}, false},
        {"varint one byte", frame_prefix_t::varint, {2, 'o', 'k'}, {"ok"}, false},
        {"varint two bytes",
         frame_prefix_t::varint,
         cat({{0x81, 0x01}, text(s129)}),
         {s129},
         false},
        {"varint five continuation bytes",
         frame_prefix_t::varint,
         {0x80, 0x80, 0x80, 0x80, 0x80, 0},
         {},
         true},
        {"varint beyond 32 bits", frame_prefix_t::varint, {0x80, 0x80, 0x80, 0x80, 0x10}, {}, true},
    };
    for (const case_t& c : cases) {
        for (uint32_t chunk : {1u, 2u, 3u, 65536u}) {
            SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
            frame_cutter_t reader(c.prefix);
            outcome_t got = feed(reader, c.wire, chunk);
            EXPECT_EQ(got.frames, c.frames);
            EXPECT_EQ(got.failed, c.failed);
            EXPECT_EQ(reader.failed(), c.failed);
        }
    }
}

TEST(frame_cutter_t, whole_frames_are_handed_out_in_place_and_split_ones_from_its_buffer) {
    const bytes_t wire = cat({{0, 0, 0, 3}, text("abc"), {0, 0, 0, 4}, text("defg")});
    frame_cutter_t whole;
    outcome_t got = feed(whole, wire, 65536);
    EXPECT_EQ(got.in_place, 2u);
    frame_cutter_t split;
    got = feed(split, wire, 5);
    EXPECT_EQ(got.frames, (std::vector<std::string>{"abc", "defg"}));
    EXPECT_EQ(got.in_place, 0u);
}

TEST(frame_cutter_t, refuses_more_after_an_error_until_reset) {
    frame_cutter_t reader(frame_prefix_t::u32, 100);
    const bytes_t over = {0, 0, 0, 101};
    uint32_t consumed = 0;
    EXPECT_EQ(reader.next(over.data(), 4, consumed), status_t::error);
    EXPECT_EQ(reader.error_value(), 101u);
    const bytes_t good = {0, 0, 0, 1, 'q'};
    EXPECT_EQ(reader.next(good.data(), 5, consumed), status_t::error);
    EXPECT_EQ(consumed, 0u);
    reader.reset();
    EXPECT_EQ(reader.next(good.data(), 5, consumed), status_t::frame);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.frame_data()), reader.frame_size()),
              "q");
}

TEST(frame_cutter_t, a_body_is_read_straight_into_the_room_its_bytes_made) {
    frame_cutter_t reader;
    const bytes_t head = cat({{0, 0, 0, 8}, text("ab")});
    uint32_t consumed = 0;
    ASSERT_EQ(reader.next(head.data(), uint32_t(head.size()), consumed), status_t::need_more);
    EXPECT_FALSE(reader.at_boundary());
    ASSERT_EQ(reader.body_missing(), 6u);
    // Two bytes came: the buffer grew to four, so two more fit in place.
    ASSERT_EQ(reader.body_room(), 2u);
    std::memcpy(reader.body_tail(), "cd", 2);
    EXPECT_EQ(reader.body_received(2), status_t::need_more);
    EXPECT_EQ(reader.body_room(), 0u);
    const bytes_t rest = text("efgh");
    ASSERT_EQ(reader.next(rest.data(), 4, consumed), status_t::frame);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.frame_data()), reader.frame_size()),
              "abcdefgh");
    EXPECT_TRUE(reader.at_boundary());
}

// A peer announcing the largest frame and sending little must not make the
// reader allocate what it announced: the buffer follows the bytes.
TEST(frame_cutter_t, what_it_holds_follows_the_bytes_not_the_announced_length) {
    struct case_t {
        const char* name;
        frame_prefix_t prefix;
        bytes_t prefix_bytes;  // announces 64 MiB
        uint32_t body_bytes;   // then sent
        uint32_t chunk;
    };
    const case_t cases[] = {
        {"varint, prefix only", frame_prefix_t::varint, {0x80, 0x80, 0x80, 0x20}, 0, 65536},
        {"u32, prefix only", frame_prefix_t::u32, {0x04, 0, 0, 0}, 0, 65536},
        {"varint, one byte", frame_prefix_t::varint, {0x80, 0x80, 0x80, 0x20}, 1, 65536},
        {"u32, 100 KB in 64 KiB reads", frame_prefix_t::u32, {0x04, 0, 0, 0}, 100000, 65536},
        {"u32, 10 KB a byte at a time", frame_prefix_t::u32, {0x04, 0, 0, 0}, 10000, 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        frame_cutter_t reader(c.prefix);
        bytes_t wire = c.prefix_bytes;
        wire.resize(wire.size() + c.body_bytes, 'x');
        const outcome_t got = feed(reader, wire, c.chunk);
        EXPECT_TRUE(got.frames.empty());
        EXPECT_FALSE(got.failed);
        EXPECT_EQ(reader.body_missing(), (64u << 20) - c.body_bytes);
        EXPECT_LE(reader.held_bytes(), 2 * size_t(c.body_bytes));
    }
}

// A frame cut in the cutter's own buffer is handed out as that buffer:
// no copy, and the next body never writes into it (it gets a buffer of its
// own, with room up front as large as the largest one handed out, but no
// more than its length). A frame that lay whole in the input is copied out.
TEST(frame_cutter_t, a_taken_frame_keeps_its_bytes_and_the_next_gets_room) {
    frame_cutter_t reader(frame_prefix_t::u32);
    bytes_t first = cat({{0, 0, 0x27, 0x10}, bytes_t(10000, 'a')});
    uint32_t consumed = 0;
    ASSERT_EQ(reader.next(first.data(), 100, consumed), status_t::need_more);
    ASSERT_EQ(reader.next(first.data() + 100, uint32_t(first.size() - 100), consumed),
              status_t::frame);
    const uint8_t* where = reader.frame_data();
    base::shared_buffer_t a = reader.take_frame();
    EXPECT_EQ(a.data(), where);  // the cutter's buffer, not a copy
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data()), a.size()),
              std::string(10000, 'a'));
    EXPECT_EQ(reader.held_bytes(), 0u);

    struct case_t {
        uint32_t length;
        uint32_t room;  // body_room() right after the prefix
    };
    // The buffer handed out was 10000 bytes (grown to the announced length).
    const case_t cases[] = {{300, 300}, {10000, 10000}, {50000, 10000}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.length);
        const bytes_t prefix = {uint8_t(c.length >> 24), uint8_t(c.length >> 16),
                                uint8_t(c.length >> 8), uint8_t(c.length)};
        ASSERT_EQ(reader.next(prefix.data(), 4, consumed), status_t::need_more);
        EXPECT_EQ(reader.body_room(), c.room);
        std::memset(reader.body_tail(), 'b', c.room);
        status_t s = reader.body_received(c.room);
        if (c.room < c.length) {
            bytes_t rest(c.length - c.room, 'b');
            s = reader.next(rest.data(), uint32_t(rest.size()), consumed);
        }
        ASSERT_EQ(s, status_t::frame);
        base::shared_buffer_t b = reader.take_frame();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()),
                  std::string(c.length, 'b'));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data()), a.size()),
                  std::string(10000, 'a'));
    }

    // Whole in the input: handed out as a copy of it.
    bytes_t whole = cat({{0, 0, 0, 3}, text("xyz")});
    ASSERT_EQ(reader.next(whole.data(), uint32_t(whole.size()), consumed), status_t::frame);
    base::shared_buffer_t c = reader.take_frame();
    EXPECT_NE(c.data(), whole.data() + 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data()), c.size()), "xyz");
    whole[4] = 'q';
    EXPECT_EQ(c.data()[0], 'x');
    // An empty frame is an empty buffer.
    const bytes_t empty = {0, 0, 0, 0};
    ASSERT_EQ(reader.next(empty.data(), 4, consumed), status_t::frame);
    EXPECT_EQ(reader.take_frame().size(), 0u);
}

// A frame taken out of the cutter carries its prefix, as it arrived, in
// the bytes of its block right in front of it: whether it lay whole in the
// input (copied), was cut across pieces, or read into place; in every
// prefix form, and again for the frame after it.
TEST(frame_cutter_t, a_taken_frame_has_its_own_prefix_in_front) {
    struct case_t {
        frame_prefix_t prefix;
        bytes_t head;  // the prefix on the wire
        uint32_t length;
    };
    const case_t cases[] = {
        {frame_prefix_t::u8, {200}, 200},       {frame_prefix_t::u16, {0xea, 0x62}, 60002},
        {frame_prefix_t::u16, {0x00, 0x03}, 3}, {frame_prefix_t::u32, {0, 1, 0x11, 0x70}, 70000},
        {frame_prefix_t::u32, {0, 0, 0, 9}, 9}, {frame_prefix_t::varint, {0xf0, 0xa2, 0x04}, 70000},
        {frame_prefix_t::varint, {0x7f}, 127},
    };
    for (const case_t& c : cases) {
        for (const uint32_t chunk : {1u, 3u, 1000u, 1u << 20}) {
            SCOPED_TRACE(std::to_string(c.length) + " in pieces of " + std::to_string(chunk));
            frame_cutter_t reader(c.prefix);
            bytes_t body(c.length);
            for (uint32_t i = 0; i < c.length; ++i)
                body[i] = uint8_t(i * 11 + 3);
            const bytes_t wire = cat({c.head, body, c.head, body});
            const uint32_t width = uint32_t(c.head.size());
            int taken = 0;
            for (size_t at = 0; at < wire.size();) {
                const uint32_t piece = uint32_t(std::min<size_t>(chunk, wire.size() - at));
                uint32_t consumed = 0;
                const status_t s = reader.next(wire.data() + at, piece, consumed);
                ASSERT_NE(s, status_t::error);
                at += consumed;
                if (s != status_t::frame)
                    continue;
                const base::shared_buffer_t frame = reader.take_frame();
                ++taken;
                ASSERT_EQ(frame.size(), c.length);
                ASSERT_GE(frame.offset(), width);
                EXPECT_EQ(bytes_t(frame.data() - width, frame.data() + frame.size()),
                          cat({c.head, body}));
            }
            EXPECT_EQ(taken, 2);
        }
    }
}

}  // namespace
}  // namespace vexnet
