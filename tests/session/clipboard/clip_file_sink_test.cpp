// The pasting side of an offer: the list asked for on paste, the tree
// recreated in a folder named after the offer's arrival, one file at a
// time with acknowledgements, the folder opened at the end, and what a
// failing or hostile peer leaves (nothing outside, nothing half written).
#include "session/clipboard/clip_file_sink.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "prot/packet_sink.h"
#include "prot/transfer_packets.h"
#include "tests/support/temp_dir.h"

namespace clipboard {
namespace {

using test::tree_of;

struct sent_t {
    uint8_t type = 0;
    uint8_t kind = 0;
    uint32_t request_id = 0;
    uint32_t part_value = 0;
    std::string name;
};

class channel_t final : public prot::packet_sink_t {
public:
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        sent_t s;
        s.type = packet.type_code();
        if (s.type == prot::sess_clip_file_data_pkt_t::type_code) {
            const auto& p = static_cast<const prot::sess_clip_file_data_pkt_t&>(packet);
            s.kind = p.kind;
            s.request_id = p.request_id;
            s.part_value = p.part_value;
            s.name.assign(p.description.path.c_str(), p.description.path.length());
        } else if (s.type == prot::sess_clip_file_list_pkt_t::type_code) {
            s.kind = static_cast<const prot::sess_clip_file_list_pkt_t&>(packet).kind;
        } else if (s.type == prot::sess_clip_file_request_pkt_t::type_code) {
            const auto& p = static_cast<const prot::sess_clip_file_request_pkt_t&>(packet);
            s.request_id = p.request_id;
            s.part_value = p.part_value;
            s.name.assign(p.description.path.c_str(), p.description.path.length());
        }
        sent.push_back(s);
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    size_t count(uint8_t type, uint8_t kind = 0xff) const {
        size_t n = 0;
        for (const sent_t& s : sent)
            n += s.type == type && (kind == 0xff || s.kind == kind);
        return n;
    }
    std::vector<sent_t> sent;
};

prot::sess_clip_file_list_pkt_t list_of(
    const std::vector<std::tuple<std::string, uint64_t, bool>>& entries) {
    prot::sess_clip_file_list_pkt_t list(prot::sess_clip_file_list_pkt_t::kind_full, 5);
    for (const auto& [name, size, folder] : entries) {
        prot::clip_file_entry_t e;
        e.name = base::string_t::from_bytes(name.data(), uint32_t(name.size()));
        e.size = size;
        e.attributes = folder ? clip_flag_folder : 0;
        list.entries.push_back(e);
    }
    return list;
}

base::shared_buffer_t bytes_of(const std::string& text) {
    return base::shared_buffer_t::from_bytes(text.data(), uint32_t(text.size()));
}

// 2025-02-19 11:25:08.123 UTC, in the time zone the test sets.
constexpr uint64_t arrival_ms = 1739964308123;

struct fixture_t {
    fixture_t() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    clip_file_sink_t::hooks_t hooks() {
        return {[this](const base::string_t& uri) { opened.emplace_back(uri.c_str()); },
                base::string_t(downloads.path().c_str())};
    }
    ::test::temp_dir_t downloads;
    channel_t channel;
    std::vector<std::string> opened;
};

TEST(clip_file_sink_t, a_paste_recreates_the_tree_and_opens_its_folder) {
    fixture_t f;
    clip_file_sink_t sink(f.channel, 5, arrival_ms, f.hooks());
    sink.paste();
    ASSERT_EQ(f.channel.count(prot::sess_clip_file_list_pkt_t::type_code, 2), 1u);
    sink.on_list(list_of({{"docs", 0, true},
                          {"docs/a b.txt", 3, false},
                          {"docs/empty", 0, true},
                          {"docs/z", 0, false}}));
    // The first file is asked for: entry 1, key 0, its name and size.
    ASSERT_EQ(f.channel.count(prot::sess_clip_file_request_pkt_t::type_code), 1u);
    EXPECT_EQ(f.channel.sent.back().request_id, 1u);
    EXPECT_EQ(f.channel.sent.back().part_value, 0u);
    EXPECT_EQ(f.channel.sent.back().name, "a b.txt");
    EXPECT_EQ(sink.on_data(0, 0, bytes_of("abc")), 100u);
    // Acknowledged, closed, then the empty file.
    EXPECT_EQ(f.channel.count(prot::sess_clip_file_data_pkt_t::type_code, 2), 1u);
    EXPECT_EQ(f.channel.count(prot::sess_clip_file_data_pkt_t::type_code, 3), 1u);
    ASSERT_EQ(f.channel.count(prot::sess_clip_file_request_pkt_t::type_code), 2u);
    EXPECT_EQ(f.channel.sent.back().request_id, 3u);
    EXPECT_TRUE(f.opened.empty());
    sink.on_data(1, 0, base::shared_buffer_t());
    const std::string folder = f.downloads.path() + "/2025-02-19 11:25:08.123";
    EXPECT_EQ(tree_of(folder),
              (std::set<std::string>{"docs/", "docs/a b.txt", "docs/empty/", "docs/z"}));
    EXPECT_EQ(f.opened, std::vector<std::string>{"file://" + f.downloads.path() +
                                                 "/2025-02-19%2011%3A25%3A08.123"});
    // A later paste of the same offer opens it again.
    sink.paste();
    EXPECT_EQ(f.opened.size(), 2u);
}

TEST(clip_file_sink_t, folders_alone_open_at_once_and_names_do_not_collide) {
    fixture_t f;
    clip_file_sink_t first(f.channel, 5, arrival_ms, f.hooks());
    clip_file_sink_t second(f.channel, 6, arrival_ms, f.hooks());
    // The list came before the paste: the paste starts at once.
    first.on_list(list_of({{"d", 0, true}, {"d/sub", 0, true}}));
    EXPECT_EQ(f.channel.count(prot::sess_clip_file_list_pkt_t::type_code), 0u);
    first.paste();
    EXPECT_EQ(f.opened.size(), 1u);
    second.on_list(list_of({{"e", 0, true}}));
    second.paste();
    EXPECT_EQ(
        tree_of(f.downloads.path()),
        (std::set<std::string>{"2025-02-19 11:25:08.123/", "2025-02-19 11:25:08.123/d/",
                               "2025-02-19 11:25:08.123/d/sub/", "2025-02-19 11:25:08.123 (2)/",
                               "2025-02-19 11:25:08.123 (2)/e/"}));
}

TEST(clip_file_sink_t, hostile_entries_are_refused_and_the_rest_arrives) {
    fixture_t f;
    ::test::temp_dir_t outside;
    clip_file_sink_t sink(f.channel, 5, arrival_ms, f.hooks());
    sink.paste();
    const std::string out = outside.path();
    sink.on_list(list_of({{"../x", 1, false},
                          {out + "/abs", 1, false},
                          {"a/../../x", 1, false},
                          {"..", 0, true},
                          {"nofolder/y", 1, false},
                          {"ok", 1, false}}));
    // Only "ok" is asked for.
    ASSERT_EQ(f.channel.count(prot::sess_clip_file_request_pkt_t::type_code), 1u);
    EXPECT_EQ(f.channel.sent.back().request_id, 5u);
    sink.on_data(0, 0, bytes_of("k"));
    EXPECT_EQ(tree_of(f.downloads.path()),
              (std::set<std::string>{"2025-02-19 11:25:08.123/", "2025-02-19 11:25:08.123/ok"}));
    EXPECT_TRUE(tree_of(out).empty());
    EXPECT_EQ(f.opened.size(), 1u);
}

TEST(clip_file_sink_t, a_file_the_peer_cannot_read_stops_the_paste_without_a_trace) {
    fixture_t f;
    clip_file_sink_t sink(f.channel, 5, arrival_ms, f.hooks());
    sink.paste();
    sink.on_list(list_of({{"a", 10, false}, {"b", 1, false}}));
    EXPECT_EQ(sink.on_data(0, 0, bytes_of("12345")), 45u);
    sink.on_error(0);
    EXPECT_EQ(f.channel.count(prot::sess_clip_file_request_pkt_t::type_code), 1u);
    EXPECT_EQ(tree_of(f.downloads.path()), (std::set<std::string>{"2025-02-19 11:25:08.123/"}));
    EXPECT_TRUE(f.opened.empty());
    // Chunks for a key without a file change nothing.
    sink.on_data(0, 1, bytes_of("x"));
    sink.on_data(9, 0, bytes_of("x"));
    EXPECT_EQ(tree_of(f.downloads.path()), (std::set<std::string>{"2025-02-19 11:25:08.123/"}));
}

TEST(clip_file_sink_t, a_sink_that_goes_mid_file_leaves_nothing_and_tells_the_peer) {
    fixture_t f;
    {
        clip_file_sink_t sink(f.channel, 5, arrival_ms, f.hooks());
        sink.paste();
        sink.on_list(list_of({{"a", 10, false}}));
        sink.on_data(0, 0, bytes_of("12345"));
    }
    EXPECT_EQ(f.channel.count(prot::sess_clip_file_data_pkt_t::type_code, 3), 1u);
    EXPECT_EQ(tree_of(f.downloads.path()), (std::set<std::string>{"2025-02-19 11:25:08.123/"}));
}

TEST(clip_file_sink_t, status_items_and_progress) {
    fixture_t f;
    clip_file_sink_t sink(f.channel, 5, arrival_ms, f.hooks());
    EXPECT_THROW((void)sink.status_item(0, 0), base::invalid_argument_exception_t);
    sink.on_list(list_of({{"d", 0, true}, {"d/x\\y.txt", 7, false}}));
    const file_transfer::transfer_status_item_t item = sink.status_item(1, 3);
    EXPECT_STREQ(item.name.c_str(), "y.txt");
    EXPECT_EQ(item.size, 7u);
    EXPECT_EQ(item.transferred, 3u);
    EXPECT_THROW((void)sink.status_item(2, 0), base::invalid_argument_exception_t);
    clip_file_sink_t empty(f.channel, 6, arrival_ms, f.hooks());
    empty.on_list(list_of({{"d", 0, true}}));
    EXPECT_EQ(empty.on_data(0, 0, bytes_of("x")), 100u);
}

}  // namespace
}  // namespace clipboard
