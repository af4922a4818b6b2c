#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/engine.h"
#include "discovery/messages.h"
#include "discovery/peer_table.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "tests/fiber/fiber_fixture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/trace_capture.h"

namespace discovery {
namespace {

using abook::abook_entry_t;

abook_entry_t peer(uint32_t id, const char* alias = "", const char* user = "u") {
    abook_entry_t e;
    e.item.client_id = id;
    e.item.alias = alias;
    e.item.name = user;
    e.text1 = "pc";
    e.text2 = "qx";
    e.word2 = 2;
    return e;
}

// What the owner fiber received, in order: "state N", "peer ID",
// "list ID:alias,ID:alias".
std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (fiber::msg_ref_t m = fiber::poll(fiber::current(), false)) {
        if (auto* s = fiber::msg_as<status_changed_msg_t>(m)) {
            out.push_back("state " + std::to_string(s->status));
        } else if (auto* d = fiber::msg_as<data_updated_msg_t>(m)) {
            out.push_back("peer " + std::to_string(d->peer.item.client_id));
        } else if (auto* l = fiber::msg_as<list_updated_msg_t>(m)) {
            std::string text = "list";
            for (const abook_entry_t& e : l->peers)
                text += std::string(text == "list" ? " " : ",") + std::to_string(e.item.client_id) +
                        ":" + e.item.alias.c_str();
            out.push_back(text);
        }
    }
    return out;
}

using strings_t = std::vector<std::string>;

TEST(discovery_peer_table, upsert_replaces_only_real_changes) {
    peer_table_t table;
    EXPECT_EQ(discovery_peer_table_upsert(table, peer(1, "a")), upsert_t::changed);
    abook_entry_t moved = peer(1, "a");
    moved.item.host = "10.9.0.9";
    EXPECT_EQ(discovery_peer_table_upsert(table, moved), upsert_t::unchanged);
    EXPECT_TRUE(table[0].item.host.empty()) << "an equal entry keeps the stored host";

    abook_entry_t renamed = peer(1, "b");
    renamed.item.host = "10.9.0.9";
    EXPECT_EQ(discovery_peer_table_upsert(table, renamed), upsert_t::changed);
    EXPECT_STREQ(table[0].item.host.c_str(), "10.9.0.9") << "replaced whole";
    // Same user and computer, another client: two peers.
    EXPECT_EQ(discovery_peer_table_upsert(table, peer(2, "b")), upsert_t::changed);
    ASSERT_EQ(table.size(), 2u);

    EXPECT_STREQ(discovery_peer_table_to_string({}).c_str(), "Count: 0; ");
    EXPECT_EQ(discovery_peer_table_to_string({peer(7)}),
              base::string_t("Count: 1; (") + abook::discovery_peer_to_string(peer(7)) + "); ");
}

TEST(discovery_peer_table, immediate_changes_post_one_message_each) {
    fiber::test::run_in_fiber([](fiber::scheduler_t&) {
        test::trace_capture_t log;
        discovery_t engine(fiber::current());
        engine.set_buffer_interval(0);
        engine.own_announcement().entry.item.client_id = 100;
        EXPECT_FALSE(engine.add_peer(peer(100, "me"))) << "never our own ID";
        EXPECT_TRUE(engine.add_peer(peer(5, "x")));
        EXPECT_FALSE(engine.add_peer(peer(5, "x")));
        EXPECT_TRUE(engine.add_peer(peer(5, "y")));
        engine.publish_state(0);
        EXPECT_EQ(drain(), (strings_t{"peer 5", "peer 5", "state 0"}));
        EXPECT_EQ(engine.peers().size(), 1u);
        EXPECT_TRUE(engine.buffered().empty());
    });
}

TEST(discovery_peer_table, buffered_changes_list_each_client_once_at_its_latest_place) {
    fiber::test::run_in_fiber([](fiber::scheduler_t&) {
        discovery_t engine(fiber::current());
        engine.set_buffer_interval(5000);
        EXPECT_TRUE(engine.add_peer(peer(1, "a")));
        EXPECT_TRUE(engine.add_peer(peer(2, "b")));
        EXPECT_TRUE(engine.add_peer(peer(1, "a2")));
        EXPECT_TRUE(engine.add_peer(peer(3, "c")));
        EXPECT_TRUE(drain().empty()) << "nothing before the flush";
        engine.flush_changes();
        EXPECT_EQ(drain(), (strings_t{"list 2:b,1:a2,3:c"}));
        engine.flush_changes();
        EXPECT_TRUE(drain().empty()) << "an empty buffer posts nothing";

        // Buffered changes outlive a cleared table.
        EXPECT_TRUE(engine.add_peer(peer(4, "d")));
        engine.clear_peers();
        EXPECT_TRUE(engine.peers().empty());
        engine.flush_changes();
        EXPECT_EQ(drain(), (strings_t{"list 4:d"}));
    });
    // Without an owner nothing is posted, and the buffer still empties.
    discovery_t lone;
    lone.set_buffer_interval(5000);
    EXPECT_TRUE(lone.add_peer(peer(1)));
    lone.flush_changes();
    EXPECT_TRUE(lone.buffered().empty());
}

TEST(discovery_peer_table, a_flood_of_client_ids_is_capped) {
    test::manual_clock_t clock;
    test::trace_capture_t log;
    discovery_t engine(nullptr, &clock);
    engine.set_buffer_interval(1000);
    for (uint32_t id = 1; id <= 10000; ++id)
        (void)engine.add_peer(peer(id));
    EXPECT_EQ(engine.peers().size(), size_t(max_peers));
    EXPECT_EQ(engine.buffered().size(), size_t(max_peers));
    EXPECT_EQ(log.count("peer table holds"), 1u) << "one warning a minute";
    // Known clients still change.
    EXPECT_TRUE(engine.add_peer(peer(7, "renamed")));
    clock.advance_ms(60000);
    EXPECT_FALSE(engine.add_peer(peer(20000)));
    EXPECT_EQ(log.count("peer table holds"), 2u);
}

}  // namespace
}  // namespace discovery
