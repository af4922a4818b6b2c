#include "frontend/abook/roster_model.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/frontend/abook/model_fixture.h"
#include "tests/frontend/abook/watch_store.h"
#include "tests/support/trace_capture.h"

namespace abook {
namespace {

using test::host_t;
using test::watch_store_t;

// "address|client id|name|item id" per entry.
std::vector<std::string> describe(const abook_item_list_t& list) {
    std::vector<std::string> out;
    for (const abook_item_t& i : list)
        out.push_back(std::string(i.address().c_str()) + "|" + std::to_string(i.client_id) + "|" +
                      i.name.c_str() + "|" + std::to_string(i.item_id));
    return out;
}

using lines_t = std::vector<std::string>;

TEST(roster_model, stored_entries_read_back_by_their_rules) {
    const struct {
        const char* items;
        lines_t recent;
        lines_t favourites;
        bool warned;
    } cases[] = {
        {"", {}, {}, false},
        {";;", {}, {}, false},
        {"5,5,x;", {"5|5|x|0"}, {}, false},
        {"5,,x", {}, {}, true},  // field 2 empties the client ID: no address left
        {"pc1,#2A,x", {"42|42|x|0"}, {}, false},
        {"pc1,4x,x", {"pc1|0|x|0"}, {}, false},
        {"me@qx,9,x", {"me@qx|9|x|0"}, {}, false},  // an alias stays the address
        {"pc1,1", {}, {}, true},
        {"pc1,,x,fav", {"pc1|0|x|0"}, {"pc1|0|x|0"}, false},
        {"pc1,,x;pc1,,y;pc2,,z", {"pc1|0|x|0", "pc2|0|z|2"}, {}, false},  // ids used up
        {",,x", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        watch_store_t store;
        store.preset("qx.roster.items", c.items);
        roster_model_t model(nullptr, store);
        ::test::trace_capture_t log;
        model.reload();
        EXPECT_EQ(describe(model.recent()), c.recent);
        EXPECT_EQ(describe(model.favourites()), c.favourites);
        EXPECT_EQ(log.contains("stored session"), c.warned);
    }
}

TEST(roster_model, merged_list_puts_favourites_first_without_repeats) {
    watch_store_t store;
    store.preset("qx.roster.favorites", "a1,,A,fav;b1,,B,fav");
    store.preset("qx.roster.items", "b1,,B;c1,,C");
    roster_model_t model(nullptr, store);
    model.reload();
    lines_t names;
    for (const abook_item_t& i : model.merged())
        names.push_back(i.name.c_str());
    EXPECT_EQ(names, (lines_t{"A", "B", "C"}));
    EXPECT_TRUE(model.is_favourite(model.recent().first()));
    EXPECT_EQ(model.count_matching("c1"), 1u);
    EXPECT_EQ(model.filtered("1").count(), 3u);
    abook_item_t found;
    ASSERT_TRUE(model.find("c1", found));
    EXPECT_STREQ(found.name.c_str(), "C");
    EXPECT_FALSE(model.find("d1", found));
}

TEST(roster_model, sessions_move_to_the_front_and_new_aliases_keep_the_client_id) {
    watch_store_t store;
    store.preset("qx.roster.favorites", "a1,,A,fav;b1,,B,fav");
    store.preset("qx.roster.items", "c1,,C;b1,,B");
    host_t host;
    roster_model_t model(&host, store);
    model.reload();

    model.add_session("b1", 0);
    lines_t recent;
    for (const abook_item_t& i : model.recent())
        recent.push_back(i.name.c_str());
    EXPECT_EQ(recent, (lines_t{"B", "C"}));  // moved, not repeated
    EXPECT_STREQ(model.favourites().first().name.c_str(), "B");
    EXPECT_GT(host.roster_changes, 0);  // the save reloaded through the store

    model.add_session("new@qx/s", 77);
    const abook_item_t first = model.recent().first();
    EXPECT_STREQ(first.address().c_str(), "new@qx/s");
    EXPECT_EQ(first.client_id, 77u);
    EXPECT_EQ(store.user_text("qx.roster.items").rfind("new@qx/s,77,", 0), 0u);

    ::test::trace_capture_t log;
    model.add_session("not an address!", 1);
    EXPECT_TRUE(log.contains("not recorded"));
}

TEST(roster_model, switches_off_leave_their_lists_alone) {
    watch_store_t store;
    store.preset("qx.features.recent_out", "false");
    store.preset("qx.roster.items", "c1,,C");
    roster_model_t model(nullptr, store);
    model.reload();
    EXPECT_EQ(model.recent_count(), 0u);
    model.add_session("d1", 0);
    EXPECT_EQ(model.recent_count(), 0u);
    abook_item_t fav = abook_item_t::make("F", "", "f1", "");
    model.set_favourite(fav, true);
    EXPECT_EQ(store.write_count("qx.roster.items"), 0);  // only the favourites are written
    EXPECT_EQ(store.user_text("qx.roster.favorites"), "f1,,F,fav");

    store.preset("qx.features.favorites", "f");
    model.reload();
    model.toggle_favourite(fav);
    model.set_favourite(abook_item_t::make("G", "", "g1", ""), true);
    EXPECT_EQ(store.user_text("qx.roster.favorites"), "f1,,F,fav");
    EXPECT_EQ(model.favourites_count(), 0u);

    store.preset("qx.features.favorites", "maybe");
    EXPECT_THROW(model.reload(), base::strconv_exception_t);
}

TEST(roster_model, separators_in_a_name_are_stored_as_blanks) {
    watch_store_t store;
    roster_model_t model(nullptr, store);
    model.reload();
    abook_item_t item = abook_item_t::make("a,b;c", "", "pc1", "");
    model.set_favourite(item, true);
    EXPECT_EQ(store.user_text("qx.roster.favorites"), "pc1,,a b c,fav");

    roster_model_t reread(nullptr, store);
    reread.reload();
    ASSERT_EQ(reread.favourites_count(), 1u);
    EXPECT_STREQ(reread.favourites().first().name.c_str(), "a b c");
    EXPECT_EQ(reread.recent_count(), 1u);  // one entry, not three

    // An address holding a separator (in its suffix) is never stored.
    model.add_session("pc2/a;b,c", 0);
    EXPECT_STREQ(model.recent().first().address().c_str(), "pc2/a;b,c");  // kept in memory
    EXPECT_EQ(store.user_text("qx.roster.items").find("pc2"), std::string::npos);
}

TEST(roster_model, the_recent_list_keeps_the_100_newest) {
    watch_store_t store;
    roster_model_t model(nullptr, store);
    model.reload();
    for (uint32_t id = 1; id <= 150; ++id)
        model.add_session(base::string_t::format("%u", id), id);
    EXPECT_EQ(model.recent_count(), 100u);
    EXPECT_EQ(model.recent().first().client_id, 150u);
    EXPECT_EQ(model.recent().last().client_id, 51u);

    roster_model_t reread(nullptr, store);
    reread.reload();
    EXPECT_EQ(reread.recent_count(), 100u);
}

TEST(roster_model, another_writer_of_the_list_reloads_it_until_flush) {
    watch_store_t store;
    host_t host;
    roster_model_t first(&host, store);
    first.reload();
    roster_model_t second(nullptr, store);  // another process on the same user.conf
    second.reload();

    std::thread writer([&] { second.add_session("pc9", 0); });
    writer.join();
    ASSERT_EQ(first.recent_count(), 1u);
    EXPECT_STREQ(first.recent().first().address().c_str(), "pc9");
    EXPECT_GE(host.roster_changes, 1);

    first.flush();
    second.add_session("pc8", 0);
    EXPECT_EQ(first.recent_count(), 1u);  // no longer following the list
}

TEST(roster_model, rename_and_remove) {
    watch_store_t store;
    store.preset("qx.roster.items", "pc1,,x,fav;pc2,,y");
    roster_model_t model(nullptr, store);
    model.reload();
    model.rename(abook_item_t::make("", "", "pc1", ""), "z");
    EXPECT_STREQ(model.recent().first().name.c_str(), "z");
    EXPECT_STREQ(model.favourites().first().name.c_str(), "z");
    model.remove_recent(abook_item_t::make("", "", "pc2", ""));
    EXPECT_EQ(model.recent_count(), 1u);
    EXPECT_EQ(store.user_text("qx.roster.items"), "pc1,,z,fav");
}

}  // namespace
}  // namespace abook
