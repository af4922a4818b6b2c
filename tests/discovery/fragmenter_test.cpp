#include "discovery/fragmenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto/xxh32.h"
#include "tests/support/manual_clock.h"
#include "tests/support/trace_capture.h"

namespace discovery {
namespace {

using buffer_t = base::shared_buffer_t;

struct received_t {
    std::string bytes;
    std::string sender;
};

buffer_t text_buffer(const std::string& s) {
    return buffer_t::from_bytes(s.data(), uint32_t(s.size()));
}

std::string pattern(uint32_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    for (uint32_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + seed * 7) & 0xff);
    return s;
}

// An IP sender as the socket reports it: "a.b.c.d:port".
vexnet::address_t from(const char* text) {
    const std::string s(text);
    const size_t colon = s.find(':');
    vexnet::address_t ip;
    EXPECT_TRUE(ip.from_ipv4_text(s.substr(0, colon).c_str()));
    return vexnet::address_t::from_ip(ip.to_ip(), uint16_t(std::stoi(s.substr(colon + 1))));
}

// A fragmenter whose rebuilt messages land in `got`, aged by a manual clock.
struct rig_t {
    explicit rig_t(uint32_t max = 8192) : fragmenter(max, &clock) {
        fragmenter.set_sink([this](const buffer_t& message, const vexnet::address_t& sender) {
            got.push_back(
                {std::string(reinterpret_cast<const char*>(message.data()), message.size()),
                 sender.to_string().c_str()});
        });
    }
    test::manual_clock_t clock;
    datagram_fragmenter_t fragmenter;
    std::vector<received_t> got;
};

// A hand-made fragment header and payload.
buffer_t datagram(uint8_t magic, uint64_t id, uint16_t index, uint16_t count, uint32_t length,
                  const std::string& payload) {
    std::string s;
    s.push_back(char(magic));
    for (int i = 7; i >= 0; --i)
        s.push_back(char(id >> (8 * i)));
    s.push_back(char(index >> 8));
    s.push_back(char(index));
    s.push_back(char(count >> 8));
    s.push_back(char(count));
    for (int i = 3; i >= 0; --i)
        s.push_back(char(length >> (8 * i)));
    return text_buffer(s + payload);
}

TEST(datagram_fragmenter, fragment_sizes_and_headers) {
    rig_t rig;
    EXPECT_TRUE(rig.fragmenter.fragment(buffer_t()).empty());
    EXPECT_TRUE(rig.fragmenter.fragment(text_buffer("")).empty());

    const std::vector<buffer_t> one = rig.fragmenter.fragment(text_buffer(pattern(8192)));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].size(), 17u + 8192u);

    const std::string message = pattern(8193);
    const std::vector<buffer_t> two = rig.fragmenter.fragment(text_buffer(message));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].size(), 17u + 1u);
    const buffer_t whole = text_buffer(message);
    const uint64_t id = uint64_t(base::xxh32(whole.data(), whole.size(), 47)) << 32 |
                        base::xxh32(whole.data(), whole.size(), 19);
    EXPECT_EQ(fragment_message_id(whole), id);
    for (uint16_t i = 0; i < 2; ++i) {
        const uint8_t* p = two[i].data();
        EXPECT_EQ(p[0], 0x42);
        uint64_t got_id = 0;
        for (int b = 1; b <= 8; ++b)
            got_id = got_id << 8 | p[b];
        EXPECT_EQ(got_id, id);
        EXPECT_EQ(p[9] << 8 | p[10], i);
        EXPECT_EQ(p[11] << 8 | p[12], 2);
        EXPECT_EQ(uint32_t(p[13] << 24 | p[14] << 16 | p[15] << 8 | p[16]), i == 0 ? 8192u : 1u);
    }
    EXPECT_EQ(char(two[1].data()[17]), message[8192]);
}

