#include "prot/option_packets.h"

#include <gtest/gtest.h>

#include "tests/prot/packet_wire.h"

namespace prot {
namespace {

using test::body_of;
using test::bytes_t;
using test::read_body;

TEST(feature_wire_number, maps_permission_indexes_both_ways) {
    const uint32_t expected[] = {4, 2, 3, 7, 1, 9, 10, 11, 12, 13, 15, 14, 16, 8, 17, 18, 19};
    for (uint32_t index = 0; index < std::size(expected); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(feature_wire_number(index), expected[index]);
        EXPECT_EQ(feature_permission_index(expected[index]), int32_t(index));
    }
    EXPECT_EQ(feature_wire_number(17), 0u);
    EXPECT_EQ(feature_wire_number(UINT32_MAX), 0u);
    EXPECT_EQ(feature_permission_index(0), -1);
    EXPECT_EQ(feature_permission_index(5), -1);
}

TEST(sess_option_reply_pkt_t, carries_detail_only_for_failed_and_not_possible) {
    struct row_t {
        uint8_t status;
        size_t body_size;
    };
    for (const row_t row : {row_t{0, 6}, row_t{2, 6}, row_t{1, 10}, row_t{3, 10}}) {
        SCOPED_TRACE(int(row.status));
        const sess_option_reply_pkt_t reply(17, -1, row.status, 0x01020304);
        const bytes_t body = body_of(reply);
        EXPECT_EQ(body.size(), row.body_size);
        sess_option_reply_pkt_t back;
        uint32_t left = 1;
        ASSERT_TRUE(read_body(body, back, &left));
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(back.value, -1);
        EXPECT_EQ(back.detail, row.body_size == 10 ? 0x01020304u : 0u);
    }
}

TEST(sess_monitor_index_pkt_t, index_255_is_the_byte_ff) {
    EXPECT_EQ(body_of(sess_monitor_index_pkt_t(255)), (bytes_t{0xff}));
    sess_monitor_index_pkt_t back(0);
    ASSERT_TRUE(read_body({0xff}, back));
    EXPECT_EQ(back.monitor, 255);
    EXPECT_EQ(sess_monitor_index_pkt_t().monitor, 255);
}

TEST(sess_privacy_image_pkt_t, fields_by_kind) {
    sess_privacy_image_pkt_t request(0);
    request.width = 300;
    request.height = 200;
    EXPECT_EQ(body_of(request), (bytes_t{0, 0, 0, 1, 0x2c, 0, 0, 0, 0xc8, 0}));
    request.has_current = true;
    request.current = base::shared_buffer_t::from_bytes("c", 1);
    EXPECT_EQ(body_of(request), (bytes_t{0, 0, 0, 1, 0x2c, 0, 0, 0, 0xc8, 1, 0, 0, 0, 1, 'c'}));

    sess_privacy_image_pkt_t image(1);
    image.image = base::shared_buffer_t::from_bytes("ab", 2);
    EXPECT_EQ(body_of(image), (bytes_t{1, 0, 0, 0, 2, 'a', 'b', 0}));
    EXPECT_EQ(body_of(sess_privacy_image_pkt_t(2)), (bytes_t{2}));
    EXPECT_EQ(body_of(sess_privacy_image_pkt_t(3)), (bytes_t{3}));
    sess_privacy_image_pkt_t back;
    uint32_t left = 0;
    ASSERT_TRUE(read_body({3, 9, 9}, back, &left));
    EXPECT_EQ(left, 2u);
}

TEST(sess_pkt_4d_t, writes_revision_0_and_reads_past_any_revision) {
    EXPECT_EQ(body_of(sess_pkt_4d_t(1)), (bytes_t{0, 0, 0, 0, 0, 0, 0, 0, 1}));
    sess_pkt_4d_t back;
    ASSERT_TRUE(read_body({7, 0, 0, 0, 0, 0, 0, 0, 5}, back));
    EXPECT_EQ(back.value, 5u);
}

TEST(sess_state_notice_pkt_t, only_kind_2_carries_the_pair) {
    EXPECT_EQ(body_of(sess_state_notice_pkt_t(2, true, -1, 2)),
              (bytes_t{2, 1, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 2}));
    EXPECT_EQ(body_of(sess_state_notice_pkt_t(1, true, -1, 2)), (bytes_t{1, 1}));
}

TEST(sess_display_size_pkt_t, takes_width_and_height_from_the_two_halves) {
    const sess_display_size_pkt_t size(true, 0x0000030000000400);
    EXPECT_EQ(size.width, 0x0400);
    EXPECT_EQ(size.height, 0x0300);
    EXPECT_EQ(body_of(size), (bytes_t{1, 4, 0, 3, 0}));
}

TEST(sess_keyboard_layout_pkt_t, other_kinds_end_after_the_kind) {
    EXPECT_EQ(body_of(sess_keyboard_layout_pkt_t(0x409)), (bytes_t{1, 0, 0, 4, 9}));
    sess_keyboard_layout_pkt_t back;
    uint32_t left = 0;
    ASSERT_TRUE(read_body({2, 0, 0, 4, 9}, back, &left));
    EXPECT_EQ(back.layout, 0u);
    EXPECT_EQ(left, 4u);
}

}  // namespace
}  // namespace prot
