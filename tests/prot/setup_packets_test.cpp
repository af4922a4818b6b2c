#include "prot/setup_packets.h"

#include <gtest/gtest.h>

#include "base/system/version.h"
#include "tests/prot/packet_wire.h"

namespace prot {
namespace {

using test::body_of;
using test::bytes_t;
using test::read_body;
using test::written;

// min_version, then the session identity: number 0, "-", "-", no picture.
bytes_t hello_head(uint32_t min_version) {
    return written([&](auto& w) {
        w.write_u32(min_version);
        ipc_user_identity_t().write_session(w);
    });
}

bytes_t concat(bytes_t a, const bytes_t& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

sess_hello_pkt_t hello_range(uint32_t min_version, uint32_t max_version,
                             std::vector<uint32_t> excluded) {
    sess_hello_pkt_t hello;
    hello.min_version = min_version;
    hello.max_version = max_version;
    hello.excluded = std::move(excluded);
    return hello;
}

TEST(sess_hello_pkt_t, negotiates_the_highest_common_version) {
    struct row_t {
        const char* name;
        sess_hello_pkt_t hello;
        uint32_t expected;
    };
    const row_t rows[] = {
        {"1 to 4", hello_range(1, 4, {}), 4},
        {"4 excluded", hello_range(1, 4, {4}), 3},
        {"3 to 3 with 3 excluded", hello_range(3, 3, {3}), 0},
        {"min 5", hello_range(5, 9, {}), 0},
        {"2 and 4 excluded", hello_range(1, 4, {4, 3, 2}), 1},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.hello.negotiate(), row.expected);
    }
}

TEST(sess_hello_pkt_t, a_hello_that_ends_after_the_picture_speaks_version_1) {
    for (uint32_t min_version : {1u, 2u}) {
        sess_hello_pkt_t hello;
        ASSERT_TRUE(read_body(hello_head(min_version), hello));
        EXPECT_EQ(hello.max_version, 1u);
        EXPECT_EQ(hello.caps, client_caps_t());
        EXPECT_EQ(hello.value, 61u);
        EXPECT_EQ(hello.negotiate(), min_version == 1 ? 1u : 0u);
    }
}

TEST(sess_hello_pkt_t, reads_option_only_when_the_range_covers_version_2) {
    // Group 1 and then the caps head: caps 0x0102030405060708, os 2.
    const bytes_t caps_head{1, 2, 3, 4, 5, 6, 7, 8, 0, 2};
    struct row_t {
        const char* name;
        uint32_t min_version, max_version;
        std::vector<uint32_t> excluded;
    };
    const row_t rows[] = {{"3 to 4", 3, 4, {}}, {"2 excluded", 1, 4, {2}}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        bytes_t body = concat(hello_head(row.min_version), written([&](auto& w) {
                                  w.write_u32(row.max_version);
                                  w.write_u32(uint32_t(row.excluded.size()));
                                  for (uint32_t v : row.excluded)
                                      w.write_u32(v);
                              }));
        body = concat(body, caps_head);
        sess_hello_pkt_t hello;
        ASSERT_TRUE(read_body(body, hello));
        EXPECT_EQ(hello.option, 0);
        EXPECT_EQ(hello.caps.caps, 0x0102030405060708u);
        EXPECT_EQ(hello.caps.os_kind, 2);
    }
}

// A hello whose range leaves version 2 out is written without the option
// byte, so that it reads back whole (its peer then negotiates nothing).
TEST(sess_hello_pkt_t, a_range_without_version_2_round_trips) {
    struct row_t {
        uint32_t min_version, max_version;
        std::vector<uint32_t> excluded;
        uint32_t level;
    } rows[] = {{5, 6, {}, 0}, {3, 4, {}, 4}, {1, 3, {2, 3}, 1}, {1, 4, {1, 2, 3, 4}, 0}};
    for (const row_t& row : rows) {
        sess_hello_pkt_t out;
        out.min_version = row.min_version;
        out.max_version = row.max_version;
        out.excluded = row.excluded;
        out.option = 9;
        out.value = 10;
        sess_hello_pkt_t in;
        uint32_t left = 99;
        ASSERT_TRUE(read_body(body_of(out), in, &left))
            << row.min_version << ".." << row.max_version;
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(in.value, 10u);
        EXPECT_EQ(in.negotiate(), row.level);
    }
}

TEST(sess_hello_pkt_t, group_1_without_group_2_gives_the_silent_peer_record) {
    base::program_version_set(
        base::version_t::construct(6, 4, 2, 0, nullptr, nullptr, nullptr, ""));
    const bytes_t body = concat(hello_head(1), bytes_t{0, 0, 0, 4, 0, 0, 0, 0, 7});
    sess_hello_pkt_t hello;
    uint32_t left = 99;
    ASSERT_TRUE(read_body(body, hello, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(hello.option, 7);
    EXPECT_EQ(hello.caps.caps, 1975u);
    EXPECT_EQ(hello.caps.os_kind, 0);
    const base::version_t& own = base::program_version();
    EXPECT_EQ(hello.caps.major, own.major);
    EXPECT_EQ(hello.caps.minor, own.minor);
    EXPECT_EQ(hello.caps.patch, own.patch);
}

TEST(sess_hello_pkt_t, an_exclusion_count_beyond_the_body_fails_unallocated) {
    const bytes_t body = concat(hello_head(1), bytes_t{0, 0, 0, 4, 0xff, 0xff, 0xff, 0xff, 0});
    sess_hello_pkt_t hello;
    EXPECT_FALSE(read_body(body, hello));
    EXPECT_EQ(hello.excluded.capacity(), 0u);
}

TEST(sess_hello_pkt_t, writer_flags_follow_the_major_version) {
    for (uint16_t major : {0, 6}) {
        SCOPED_TRACE(major);
        client_caps_t caps;
        caps.major = major;
        sess_hello_pkt_t hello(ipc_user_identity_t(), 1, caps, ipc_properties_t(), 61);
        hello.flags = 1;  // a held bit 0 is cleared for major 0
        sess_hello_reply_pkt_t reply(4, ipc_user_identity_t(), caps, ipc_properties_t(), 0);
        // hello: head, max 4, count 0, option, caps head (10), empty text,
        // value (8), then flags.
        const bytes_t hello_body = body_of(hello);
        const size_t at = hello_head(1).size() + 4 + 4 + 1 + 10 + 4 + 8;
        ASSERT_GE(hello_body.size(), at + 4);
        EXPECT_EQ(hello_body[at + 3], major ? 3 : 2);
        const bytes_t reply_body = body_of(reply);
        const size_t reply_at = hello_head(4).size() + 10;
        EXPECT_EQ(reply_body[reply_at + 3], major ? 6 : 4);

        sess_hello_pkt_t hello_back;
        ASSERT_TRUE(read_body(hello_body, hello_back));
        EXPECT_EQ(hello_back.caps.major, major);
        EXPECT_EQ(hello_back.option, 1);
        sess_hello_reply_pkt_t reply_back;
        ASSERT_TRUE(read_body(reply_body, reply_back));
        EXPECT_EQ(reply_back.caps.major, major);
        EXPECT_EQ(reply_back.version, 4u);
    }
}

TEST(sess_hello_pkt_t, properties_keep_the_first_value_of_a_key) {
    const bytes_t body = concat(hello_head(1), written([](auto& w) {
                                    w.write_u32(4);
                                    w.write_u32(0);
                                    w.write_u8(0);
                                    client_caps_t().write_head(w);
                                    w.write_string("t");
                                    w.write_u64(5);
                                    w.write_u32(2);
                                    w.write_u32(2);
                                    for (const char* text : {"k", "first", "k", "second"})
                                        w.write_string(text);
                                }));
    sess_hello_pkt_t hello;
    ASSERT_TRUE(read_body(body, hello));
    EXPECT_EQ(hello.properties.entries.count(), 1u);
    EXPECT_STREQ(hello.properties.entries.find(base::string_t("k"))->value.c_str(), "first");
}

TEST(sess_hello_reply_pkt_t, a_reply_without_caps_gets_the_silent_peer_record) {
    sess_hello_reply_pkt_t reply;
    ASSERT_TRUE(read_body(hello_head(3), reply));
    EXPECT_EQ(reply.version, 3u);
    EXPECT_EQ(reply.caps.caps, 1975u);
    EXPECT_EQ(reply.flags, 0u);
}

TEST(sess_end_pkt_t, writes_session_end_codes_and_zero_for_other_categories) {
    EXPECT_EQ(test::wire_of(sess_end_pkt_t(result_t::make(4))), (bytes_t{0x02, 0x00}));
    EXPECT_EQ(test::wire_of(sess_end_pkt_t(result_t::make_session_end(5))), (bytes_t{0x02, 0x05}));
    sess_end_pkt_t back;
    ASSERT_TRUE(read_body({0}, back));
    EXPECT_EQ(back.reason.category(), 5u);
    EXPECT_EQ(back.reason.code(), 0u);
}

TEST(session_setup_packets, short_forms_and_trailing_defaults) {
    EXPECT_EQ(test::wire_of(sess_pkt_05_t()), (bytes_t{0x05}));
    EXPECT_EQ(test::wire_of(sess_pkt_4a_t()), (bytes_t{0x4a}));

    sess_pkt_18_t kind14;
    ASSERT_TRUE(read_body({14, 0, 0, 0, 0}, kind14));
    EXPECT_TRUE(kind14.texts.empty());
    EXPECT_EQ(kind14.flags, 1u);
    sess_pkt_18_t no_flags;
    ASSERT_TRUE(read_body({3, 0, 0, 0}, no_flags));
    EXPECT_EQ(no_flags.flags, 0u);
    // Kept fuzz input: one byte after the kind stays unread, and the
    // written form (flags 0) reads back with bit 0 set.
    sess_pkt_18_t one_byte;
    uint32_t unread = 0;
    ASSERT_TRUE(read_body({7, 0xfc}, one_byte, &unread));
    EXPECT_EQ(unread, 1u);
    EXPECT_EQ(body_of(one_byte), (bytes_t{7, 0, 0, 0, 0}));
    sess_pkt_18_t rewritten;
    ASSERT_TRUE(read_body(body_of(one_byte), rewritten));
    EXPECT_EQ(rewritten.flags, 1u);
    EXPECT_EQ(test::body_of(sess_pkt_18_t(4, true)), (bytes_t{4, 0, 0, 0, 2}));

    sess_pkt_1a_t block;
    uint32_t left = 0;
    ASSERT_TRUE(read_body({0, 0, 0, 1, 0xaa, 1, 2, 3}, block, &left));
    EXPECT_EQ(block.value, 0u);
    EXPECT_EQ(left, 3u);

    sess_pkt_03_t token;
    ASSERT_TRUE(read_body({0, 0, 0, 0, 0, 0, 0, 0}, token));
    EXPECT_FALSE(token.flag);
    EXPECT_EQ(token.value, 1u);
    base::ref_ptr_t<sess_pkt_03_t> made(sess_pkt_03_t::for_token(9));
    EXPECT_EQ(made->first.size(), 8u);

    sess_pkt_1f_t plain;
    ASSERT_TRUE(read_body({0, 0, 0, 2, 0}, plain));
    EXPECT_EQ(plain.kind, 2u);
    EXPECT_EQ(plain.value, 0u);
}

}  // namespace
}  // namespace prot
