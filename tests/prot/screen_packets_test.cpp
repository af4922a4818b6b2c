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
    shape.extra = base::shared_buffer_t::from_bytes("x", 1);
    const bytes_t body = body_of(sess_cursor_shape_pkt_t(7, shape));
    sess_cursor_shape_pkt_t back;
    uint32_t left = 1;
    ASSERT_TRUE(read_body(body, back, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(back.cursor.image.size(), 8u);
    EXPECT_EQ(back.sequence(), 7u);
    // An extra size of 0: the extra block is skipped, never kept.
    EXPECT_FALSE(back.cursor.extra.has_storage());
    EXPECT_EQ(back.cursor.extra_width, 1);
}

TEST(sess_pointer_position_pkt_t, coordinates_are_varints) {
    EXPECT_EQ(body_of(sess_pointer_position_pkt_t(300, 2, true)), (bytes_t{0xac, 0x02, 2, 1}));
    EXPECT_EQ(body_of(sess_region_pkt_t(false, 1, 2, 3, 4)), (bytes_t{0}));
    EXPECT_EQ(body_of(sess_region_pkt_t(true, 1, 2, 3, 300)), (bytes_t{1, 1, 2, 3, 0xac, 0x02}));
    EXPECT_EQ(body_of(sess_stream_ack_pkt_t(2, 9, 1)), (bytes_t{2, 9, 0, 0, 0, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace prot
