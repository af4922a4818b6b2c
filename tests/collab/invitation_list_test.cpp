// The stored invitation lists: their hex form in the user's configuration,
// purging, and using up a created invitation by its token.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "collab/invitation_list.h"
#include "tests/service/map_store.h"

namespace collab {
namespace {

using store_t = service::test::map_store_t;

base::shared_buffer_t token(uint8_t b) {
    const uint8_t bytes[] = {b, b, b, b};
    return base::shared_buffer_t::from_bytes(bytes, 4);
}

uint64_t in_an_hour() { return base::now_us() + 3600000000ull; }

std::string hex_text(const std::string& text) {
    return base::to_hex(base::shared_buffer_t::from_bytes(text.data(), uint32_t(text.size())))
        .c_str();
}

TEST(invitation_list_t, stored_value_is_hex_of_the_joined_list_forms) {
    store_t store;
    invitation_list_t list(&store, created_list_key);
    invitation_t a(7, token(1), 1000);
    a.set_alias("bob");
    list.append(a);
    list.append(invitation_t(8, token(2), 2000));
    ASSERT_EQ(store.layers.back(), 7) << "the user's file";
    const std::string want = hex_text("01010101,7,bob,,1000;02020202,8,,,2000");
    EXPECT_EQ(store.value(created_list_key), want);

    invitation_list_t again(&store, created_list_key);
    again.load();
    ASSERT_EQ(again.count(), 2u);
    EXPECT_EQ(again.records()[0].client_id(), 7u);
    EXPECT_EQ(std::string(again.records()[0].alias().c_str()), "bob");
    EXPECT_EQ(again.records()[1].valid_until(), 2000u);
}

TEST(invitation_list_t, malformed_values_load_what_they_can) {
    struct case_t {
        const char* name;
        std::string value;
        size_t records;
    };
    const case_t cases[] = {
        {"missing", "", 0},
        {"odd length", hex_text("01,7,,,1") + "a", 0},
        {"not hex", "zz", 0},
        {"empty pieces skipped", hex_text(";;01,7,,,1;;02,8,,,2;"), 2},
        {"a piece without commas", hex_text("garbage"), 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        store_t store;
        if (!c.value.empty())
            store.values[received_list_key] = c.value;
        invitation_list_t list(&store, received_list_key);
        list.load();
        EXPECT_EQ(list.count(), c.records);
        if (c.records == 0) {
            list.purge_expired();
            EXPECT_EQ(store.value(received_list_key), "") << "saved empty";
            ASSERT_FALSE(store.writes.empty());
        }
    }
}

TEST(invitation_list_t, purging_keeps_the_valid_and_rewrites_the_key) {
    store_t store;
    std::vector<invitation_t> stored = {invitation_t(1, token(1), 5),
                                        invitation_t(2, token(2), in_an_hour())};
    store.values[created_list_key] = invitation_list_t::encode(stored).c_str();
    invitation_list_t list(&store, created_list_key);
    list.load();
    list.purge_expired();
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list.records()[0].client_id(), 2u);
    invitation_list_t reread(&store, created_list_key);
    reread.load();
    EXPECT_EQ(reread.count(), 1u) << "the key was rewritten";
}

TEST(invitation_list_t, redeem_uses_up_only_a_valid_invitation_of_that_client) {
    store_t store;
    invitation_list_t list(&store, created_list_key);
    list.append(invitation_t(10, token(1), in_an_hour()));
    list.append(invitation_t(11, token(2), 5));  // expired
    list.append(invitation_t(12, token(3), in_an_hour()));
    list.append(invitation_t(13, token(3), in_an_hour()));  // same token, second
    struct case_t {
        const char* name;
        base::shared_buffer_t token;
        uint32_t client_id;
        bool redeemed;
        uint32_t left;
    };
    const case_t cases[] = {
        {"right token, another client", token(1), 99, false, 4},
        {"expired", token(2), 11, false, 4},
        {"unknown token", token(9), 10, false, 4},
        {"empty token", base::shared_buffer_t(), 10, false, 4},
        {"only the first of a shared token counts", token(3), 13, false, 4},
        {"right token and client", token(1), 10, true, 3},
        {"the same token again", token(1), 10, false, 3},
        {"the first of a shared token", token(3), 12, true, 2},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t writes = store.writes.size();
        EXPECT_EQ(list.redeem(c.token, c.client_id), c.redeemed);
        EXPECT_EQ(list.count(), c.left);
        EXPECT_EQ(store.writes.size(), writes + (c.redeemed ? 1 : 0)) << "saved when used up";
    }
    invitation_list_t reread(&store, created_list_key);
    reread.load();
    EXPECT_EQ(reread.count(), 2u);
}

}  // namespace
}  // namespace collab
