#include "ipc/discovery_ipc.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "tests/abook/abook_wire.h"

namespace ipc {
namespace {

using abook::test::bytes_t;
using abook::test::cat;
using abook::test::str;
using abook::test::u32;
using abook::test::u64;
using abook::test::u8;

template <typename P>
P parse(const bytes_t& body, bool* failed = nullptr) {
    P p;
    base::prot::data_reader_be_t reader(body.data(), uint32_t(body.size()));
    p.deserialise(reader);
    if (failed)
        *failed = reader.failed();
    return p;
}

abook::abook_entry_t entry(uint32_t id, const char* user, const char* computer) {
    abook::abook_entry_t e;
    e.item.client_id = id;
    e.item.name = user;
    e.text1 = computer;
    e.text2 = "qx";
    e.word2 = abook::discovery_os_linux;
    return e;
}

bytes_t minimal_entry() {
    return cat(
        {u32(0), u64(0), str(""), u32(0), str(""), str(""), u32(0), u8(0), str(""), str("")});
}

TEST(discovery_ipc, bytes_on_the_channel) {
    EXPECT_EQ(::test::wire_of(discovery_ipc_start_t()), bytes_t{0x3b});
    EXPECT_EQ(::test::wire_of(discovery_ipc_stop_t()), bytes_t{0x3f});
    EXPECT_EQ(::test::wire_of(discovery_ipc_list_request_t()), bytes_t{0x40});
    EXPECT_EQ(::test::wire_of(discovery_ipc_peer_list_t()), (bytes_t{0x41, 0, 0, 0, 0}));
    EXPECT_EQ(::test::wire_of(discovery_ipc_state_t(discovery_running)), (bytes_t{0x46, 0x00}));
    EXPECT_EQ(::test::wire_of(discovery_ipc_state_t(0x102)), (bytes_t{0x46, 0x02}))
        << "low byte only";
    EXPECT_EQ(minimal_entry().size(), size_t(discovery_entry_min_bytes));
    EXPECT_EQ(::test::wire_of(discovery_ipc_peer_t(abook::abook_entry_t())),
              cat({u8(0x4d), minimal_entry()}));
}

TEST(discovery_ipc, peers_round_trip) {
    const std::vector<abook::abook_entry_t> peers = {entry(11, "Ada", "lab"),
                                                     entry(22, "Bob", "den")};
    const bytes_t list = ::test::wire_of(discovery_ipc_peer_list_t(peers));
    bool failed = true;
    const auto back =
        parse<discovery_ipc_peer_list_t>(bytes_t(list.begin() + 1, list.end()), &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(back.peers.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(abook::discovery_peer_equal(back.peers[i], peers[i])) << i;

    const bytes_t one = ::test::wire_of(discovery_ipc_peer_t(peers[1]));
    const auto peer = parse<discovery_ipc_peer_t>(bytes_t(one.begin() + 1, one.end()));
    EXPECT_TRUE(abook::discovery_peer_equal(peer.peer, peers[1]));

    EXPECT_EQ(parse<discovery_ipc_state_t>(bytes_t{7}).state, 7u);
    EXPECT_STREQ(discovery_state_name(7), "unknown");
    EXPECT_STREQ(discovery_state_name(2), "starting");
}

TEST(discovery_ipc, a_count_beyond_the_body_is_refused_whole) {
    struct case_t {
        const char* label;
        bytes_t body;
        bool failed;
        size_t peers;
    };
    const case_t cases[] = {
        {"huge count, nothing follows", u32(0xffffffff), true, 0},
        {"two announced, one fits", cat({u32(2), minimal_entry(), bytes_t(40, 0)}), true, 0},
        {"two of two", cat({u32(2), minimal_entry(), minimal_entry()}), false, 2},
        {"no count", bytes_t{0, 0}, true, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        bool failed = false;
        const auto p = parse<discovery_ipc_peer_list_t>(c.body, &failed);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(p.peers.size(), c.peers);
    }
    // An entry cut short leaves the rest of it empty.
    const bytes_t cut = cat({u32(0), u64(0), str("Ada"), u32(5)});
    const auto peer = parse<discovery_ipc_peer_t>(cut);
    EXPECT_STREQ(peer.peer.item.name.c_str(), "Ada");
    EXPECT_EQ(peer.peer.item.client_id, 5u);
    EXPECT_TRUE(peer.peer.text2.empty());
}

}  // namespace
}  // namespace ipc