// A message written after the header's room in its own block leaves as
// the very datagrams fragment() makes of it; one that fits is that block.
TEST(datagram_fragmenter, a_framed_message_gives_the_datagrams_of_its_copy) {
    struct case_t {
        const char* label;
        uint32_t length;
        size_t pieces;
    };
    const case_t cases[] = {
        {"one byte", 1, 1},
        {"exactly the payload", 100, 1},
        {"one byte more", 101, 2},
        {"four pieces", 350, 4},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        rig_t rig(100);
        const std::string message = pattern(c.length, c.length);
        const buffer_t framed = text_buffer(std::string(17, 'x') + message);
        const std::vector<buffer_t> got = rig.fragmenter.fragment_framed(framed);
        const std::vector<buffer_t> want = rig.fragmenter.fragment(text_buffer(message));
        ASSERT_EQ(got.size(), c.pieces);
        ASSERT_EQ(want.size(), c.pieces);
        for (size_t i = 0; i < c.pieces; ++i)
            EXPECT_TRUE(got[i].equals(want[i])) << "piece " << i;
        if (c.pieces == 1) {
            EXPECT_EQ(got[0].data(), framed.data()) << "a fitting message is not copied";
        }
        for (const buffer_t& piece : got)
            EXPECT_TRUE(rig.fragmenter.reassemble(piece, from("10.9.0.1:50001")));
        ASSERT_EQ(rig.got.size(), 1u);
        EXPECT_EQ(rig.got[0].bytes, message);
    }
    rig_t rig;
    EXPECT_TRUE(rig.fragmenter.fragment_framed(text_buffer(std::string(17, 'x'))).empty());
    EXPECT_TRUE(rig.fragmenter.fragment_framed(buffer_t()).empty());
}

TEST(datagram_fragmenter, reassembles_in_any_order_per_sender) {
    rig_t rig(100);
    const std::string message = pattern(350);
    std::vector<buffer_t> parts = rig.fragmenter.fragment(text_buffer(message));
    ASSERT_EQ(parts.size(), 4u);

    // Reverse order from one sender, with a repeated fragment in between;
    // the same message from a second sender (another port of the same IP
    // is the same sender) is rebuilt on its own.
    for (size_t i = parts.size(); i-- > 0;) {
        EXPECT_TRUE(rig.fragmenter.reassemble(parts[i], from("10.9.0.1:50001")));
        if (i > 0) {
            EXPECT_TRUE(rig.fragmenter.reassemble(parts[i], from("10.9.0.1:50002")));
        }
        if (i == 2) {
            EXPECT_TRUE(rig.fragmenter.reassemble(parts[i], from("10.9.0.2:50001")));
        }
    }
    ASSERT_EQ(rig.got.size(), 1u) << "the repeat must not count as a new piece";
    EXPECT_EQ(rig.got[0].bytes, message);
    EXPECT_EQ(rig.fragmenter.pending_count(), 1u);
    for (size_t i : {0, 1, 3})
        EXPECT_TRUE(rig.fragmenter.reassemble(parts[i], from("10.9.0.2:50001")));
    ASSERT_EQ(rig.got.size(), 2u);
    EXPECT_EQ(rig.got[1].bytes, message);
    EXPECT_NE(rig.got[1].sender.find("10.9.0.2"), std::string::npos);
    EXPECT_EQ(rig.fragmenter.pending_count(), 0u);
    EXPECT_EQ(rig.fragmenter.pending_bytes(), 0u);

    // A single-fragment message never waits.
    EXPECT_TRUE(rig.fragmenter.reassemble(rig.fragmenter.fragment(text_buffer("hi"))[0],
                                          from("10.9.0.3:50001")));
    ASSERT_EQ(rig.got.size(), 3u);
    EXPECT_EQ(rig.got[2].bytes, "hi");
    EXPECT_EQ(rig.fragmenter.pending_count(), 0u);
}

