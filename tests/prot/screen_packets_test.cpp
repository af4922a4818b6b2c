#include "prot/screen_packets.h"

#include <gtest/gtest.h>

#include "tests/prot/packet_wire.h"

namespace prot {
namespace {

using test::body_of;
using test::bytes_t;
using test::read_body;

TEST(sess_monitor_list_pkt_t, scale_block_is_optional) {
    EXPECT_EQ(body_of(sess_monitor_list_pkt_t(4, {})), (bytes_t{4, 0}));
    monitor_entry_t m;
    m.primary = true;
    m.right = 1920;
    m.bottom = 1080;
    m.scale_x = monitor_entry_t::wire_scale(1.25f);
    EXPECT_EQ(m.scale_x, 1250000u);
    bytes_t body = body_of(sess_monitor_list_pkt_t(4, {m, m}));
    ASSERT_EQ(body.size(), 2u + 2 * 17 + 2 * 8);
    sess_monitor_list_pkt_t back;
    ASSERT_TRUE(read_body(body, back));
    ASSERT_EQ(back.monitors.size(), 2u);
    EXPECT_EQ(back.monitors[1], m);

    body.resize(2 + 2 * 17);
    sess_monitor_list_pkt_t older;
    ASSERT_TRUE(read_body(body, older));
    EXPECT_EQ(older.monitors[0].scale_x, 1000000u);
    EXPECT_EQ(older.monitors[1].scale_y, 1000000u);
}

TEST(sess_cursor_shape_pkt_t, fields_by_flags) {
    cursor_record_t plain;
    plain.hot_x = -1;
    plain.width = 32;  // not written without bit 1
    EXPECT_EQ(body_of(sess_cursor_shape_pkt_t(7, plain)),
              (bytes_t{0, 0, 0, 0, 0xff, 0xff, 0, 0, 7}));

    cursor_record_t shape;
    shape.flags = cursor_record_t::flag_shape | cursor_record_t::flag_extra;
    shape.width = 2;
    shape.height = 1;
    shape.shape_id = 5;
    shape.image = base::shared_buffer_t::from_bytes("abcdefgh", 8);
    shape.has_extra = true;
    shape.extra_width = 1;
    shape.extra_height = 3;
    shape.extra = base::shared_buffer_t::from_bytes("xyz", 3);
    const bytes_t body = body_of(sess_cursor_shape_pkt_t(7, shape));
    EXPECT_EQ(body, (bytes_t{0,   0, 0, 10, 0, 0, 0, 0,   0,   2,   0,   1,   0,   0,
                             0,   5, 1, 0,  0, 0, 8, 'a', 'b', 'c', 'd', 'e', 'f', 'g',
                             'h', 7, 1, 0,  1, 0, 3, 0,   0,   0,   3,   'x', 'y', 'z'}));
    sess_cursor_shape_pkt_t back;
    uint32_t left = 1;
    ASSERT_TRUE(read_body(body, back, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(back.sequence(), 7u);
    EXPECT_EQ(back.cursor.shape_id, 5u);
    EXPECT_EQ(back.cursor.image.size(), 8u);
    EXPECT_EQ(back.cursor.extra.size(), 3u);
    EXPECT_EQ(body_of(back), body);

    // An extra image with a zero side is not sent...
    shape.extra_height = 0;
    const bytes_t flat = body_of(sess_cursor_shape_pkt_t(7, shape));
    EXPECT_EQ(bytes_t(flat.end() - 2, flat.end()), (bytes_t{7, 0}));
    // ...and the block a peer wrote for one is skipped, never kept.
    bytes_t peer(body.begin(), body.begin() + 30);
    peer.insert(peer.end(), {1, 0, 1, 0, 0, 0, 0, 0, 2, 'x', 'y'});
    sess_cursor_shape_pkt_t skipped;
    ASSERT_TRUE(read_body(peer, skipped, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(skipped.cursor.has_extra);
    EXPECT_EQ(skipped.cursor.extra_width, 1);
    EXPECT_FALSE(skipped.cursor.extra.has_storage());
}

// Sizes from a peer are checked before any image block is read.
TEST(sess_cursor_shape_pkt_t, refuses_hostile_shapes) {
    // Flags 2 + 8, hotspot, `w` x `h`, id 1, has image `has`, a 2-byte
    // image, the sequence byte, then `extra`.
    const auto body = [](uint16_t w, uint16_t h, uint8_t has,
                         std::initializer_list<uint8_t> extra) {
        bytes_t b{0,
                  0,
                  0,
                  10,
                  0,
                  0,
                  0,
                  0,
                  uint8_t(w >> 8),
                  uint8_t(w),
                  uint8_t(h >> 8),
                  uint8_t(h),
                  0,
                  0,
                  0,
                  1,
                  has,
                  0,
                  0,
                  0,
                  2,
                  'a',
                  'b',
                  9};
        b.insert(b.end(), extra);
        return b;
    };
    struct case_t {
        const char* name;
        bytes_t body;
        bool ok;
        bool image_kept;
        bool extra_kept;
    } cases[] = {
        {"512 x 512", body(512, 512, 1, {0}), true, true, false},
        {"width 513", body(513, 4, 1, {0}), false, false, false},
        {"height 0xFFFF", body(4, 0xFFFF, 1, {0}), false, false, false},
        {"has image 2", body(4, 4, 2, {0}), false, false, false},
        {"extra 512 x 1", body(4, 4, 1, {1, 2, 0, 0, 1, 0, 0, 0, 1, 'x'}), true, true, true},
        {"extra width 600", body(4, 4, 1, {1, 2, 0x58, 0, 1, 0, 0, 0, 1, 'x'}), false, true, false},
        {"has extra 3", body(4, 4, 1, {3}), false, true, false},
        {"extra length beyond the body", body(4, 4, 1, {1, 0, 1, 0, 1, 0, 0, 0, 9, 'x'}), false,
         true, false},
        {"flat extra length beyond the body", body(4, 4, 1, {1, 0, 0, 0, 1, 0xFF, 0, 0, 0}), false,
         true, false},
        {"image length beyond the body",
         [&] {
             bytes_t b = body(4, 4, 1, {});
             b.resize(22);  // the length and one byte of the image
             return b;
         }(),
         false, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        sess_cursor_shape_pkt_t back;
        EXPECT_EQ(read_body(c.body, back), c.ok);
        EXPECT_EQ(back.cursor.image.has_storage(), c.image_kept);
        EXPECT_EQ(back.cursor.extra.has_storage(), c.extra_kept);
        EXPECT_LE(back.cursor.width, cursor_record_t::max_side);
        EXPECT_LE(back.cursor.extra_width, cursor_record_t::max_side);
    }
}

TEST(sess_pointer_position_pkt_t, coordinates_are_varints) {
    EXPECT_EQ(body_of(sess_pointer_position_pkt_t(300, 2, true)), (bytes_t{0xac, 0x02, 2, 1}));
    EXPECT_EQ(body_of(sess_region_pkt_t(false, 1, 2, 3, 4)), (bytes_t{0}));
    EXPECT_EQ(body_of(sess_region_pkt_t(true, 1, 2, 3, 300)), (bytes_t{1, 1, 2, 3, 0xac, 0x02}));
    EXPECT_EQ(body_of(sess_stream_ack_pkt_t(2, 9, 1)), (bytes_t{2, 9, 0, 0, 0, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace prot
