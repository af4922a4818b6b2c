#include "prot/controller_packets.h"

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/prot/packet_wire.h"

namespace prot {
namespace {

using test::body_of;
using test::bytes_t;
using test::read_body;

TEST(sess_sysinfo_pkt_t, feature_off_form_and_optional_status) {
    sess_sysinfo_pkt_t off;
    off.status = sess_sysinfo_pkt_t::status_feature_off;
    bytes_t expected(1 + 6 * 4 + 7 * 4 + 1 + 8, 0);
    expected.insert(expected.end(), {0, 0, 0, 2});
    const bytes_t body = body_of(off);
    EXPECT_EQ(body, expected);

    bytes_t older = body;
    older.resize(older.size() - 4);
    sess_sysinfo_pkt_t back;
    ASSERT_TRUE(read_body(older, back));
    EXPECT_EQ(back.status, 0u);
    ASSERT_TRUE(back.record);
}

TEST(sess_sysinfo_pkt_t, another_revision_throws) {
    bytes_t body = body_of(sess_sysinfo_pkt_t());
    body[0] = 1;
    sess_sysinfo_pkt_t back;
    EXPECT_THROW(read_body(body, back), base::prot::invalid_revision_t);
}

TEST(sess_sysinfo_pkt_t, round_trips_every_list) {
    sess_sysinfo_pkt_t info;
    auto& r = *info.record;
    r.adapters.push_back({"a", "b", "c", "d", "e", "f", "g"});
    r.processors.push_back({"b", 2, {"not carried"}});
    r.disks.push_back({"c", 3});
    r.other_items.push_back({"d", 4});
    r.graphics.push_back({"e", 5});
    r.monitors.push_back({"f", 6, 7});
    r.texts[6] = "seventh";
    r.bit_width = 64;
    r.memory = 1ull << 33;
    info.status = 1;
    const bytes_t body = body_of(info);
    sess_sysinfo_pkt_t back;
    ASSERT_TRUE(read_body(body, back));
    EXPECT_EQ(body_of(back), body);
    EXPECT_TRUE(back.record->processors[0].details.empty());

    bytes_t hostile{0, 0x7f, 0xff, 0xff, 0xff};
    sess_sysinfo_pkt_t refused;
    EXPECT_FALSE(read_body(hostile, refused));
}

TEST(sess_file_paths_pkt_t, kinds_and_path_records) {
    EXPECT_EQ(test::wire_of(sess_file_paths_pkt_t(2, 0, 7)).size(), 17u);

    sess_file_paths_pkt_t one(1, 5, 9);
    one.count_value = 3;
    one.path = file_path_t(1);
    one.path.name = "n";
    one.path.index = 4;
    one.paths.push_back(file_path_t(2));
    one.paths.back().folder = "f";
    one.paths.push_back(file_path_t(3));
    const bytes_t body = body_of(one);
    sess_file_paths_pkt_t back;
    ASSERT_TRUE(read_body(body, back));
    EXPECT_EQ(back.path.index, -1);
    EXPECT_STREQ(back.path.name.c_str(), "n");
    ASSERT_EQ(back.paths.size(), 2u);
    EXPECT_STREQ(back.paths[0].folder.c_str(), "f");
    EXPECT_EQ(back.paths[1].flag, 3u);
    EXPECT_EQ(back.id, 9u);

    sess_file_paths_pkt_t four(4, 0, 1);
    four.text = "t";
    EXPECT_EQ(body_of(four).size(), 8u + 16 + 5 + 8);
}

TEST(whiteboard_packets, points_are_varints) {
    EXPECT_EQ(body_of(sess_wb_begin_pkt_t(base::color_t::make(1, 2, 3, 4), 300, 5)),
              (bytes_t{1, 2, 3, 4, 0xac, 0x02, 5}));
    EXPECT_EQ(body_of(sess_wb_end_pkt_t(300, 1, true)), (bytes_t{0xac, 0x02, 1, 1}));
    EXPECT_EQ(body_of(sess_wb_tool_pkt_t(11)), (bytes_t{11}));
    sess_wb_begin_pkt_t back;
    ASSERT_TRUE(read_body({1, 2, 3, 4, 0xac, 0x02, 5}, back));
    EXPECT_EQ(back.x, 300);
    EXPECT_EQ(back.colour.a, 4);
}

}  // namespace
}  // namespace prot
