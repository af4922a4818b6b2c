#include "prot/transfer_packets.h"

#include <gtest/gtest.h>

#include "tests/prot/packet_wire.h"

namespace prot {
namespace {

using test::body_of;
using test::bytes_t;
using test::read_body;

TEST(sess_clip_file_list_pkt_t, kind_3_time_block_is_optional) {
    sess_clip_file_list_pkt_t empty(3, 0x0102030405060708);
    const bytes_t empty_body = body_of(empty);
    EXPECT_EQ(empty_body, (bytes_t{3, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));
    sess_clip_file_list_pkt_t empty_back;
    uint32_t left = 1;
    ASSERT_TRUE(read_body(empty_body, empty_back, &left));
    EXPECT_EQ(left, 0u);

    sess_clip_file_list_pkt_t list(3, 9);
    list.entries.push_back({"a.txt", 5, 0x20, {1, 2, 3}});
    bytes_t body = body_of(list);
    ASSERT_EQ(body.size(), 13u + 4 + 5 + 8 + 4 + 24);
    sess_clip_file_list_pkt_t full;
    ASSERT_TRUE(read_body(body, full));
    ASSERT_EQ(full.entries.size(), 1u);
    EXPECT_TRUE(full.has_times);
    EXPECT_EQ(full.entries[0].times[2], 3u);

    body.resize(body.size() - 24);  // an older peer's list
    sess_clip_file_list_pkt_t older;
    ASSERT_TRUE(read_body(body, older));
    ASSERT_EQ(older.entries.size(), 1u);
    EXPECT_FALSE(older.has_times);
    EXPECT_EQ(older.entries[0].size, 5u);
    EXPECT_EQ(older.entries[0].times[0], 0u);

    sess_clip_file_list_pkt_t hostile;
    EXPECT_FALSE(read_body({3, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}, hostile));
    EXPECT_EQ(hostile.entries.capacity(), 0u);
}

TEST(sess_file_request_pkt_t, bodies_by_kind) {
    EXPECT_EQ(body_of(sess_file_request_pkt_t(1, 0, 5)), (bytes_t{1, 0}));
    EXPECT_EQ(body_of(sess_file_request_pkt_t(1, 21, 5)), (bytes_t{1, 21}));

    sess_file_request_pkt_t path_request(2, 4, 300);
    path_request.path = "a\\b";
    const bytes_t body = body_of(path_request);
    EXPECT_EQ(body, (bytes_t{2, 4, 0xac, 0x02, 0, 0, 0, 3, 'a', '/', 'b'}));
    EXPECT_STREQ(path_request.path.c_str(), "a\\b");  // the sender's text stays
    sess_file_request_pkt_t received;
    ASSERT_TRUE(read_body({2, 4, 1, 0, 0, 0, 3, 'a', '\\', 'b'}, received));
    EXPECT_STREQ(received.path.c_str(), "a\\b");

    // Kept fuzz input: a padded varint and a path ending in NUL bytes
    // write a shorter form that still decodes.
    sess_file_request_pkt_t padded;
    ASSERT_TRUE(read_body({0, 4, 0xff, 0x00, 0, 0, 0, 3, '\\', 0, 0}, padded));
    EXPECT_EQ(padded.request_id, 127u);
    EXPECT_EQ(body_of(padded), (bytes_t{0, 4, 0x7f, 0, 0, 0, 2, '/', 0}));

    // Kind 3 without a list writes count 0, which the reader needs no
    // factory for.
    sess_file_request_pkt_t jobs(3, 3, 1);
    jobs.handle = 2;
    EXPECT_EQ(body_of(jobs), (bytes_t{3, 3, 1, 2, 0}));
    sess_file_request_pkt_t jobs_back;
    ASSERT_TRUE(read_body(body_of(jobs), jobs_back));

    sess_file_request_pkt_t write(4, 11, 1);
    write.handle = 2;
    write.value_a = 3;
    write.offset = 1ull << 40;
    write.data = base::shared_buffer_t::from_bytes("z", 1);
    write.flag = 9;
    sess_file_request_pkt_t write_back;
    const bytes_t write_body = body_of(write);
    ASSERT_TRUE(read_body(write_body, write_back));
    EXPECT_EQ(write_back.offset, 1ull << 40);
    EXPECT_EQ(body_of(write_back), write_body);
}

TEST(sess_file_request_pkt_t, kind_sets) {
    for (uint8_t kind = 0; kind < 22; ++kind) {
        SCOPED_TRACE(int(kind));
        const bool job = kind == 3 || kind == 5 || kind == 7 || kind == 9 || kind == 11 ||
                         kind == 16 || kind == 18;
        const bool server = kind == 2 || kind == 4 || kind == 6 || kind == 8 || kind == 10 ||
                            kind == 12 || kind == 13 || kind == 14 || kind == 15 || kind == 17 ||
                            kind == 19;
        EXPECT_EQ(sess_file_request_pkt_t::is_job_request(kind), job);
        EXPECT_EQ(sess_file_request_pkt_t::is_server_request(kind), server);
    }
}

TEST(sess_file_response_pkt_t, kind_6_skips_the_second_number) {
    sess_file_response_pkt_t six(1, 6);
    six.number_a = 1;
    six.number_b = 2;
    six.number_c = 3;
    six.flag = true;
    EXPECT_EQ(body_of(six), (bytes_t{1, 6, 0, 0, 0, 1, 0, 0, 0, 3, 1}));
    sess_file_response_pkt_t one(1, 1);
    one.number_b = 2;
    EXPECT_EQ(body_of(one).size(), 15u);
    EXPECT_EQ(body_of(sess_file_response_pkt_t(1, 3)), (bytes_t{1, 3}));
    // Kind 4 without lists: three zero counts.
    EXPECT_EQ(body_of(sess_file_response_pkt_t(1, 4)), (bytes_t{1, 4, 0, 0, 0}));
}

TEST(sess_file_response_pkt_t, kind_0_without_a_record_factory_is_dropped) {
    set_element_factory(element_kind_t::transfer_record, nullptr);
    sess_file_response_pkt_t response;
    EXPECT_FALSE(read_body({1, 0, 0, 1}, response));
}

TEST(sess_audio_frame_pkt_t, a_length_beyond_the_body_fails_unallocated) {
    sess_audio_frame_pkt_t frame;
    EXPECT_FALSE(read_body({1, 0xff, 0xff, 0xff, 0xf0, 1, 2, 3}, frame));
    EXPECT_FALSE(frame.frame.has_storage());
    sess_audio_frame_pkt_t good;
    ASSERT_TRUE(read_body({1, 0, 0, 0, 2, 1, 2}, good));
    EXPECT_EQ(good.frame.size(), 2u);
    EXPECT_EQ(good.sequence(), 1u);
}

TEST(sess_clip_file_data_pkt_t, fields_by_kind_and_descriptions_with_slashes) {
    sess_clip_file_data_pkt_t description(3, 1, 2);
    description.description.path = "c:\\x";
    description.description.value_a = 4;
    const bytes_t body = body_of(description);
    EXPECT_EQ(body.size(), 1u + 8 + 4 + 4 + 4 + 16);
    EXPECT_EQ(body[17 + 2], '/');
    EXPECT_EQ(body_of(sess_clip_file_data_pkt_t(7, 1, 2)).size(), 13u);

    sess_clip_file_request_pkt_t request(1, 2, 3);
    EXPECT_EQ(body_of(request).size(), 16u);
    sess_clip_file_request_pkt_t bare;
    ASSERT_TRUE(read_body(body_of(request), bare));
    EXPECT_FALSE(bare.has_description);
    request.has_description = true;
    request.description.path = "p";
    sess_clip_file_request_pkt_t with;
    ASSERT_TRUE(read_body(body_of(request), with));
    EXPECT_TRUE(with.has_description);
    EXPECT_STREQ(with.description.path.c_str(), "p");
}

}  // namespace
}  // namespace prot