TEST(datagram_fragmenter, refuses_bad_headers) {
    struct case_t {
        const char* label;
        buffer_t bytes;
        bool logged;
    };
    const case_t cases[] = {
        {"wrong magic", datagram(0x43, 1, 0, 1, 2, "ab"), false},
        {"index equals count", datagram(0x42, 1, 2, 2, 2, "ab"), true},
        {"count 0", datagram(0x42, 1, 0, 0, 2, "ab"), true},
        {"payload above the maximum", datagram(0x42, 1, 0, 2, 8193, pattern(8193)), true},
        {"count above what a message needs", datagram(0x42, 1, 0, 65535, 2, "ab"), true},
        {"cut in the header", text_buffer(std::string("\x42\x00\x01", 3)), true},
        {"cut in the payload", datagram(0x42, 1, 0, 2, 10, "abc"), true},
        {"empty", text_buffer(""), true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        test::trace_capture_t log;
        rig_t rig;
        EXPECT_FALSE(rig.fragmenter.reassemble(c.bytes, from("10.9.0.1:1")));
        EXPECT_EQ(log.contains("fragment"), c.logged) << log.contents();
        EXPECT_EQ(rig.fragmenter.pending_count(), 0u);
        EXPECT_TRUE(rig.got.empty());
    }
    // Bytes after the payload are ignored.
    rig_t rig;
    EXPECT_TRUE(rig.fragmenter.reassemble(datagram(0x42, 5, 0, 1, 2, "abXYZ"), from("10.9.0.1:1")));
    ASSERT_EQ(rig.got.size(), 1u);
    EXPECT_EQ(rig.got[0].bytes, "ab");
}

TEST(datagram_fragmenter, a_piece_whose_count_differs_from_its_message_is_refused) {
    rig_t rig;
    EXPECT_TRUE(rig.fragmenter.reassemble(datagram(0x42, 7, 0, 2, 1, "a"), from("10.9.0.1:1")));
    EXPECT_FALSE(rig.fragmenter.reassemble(datagram(0x42, 7, 3, 4, 1, "d"), from("10.9.0.1:1")));
    EXPECT_TRUE(rig.fragmenter.reassemble(datagram(0x42, 7, 1, 2, 1, "b"), from("10.9.0.1:1")));
    ASSERT_EQ(rig.got.size(), 1u);
    EXPECT_EQ(rig.got[0].bytes, "ab");
}

TEST(datagram_fragmenter, stale_messages_expire_after_ten_seconds) {
    rig_t rig;
    test::trace_capture_t log;
    ASSERT_TRUE(rig.fragmenter.reassemble(datagram(0x42, 1, 0, 2, 1, "a"), from("10.9.0.1:1")));
    ASSERT_TRUE(rig.fragmenter.reassemble(datagram(0x42, 2, 0, 2, 1, "a"), from("10.9.0.1:1")));
    rig.clock.advance_ms(5000);
    ASSERT_TRUE(rig.fragmenter.reassemble(datagram(0x42, 3, 0, 2, 1, "a"), from("10.9.0.1:1")));
    rig.clock.advance_ms(4999);
    EXPECT_FALSE(rig.fragmenter.reassemble(text_buffer("x"), from("10.9.0.1:1")));
    EXPECT_EQ(rig.fragmenter.pending_count(), 3u);
    EXPECT_FALSE(log.contains("dropped"));

    // Both ten-second-old messages go in one call; the younger one stays.
    rig.clock.advance_ms(1);
    EXPECT_FALSE(rig.fragmenter.reassemble(text_buffer("x"), from("10.9.0.1:1")));
    EXPECT_EQ(rig.fragmenter.pending_count(), 1u);
    EXPECT_EQ(log.count("dropped"), 1u) << log.contents();

    // The late piece of an expired message starts a new one and completes nothing.
    EXPECT_TRUE(rig.fragmenter.reassemble(datagram(0x42, 1, 1, 2, 1, "b"), from("10.9.0.1:1")));
    EXPECT_TRUE(rig.got.empty());
    rig.clock.advance_ms(10000);
    EXPECT_FALSE(rig.fragmenter.reassemble(text_buffer("x"), from("10.9.0.1:1")));
    EXPECT_EQ(rig.fragmenter.pending_count(), 0u);
    EXPECT_EQ(rig.fragmenter.pending_bytes(), 0u);
}

TEST(datagram_fragmenter, pending_state_stays_bounded_under_a_flood) {
    rig_t rig;
    test::trace_capture_t log;
    // Distinct IDs, each the first of sixteen full pieces: neither the
    // number of messages nor their bytes may grow without bound.
    const std::string full = pattern(8192);
    for (uint64_t id = 1; id <= 2000; ++id)
        EXPECT_TRUE(rig.fragmenter.reassemble(datagram(0x42, id, 0, 16, 8192, full),
                                              from("10.9.0.7:4444")));
    EXPECT_LE(rig.fragmenter.pending_count(), datagram_fragmenter_t::max_pending);
    EXPECT_LE(rig.fragmenter.pending_bytes(), datagram_fragmenter_t::max_pending_bytes);
    for (uint64_t id = 1; id <= 10000; ++id)
        rig.fragmenter.reassemble(datagram(0x42, id, 0, 65535, 1, "z"), from("10.9.0.7:4444"));
    EXPECT_LE(rig.fragmenter.pending_count(), datagram_fragmenter_t::max_pending);

    // A real message still gets through afterwards.
    const std::string message = pattern(9000, 3);
    for (const buffer_t& piece : rig.fragmenter.fragment(text_buffer(message)))
        EXPECT_TRUE(rig.fragmenter.reassemble(piece, from("10.9.0.2:50001")));
    ASSERT_EQ(rig.got.size(), 1u);
    EXPECT_EQ(rig.got[0].bytes, message);
}

}  // namespace
}  // namespace discovery
